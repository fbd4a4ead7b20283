// CDIB, the host's bitmap type: a device-independent bitmap (BITMAPINFOHEADER and RGBQUAD colour
// table) whose rows live in one of the DIB_Storage alternatives, with a reader/writer lock over
// that storage. Made only by CDIBFactory::GetDIB and shared through CDIBPtr handles. Size, depth
// and colour table never change after creation; pixels are reached through row pointers taken
// under a reader share (LockBits, then DIB_LockedBits::GetRowFunctor).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/MultiReadSingleWriteMutex.h"
#include "dib/CDIBPtr.h"
#include "dib/DIBStorage.h"
#include "platform/WinTypes.h"

// biCompression values beyond BI_RGB. PRIVATE marks a private layout the request asked for;
// DEEP is set on 48- and 64-bit images and 32BPP on 32-bit images (their rows padded to 16).
inline constexpr DWORD CDIB_COMPRESSION_PRIVATE = 1000;
inline constexpr DWORD CDIB_COMPRESSION_DEEP = 1001;
inline constexpr DWORD CDIB_COMPRESSION_32BPP = 1002;

using CDIBReaderLockGuard = QuelbrinCore::CReaderLockGuard<QuelbrinCore::CMultiReadSingleWriteMutex_RP>;
using DIBRowFunctor = std::function<BYTE*(int)>;

class DIB_LockedBits;

// Pixel-format code of a finished header record (the header followed by its colour table):
// 80 private, 48 for 64 bits, 296 for 32, 40 for 24, 37 for 16, 64 + depth for 1, 4 and 8 bits
// with an all-gray table, 128 + depth otherwise, 0 for any other depth.
std::int32_t GetPixelFormatCode(const BITMAPINFOHEADER* header);
// Colour-table entries in use: biClrUsed capped at 256 when nonzero, else 2^biBitCount up to
// 8 bits, else 0.
std::int32_t GetColorCount(const BITMAPINFOHEADER& header);

class CDIB
{
public:
    CDIB(const CDIB&) = delete;
    CDIB& operator=(const CDIB&) = delete;
    ~CDIB();

    // Bytes per row: the standard DIB stride, raised to a multiple of 16 for 32-bit images and for
    // every chunk list.
    std::uint32_t GetStride() const noexcept;

    std::int32_t GetWidth() const noexcept { return m_width; }
    std::int32_t GetHeight() const noexcept { return m_height; }
    const BITMAPINFOHEADER* GetHeader() const noexcept { return m_header.get(); }
    WORD GetBitCount() const noexcept { return m_header->biBitCount; }
    // Entries in use, and the table itself (null when there are none).
    std::int32_t GetColorCount() const noexcept { return m_colorCount; }
    const RGBQUAD* GetColorTable() const noexcept;
    std::int32_t GetPixelFormat() const noexcept { return m_pixelFormat; }
    // First row of contiguous storage; null for a chunk list and while a file is not mapped.
    // Meaningful only under a reader share.
    BYTE* GetBits() const noexcept { return m_bits; }
    bool IsChunked() const noexcept { return m_chunked; }
    bool HasWideStride() const noexcept { return m_wideStride; }
    const DIB_Storage& GetStorage() const noexcept { return m_storage; }

    // Brings file-backed storage into memory under the writer side; false when there is nothing
    // that could be mapped or a mapping fails. Must not be called while holding a reader share.
    bool MapBits() EXCLUDES(m_lock);

    // A locked view of the pixel layout, holding a reader share through `self`, which must be a
    // handle to this CDIB. Empty when the pixels cannot be made ready.
    std::optional<DIB_LockedBits> LockBits(CDIBPtr self);

    // The image as a packed DIB (header, colour table, rows as stored) in a fixed global block
    // that the caller owns; null on failure.
    HGLOBAL CreatePackedDIB();

protected:
    // Takes a reader share with the pixels ready for use (file-backed storage mapped); empty when
    // they cannot be made ready. The lock form keeps `self` (a handle to this CDIB) with the share.
    std::optional<CDIBReaderLockGuard> EnsureBitsReadyForUse();
    std::optional<CDIBLock> EnsureBitsReadyForUse(CDIBPtr& self);

