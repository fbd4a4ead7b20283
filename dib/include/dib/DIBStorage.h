// Where a CDIB's pixel bytes live. DIB_Storage is a tagged union; each alternative owns what it
// holds and releases it when the storage is cleared, replaced or destroyed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "dib/CDIBPtr.h"
#include "platform/WideText.h"
#include "platform/WinTypes.h"

// A block aligned to 16 bytes (the alignment of every 32-bit image and every chunk).
class DIB_AlignedBlock
{
public:
    static constexpr std::size_t Alignment = 16;

    DIB_AlignedBlock() noexcept = default;
    // Null when the memory cannot be had (also for 0 bytes); never throws.
    static DIB_AlignedBlock Allocate(std::uint64_t bytes) noexcept;

    BYTE* Get() const noexcept { return m_block.get(); }
    void Reset() noexcept { m_block.reset(); }

private:
    struct AlignedFree
    {
        void operator()(BYTE* block) const noexcept;
    };
    std::unique_ptr<BYTE, AlignedFree> m_block;
};

// An array from the ordinary heap, released by array delete (a large one may be kept for the
// next image first).
struct DIB_ArrayFree
{
    void operator()(BYTE* block) const noexcept;
};
using DIB_HeapArray = std::unique_ptr<BYTE[], DIB_ArrayFree>;

// A Windows global memory block, kept locked while it is held: unlocked, then freed.
class DIB_GlobalBlock
{
public:
    DIB_GlobalBlock() noexcept = default;
    // Adopts `handle`, which the caller has already locked once.
    explicit DIB_GlobalBlock(HGLOBAL handle) noexcept : m_handle(handle) {}
    DIB_GlobalBlock(DIB_GlobalBlock&& other) noexcept;
    DIB_GlobalBlock& operator=(DIB_GlobalBlock&& other) noexcept;
    ~DIB_GlobalBlock() { Release(); }

    void Release() noexcept;
    HGLOBAL Get() const noexcept { return m_handle; }

private:
    HGLOBAL m_handle = nullptr;
};

// A GDI bitmap, deleted on release.
class DIB_GdiBitmap
{
public:
    DIB_GdiBitmap() noexcept = default;
    explicit DIB_GdiBitmap(HBITMAP handle) noexcept : m_handle(handle) {}
    DIB_GdiBitmap(DIB_GdiBitmap&& other) noexcept;
    DIB_GdiBitmap& operator=(DIB_GdiBitmap&& other) noexcept;
    ~DIB_GdiBitmap() { Release(); }

    void Release() noexcept;
    HBITMAP Get() const noexcept { return m_handle; }

private:
    HBITMAP m_handle = nullptr;
};

// Pixel bytes kept in a temporary file and reached through a memory mapping made on demand. Owns
// the file, the mapping, the view and the file itself: Close deletes the file.
class DIB_MappedFile
{
public:
    DIB_MappedFile() noexcept = default;
    // Adopts an open read-write file handle (INVALID_HANDLE_VALUE: none) and the file's path.
    DIB_MappedFile(HANDLE file, WideString path) noexcept;
    DIB_MappedFile(DIB_MappedFile&& other) noexcept;
    DIB_MappedFile& operator=(DIB_MappedFile&& other) noexcept;
    ~DIB_MappedFile() { Close(); }

    // The view of the whole file, mapping it first if need be; null on failure. Mapping and view,
    // once made, stay until Close.
    BYTE* Map() noexcept;
    // Unmaps the view, closes the mapping and the file, deletes the file by its path.
    void Close() noexcept;

    HANDLE GetFile() const noexcept { return m_file; }
    HANDLE GetMapping() const noexcept { return m_mapping; }
    BYTE* GetView() const noexcept { return m_view; }
    const WideString& GetPath() const noexcept { return m_path; }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    HANDLE m_mapping = nullptr;
    BYTE* m_view = nullptr;
    WideString m_path;
};

// One block of whole rows of a chunk list. A new chunk is an aligned block with no memory,
// 0 bytes, 0 rows. The block is normally one of the two alternatives; it is valueless only if
// replacing it failed.
struct DIB_Chunk
{
    std::variant<DIB_AlignedBlock, DIB_MappedFile> block;
    std::uint64_t size = 0; // bytes
    std::uint32_t rows = 0;

    // Releases the block (frees the memory, or closes the file) and leaves an empty aligned block.
    void Release() noexcept;
    // The first byte of the block: the aligned pointer, or the mapped view (null while unmapped).
    // Throws std::bad_variant_access for a valueless block.
    BYTE* GetBase() const;
    // Memory present: an aligned block with memory or a mapped file whose view is mapped.
    // Throws std::bad_variant_access for a valueless block.
    bool IsPresent() const;
};

// The rows of an image in blocks of at most 4 MiB, each of whole rows; every chunk but the last
// holds the same number of rows. Released chunk by chunk, in order.
struct DIB_ChunkList
{
    DIB_ChunkList() = default;
    DIB_ChunkList(DIB_ChunkList&&) noexcept = default;
    DIB_ChunkList& operator=(DIB_ChunkList&& other) noexcept;
    ~DIB_ChunkList() { Release(); }

    void Release() noexcept;

    std::vector<DIB_Chunk> chunks;
    std::uint64_t stride = 0; // bytes per row, a multiple of 16
};

// Rows that belong to another CDIB: a handle to it and a reader share of it. Released share
// first, then handle.
struct DIB_SharedBits
{
    CDIBPtr dib;
    CDIBLock lock;

    DIB_SharedBits() = default;
    DIB_SharedBits(DIB_SharedBits&&) noexcept = default;
    DIB_SharedBits& operator=(DIB_SharedBits&& other) noexcept;
    ~DIB_SharedBits() { Release(); }

    void Release() noexcept;
};

using DIB_Storage = std::variant<std::monostate, // none
                                 DIB_GlobalBlock, DIB_GdiBitmap, DIB_AlignedBlock, DIB_HeapArray,
                                 DIB_ChunkList, DIB_SharedBits, DIB_MappedFile>;
