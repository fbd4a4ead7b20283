#include <cstring>
#include <memory>

#include "PixelMemory.h"
#include "dib/CDIB.h"
#include "platform/GlobalMemory.h"

HGLOBAL CDIB::CreatePackedDIB()
{
    const std::uint64_t headerBytes =
        m_header ? sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * static_cast<std::uint64_t>(::GetColorCount(*m_header))
                 : 0;
    const std::uint64_t pixelBytes = std::uint64_t{GetStride()} * static_cast<std::uint64_t>(m_height);
    // Freed again unless handed to the caller, also when readiness meets a broken invariant.
    struct Free
    {
        void operator()(void* handle) const noexcept
        {
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
    };
    // The block is the caller's from here on, never one of the kept pixel buffers: those not in
    // use go back first, so the page's memory is not held twice at its peak.
    dib_detail::GiveBackKept(headerBytes + pixelBytes);
    std::unique_ptr<void, Free> owned(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(headerBytes + pixelBytes)));
    if (!owned)
        return nullptr;
    const HGLOBAL block = owned.get();
    auto* out = static_cast<BYTE*>(GlobalLock(block));
    // The header never changes after creation, so it is copied before the share is taken.
    if (headerBytes != 0)
        std::memcpy(out, m_header.get(), static_cast<std::size_t>(headerBytes));

    const std::optional<CDIBReaderLockGuard> share = EnsureBitsReadyForUse();
    if (!share)
        return nullptr;
    if (!m_chunked) {
        // Contiguous storage already has the packed layout.
        std::memcpy(out + headerBytes, m_bits, static_cast<std::size_t>(pixelBytes));
    } else {
        // A chunk list: the same layout, row by row.
        const std::uint32_t stride = GetStride();
        const DIBRowFunctor row =
            GetFunctor_GetRowPointer(nullptr, m_height, stride, &std::get<DIB_ChunkList>(m_storage).chunks);
        BYTE* next = out + headerBytes;
        for (std::int32_t r = 0; r < m_height; ++r, next += stride)
            std::memcpy(next, row(r), stride);
    }
    GlobalUnlock(owned.release());
    return block;
}
