// 2-D bitmaps in system memory. Pixels live in a shared store so that a CPU-read copy of a whole
// bitmap can take the source's store instead of copying it; whichever side is written next while
// the store is shared gets a store of its own first (copy on write). A store is shared memory, so
// that the engine's worker process draws into it in place.
#pragma once
#include <cstdint>
#include <memory>

#include "graphics/ComObject.h"
#include "platform/D2D1.h"
#include "platform/UniqueFd.h"
#include "svg/SvgEngine.h"

namespace platform::graphics {

class PixelStore
{
public:
    enum class Contents
    {
        Zero,
        Undefined, // may be an earlier store's memory, kept for reuse
        // No memory a running worker was ever handed, zero all through unless Stale(): for a
        // worker to draw into (it could map all of a block, and go on reading it after it is
        // given back).
        Private,
    };
    // Null when the memory cannot be had. For Private memory, `own` names the document whose
    // worker will draw into it, if known: memory that worker had before may serve again as it is.
    // `byWorkers`: new memory is first written by the workers that draw into it, which have its
    // pages themselves (a band's worker those under its rows, at the same time as the others).
    static std::shared_ptr<PixelStore> Allocate(std::size_t size, Contents contents, svg::DocumentId own = 0,
                                                bool byWorkers = false);
    ~PixelStore();
    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;

    std::uint8_t* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    // The shared memory behind the pixels.
    int Fd() const { return m_fd.Get(); }
    // Never to be reused: a process that was being stopped may still have been writing to it.
    void Abandon() { m_reusable = false; }
    // The document whose worker was handed this memory (0: none); it goes to no other document
    // while that one is open.
    svg::DocumentId MappedBy() const { return m_mappedBy; }
    void HandTo(svg::DocumentId id) { m_mappedBy = id; }
    // Private memory that another document's worker had, not yet cleared: the caller clears it,
    // all of it or (for pixels it is about to cover) all but those.
    bool Stale() const { return m_stale; }
    void ClearAll();
    void ClearAllBut(std::size_t rowBytes, std::size_t pitch, std::size_t rows);
    void Settled() { m_stale = false; }
    // All zero still: fresh memory, or cleared, and not handed to anyone to write since.
    bool Zeroed() const { return m_zeroed; }
    void Written() { m_zeroed = false; }

private:
    // Takes the descriptor only once it is built: a store that could not be had leaves it.
    PixelStore(std::uint8_t* data, std::size_t size, std::size_t mapped, UniqueFd&& fd)
        : m_data(data), m_size(size), m_mapped(mapped), m_fd(std::move(fd))
    {
    }
    static std::shared_ptr<PixelStore> Create(std::size_t size, bool populate);
    // Shares a new store; null when even that cannot be had (the store is given back).
    static std::shared_ptr<PixelStore> Share(std::unique_ptr<PixelStore> store) noexcept;
    std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_mapped;
    UniqueFd m_fd;
    bool m_reusable = true;
    bool m_stale = false;
    bool m_zeroed = false;
    svg::DocumentId m_mappedBy = 0;
};

// The engine documents whose workers may be running; kept by the documents themselves.
void WorkerDocumentOpened(svg::DocumentId id);
void WorkerDocumentClosed(svg::DocumentId id);

// Bytes per pixel of the formats offered; 0 for the others.
UINT32 BytesPerPixel(DXGI_FORMAT format);

class Bitmap final : public ComObject<ID2D1Bitmap1>
{
public:
    static constexpr IID kClassId = {0x797378F2, 0x1CE0, 0x45E6, {0x86, 0xFC, 0x52, 0x82, 0x74, 0x45, 0x37, 0xEA}};

    static HRESULT Create(D2D1_SIZE_U size, const void* data, UINT32 pitch, const D2D1_BITMAP_PROPERTIES1& properties,
                          ComPtr<Bitmap>& bitmap);

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<Bitmap, ID2D1Resource, ID2D1Image, ID2D1Bitmap, ID2D1Bitmap1>(this, riid, object);
    }
    D2D1_SIZE_F GetSize() const override;
    D2D1_SIZE_U GetPixelSize() const override { return m_size; }
    D2D1_PIXEL_FORMAT GetPixelFormat() const override { return m_format; }
    void GetDpi(FLOAT* dpiX, FLOAT* dpiY) const override;
    HRESULT CopyFromBitmap(const D2D1_POINT_2U* destPoint, ID2D1Bitmap* source, const D2D1_RECT_U* sourceRect) override;
    D2D1_BITMAP_OPTIONS GetOptions() const override { return m_options; }
    HRESULT Map(D2D1_MAP_OPTIONS options, D2D1_MAPPED_RECT* mappedRect) override;
    HRESULT Unmap() override;

    // The pixels as a drawing target, with a store of this bitmap's own (only for TARGET bitmaps
    // of format 87). False when no memory could be had, or the bitmap is lost.
    // drawer: the engine document about to draw into it, 0 for drawing done in this process;
    // likelyDrawer: the one expected to draw into it next (the last one this context drew).
    // covering: the caller is about to cover every pixel opaquely (the page's background), so
    // what the bitmap held is not kept; when this process covers them (drawer 0), memory that
    // must be cleared first is cleared only outside the pixels, and Covered says whether the
    // cover landed (if not, all of it is cleared). A worker is never handed another's pixels.
    // The target says whether its rows hold zeros.
    bool PrepareForDrawing(svg::PixelTarget& target, svg::DocumentId drawer = 0, svg::DocumentId likelyDrawer = 0,
                           bool covering = false);
    void Covered(bool landed);
    // The pixels can no longer be trusted (the engine died while drawing): every later copy
    // from this bitmap fails with D2DERR_RECREATE_TARGET, as from a device's lost target.
    void MarkLost()
    {
        m_lost = true;
        if (m_store)
            m_store->Abandon();
    }

private:
    Bitmap(D2D1_SIZE_U size, D2D1_PIXEL_FORMAT format, FLOAT dpiX, FLOAT dpiY, D2D1_BITMAP_OPTIONS options);
    ~Bitmap() override = default;
    std::size_t StoreSize() const { return static_cast<std::size_t>(m_pitch) * m_size.height; }
    // Gives this bitmap a store of its own, keeping its contents. False when out of memory.
    bool MakeWritable();

    D2D1_SIZE_U m_size;
    D2D1_PIXEL_FORMAT m_format;
    FLOAT m_dpiX;
    FLOAT m_dpiY;
    D2D1_BITMAP_OPTIONS m_options;
    UINT32 m_pitch;
    // Null until first written: then all zero, except that a target's pixels are undefined
    // until drawn.
    std::shared_ptr<PixelStore> m_store;
    bool m_mapped = false;
    bool m_lost = false;
};

} // namespace platform::graphics
