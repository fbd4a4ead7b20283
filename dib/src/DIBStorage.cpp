/*
 * Owns the memory an image's pixels can live in: aligned and array blocks, global memory, GDI
 * bitmaps and mapped files. Moving an owner empties the source, so each resource is given up once.
 * A chunk holds an aligned block or a mapped file, and a chunk list releases its chunks together;
 * shared bits instead hold on to another image by a handle and a lock.
 */
#include "dib/DIBStorage.h"

#include <utility>

#include "PixelMemory.h"
#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "platform/GlobalMemory.h"

void DIB_AlignedBlock::AlignedFree::operator()(BYTE* block) const noexcept { dib_detail::FreeAligned(block); }

// Must be paired with AllocateArray: a large block may be kept for reuse, or returned to the
// drawing target that lent it, instead of being deleted.
void DIB_ArrayFree::operator()(BYTE* block) const noexcept { dib_detail::FreeArray(block); }

DIB_AlignedBlock DIB_AlignedBlock::Allocate(std::uint64_t bytes) noexcept
{
    DIB_AlignedBlock block;
    // A size of 0, a refusal by the allocation filter or a lack of memory leaves the block null.
    block.m_block.reset(dib_detail::AllocateAligned(bytes));
    return block;
}

DIB_GlobalBlock::DIB_GlobalBlock(DIB_GlobalBlock&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr))
{
}

DIB_GlobalBlock& DIB_GlobalBlock::operator=(DIB_GlobalBlock&& other) noexcept
{
    if (this != &other) {
        Release();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

void DIB_GlobalBlock::Release() noexcept
{
    if (m_handle == nullptr)
        return;
    // Unlocked first, as the handle is no longer valid after GlobalFree.
    GlobalUnlock(m_handle);
    GlobalFree(m_handle);
    m_handle = nullptr;
}

DIB_GdiBitmap::DIB_GdiBitmap(DIB_GdiBitmap&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

DIB_GdiBitmap& DIB_GdiBitmap::operator=(DIB_GdiBitmap&& other) noexcept
{
    if (this != &other) {
        Release();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

void DIB_GdiBitmap::Release() noexcept
{
    if (m_handle == nullptr)
        return;
    // GDI will not delete a bitmap still selected into a device context, so it has to be
    // deselected before this.
    DeleteObject(m_handle);
    m_handle = nullptr;
}

DIB_MappedFile::DIB_MappedFile(HANDLE file, WideString path) noexcept : m_file(file), m_path(std::move(path)) {}

DIB_MappedFile::DIB_MappedFile(DIB_MappedFile&& other) noexcept
    : m_file(std::exchange(other.m_file, INVALID_HANDLE_VALUE)), m_mapping(std::exchange(other.m_mapping, nullptr)),
      m_view(std::exchange(other.m_view, nullptr)), m_path(std::move(other.m_path))
{
    // A moved-from string may keep its text, and a path left here would make the Close of `other`
    // delete the file now owned by this object.
    other.m_path.clear();
}

DIB_MappedFile& DIB_MappedFile::operator=(DIB_MappedFile&& other) noexcept
{
    if (this != &other) {
        Close();
        m_file = std::exchange(other.m_file, INVALID_HANDLE_VALUE);
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_view = std::exchange(other.m_view, nullptr);
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

BYTE* DIB_MappedFile::Map() noexcept
{
    if (m_file == INVALID_HANDLE_VALUE)
        return nullptr;
    // The mapping is kept when only the view fails, so a later call retries just the view.
    if (m_mapping == nullptr) {
        // Sizes 0 and 0: the mapping covers the whole file.
        m_mapping = CreateFileMappingW(m_file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
        if (m_mapping == nullptr)
            return nullptr;
    }
    if (m_view != nullptr)
        return m_view;
    m_view = static_cast<BYTE*>(MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, 0));
    return m_view;
}

void DIB_MappedFile::Close() noexcept
{
    // The view, the mapping and the file handle go in that order, before the deletion, because
    // Windows does not delete a file that is still mapped.
    if (m_view != nullptr) {
        UnmapViewOfFile(m_view);
        m_view = nullptr;
    }
    if (m_mapping != nullptr) {
        CloseHandle(m_mapping);
        m_mapping = nullptr;
    }
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    if (!m_path.empty()) {
        DeleteFileW(m_path.c_str()); // a file already gone is no concern
        m_path.clear();
        m_path.shrink_to_fit();
    }
}

void DIB_Chunk::Release() noexcept
{
    if (auto* mapped = std::get_if<DIB_MappedFile>(&block))
        mapped->Close();
    block.emplace<DIB_AlignedBlock>(); // frees an aligned block; cannot throw
    size = 0;
    rows = 0;
}

BYTE* DIB_Chunk::GetBase() const
{
    if (const auto* aligned = std::get_if<DIB_AlignedBlock>(&block))
        return aligned->Get();
    // std::get throws if the variant holds neither kind.
    return std::get<DIB_MappedFile>(block).GetView();
}

bool DIB_Chunk::IsPresent() const { return GetBase() != nullptr; }

DIB_ChunkList& DIB_ChunkList::operator=(DIB_ChunkList&& other) noexcept
{
    if (this != &other) {
        Release();
        chunks = std::move(other.chunks);
        stride = other.stride;
        other.chunks.clear();
    }
    return *this;
}

void DIB_ChunkList::Release() noexcept
{
    for (DIB_Chunk& chunk : chunks)
        chunk.Release();
    // Swapping with an empty vector also frees the capacity, which clear() would keep.
    std::vector<DIB_Chunk>().swap(chunks);
}

DIB_SharedBits& DIB_SharedBits::operator=(DIB_SharedBits&& other) noexcept
{
    if (this != &other) {
        Release();
        dib = std::move(other.dib);
        lock = std::move(other.lock);
    }
    return *this;
}

void DIB_SharedBits::Release() noexcept
{
    // Unlocked before the handle is dropped, so the image is not let go while still locked.
    lock.Release();
    dib.Release();
}