    // Maps a memory row index (0 = first row in memory) to its first byte, or null outside
    // 0 .. height - 1. With chunks: base[r / R] + (r mod R) * stride, R the first chunk's rows.
    // Valid only while the share the arguments came from is held.
    static DIBRowFunctor GetFunctor_GetRowPointer(BYTE* bits, int height, unsigned int stride,
                                                  const std::vector<DIB_Chunk>* chunks);

private:
    friend class CDIBFactory;
    friend class CDIBLock;
    friend class DIB_LockedBits;
    friend struct CDIBTestAccess;

    struct FreeHeader
    {
        void operator()(BITMAPINFOHEADER* header) const noexcept;
    };
    enum class Readiness { Ready, NeedsMapping, Unreachable };

    // Creation; throws the int -1 on any failure, with everything it allocated released.
    CDIB(std::int32_t width, std::int32_t height, WORD bitsPerPixel, std::int32_t colorCount,
         const RGBQUAD* palette, bool privateFlag, bool chunkFallbackAllowed);

    void CreateBitmapInfo(std::int32_t width, std::int32_t height, WORD bitsPerPixel, std::int32_t colorCount,
                          const RGBQUAD* palette, bool privateFlag);
    void CheckSizeLimits() const;
    bool AllocateAlignedBits();
    bool AllocateHeapArray() noexcept;
    bool AllocateChunks();
    std::uint64_t StrideFor(bool chunked) const noexcept;

    Readiness TestReadiness() const;
    template <typename Acquire>
    auto EnsureReady(Acquire acquire) -> std::optional<decltype(acquire())>;

    std::unique_ptr<BITMAPINFOHEADER, FreeHeader> m_header; // followed by the colour table
    BYTE* m_bits = nullptr;
    bool m_wideStride = false;
    bool m_chunked = false;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_pixelFormat = 0;
    std::int32_t m_colorCount = 0;
    DIB_Storage m_storage;
    QuelbrinCore::CMultiReadSingleWriteMutex_RP m_lock;
};

// A view of a CDIB's pixel layout, valid for as long as it lives: it holds a reader share (and a
// handle) that keeps the CDIB, its storage and the addresses below in place.
class DIB_LockedBits
{
public:
    DIB_LockedBits(DIB_LockedBits&&) noexcept = default;
    DIB_LockedBits& operator=(DIB_LockedBits&&) noexcept = default;

    BYTE* GetBits() const noexcept { return m_bits; } // null for a chunk list
    std::int32_t GetWidth() const noexcept { return m_width; }
    std::int32_t GetHeight() const noexcept { return m_height; }
    WORD GetBitCount() const noexcept { return m_bitCount; }
    std::uint32_t GetStride() const noexcept { return m_stride; }
    std::int32_t GetPixelFormat() const noexcept { return m_pixelFormat; }
    const RGBQUAD* GetColorTable() const noexcept { return m_colorTable; }
    const std::vector<DIB_Chunk>* GetChunks() const noexcept { return m_chunks; }
    const CDIBPtr& GetDIB() const noexcept { return m_lock.GetDIB(); }

    // Row index -> first byte of that memory row, or null; valid while this view lives.
    DIBRowFunctor GetRowFunctor() const;

private:
    friend class CDIB;
    DIB_LockedBits(const CDIB& dib, CDIBLock lock);

    BYTE* m_bits;
    std::int32_t m_width;
    std::int32_t m_height;
    WORD m_bitCount;
    std::uint32_t m_stride;
    std::int32_t m_pixelFormat;
    const RGBQUAD* m_colorTable;
    const std::vector<DIB_Chunk>* m_chunks;
    CDIBLock m_lock;
};
