/*
 * Fills rectangles and draws icons and focus frames by writing straight into a PixelSurface.
 * CreateSurfaceDC enters a device context in a table of live ones, each drawing call looks its
 * surface up there, and ReleaseSurfaceDC takes it out again, so a handle not in the table is
 * refused. The lock covers the table only, not the pixels: a surface must not be released or drawn
 * on by another thread during a drawing call.
 */
#include "window/Paint.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "kernel/HandleObject.h"
#include "platform/Gdi.h"
#include "platform/ThreadSafety.h"
#include "platform/Window.h"
#include "user/Icon.h"

namespace platform::window {
namespace {

class SolidBrush final : public GdiObject
{
public:
    explicit SolidBrush(COLORREF color) : m_color(color) {}
    COLORREF Color() const { return m_color; }

private:
    COLORREF m_color;
};

// Its address serves as the HDC; the surface is borrowed, not owned.
struct SurfaceDC
{
    PixelSurface* surface;
};

struct DcTable
{
    Mutex mutex;
    std::unordered_set<SurfaceDC*> live GUARDED_BY(mutex);
};

DcTable& Table()
{
    // Never deleted, so it can still be used while static objects are destroyed at exit.
    static DcTable* table = new DcTable;
    return *table;
}

PixelSurface* FindSurface(HDC dc)
{
    auto* key = reinterpret_cast<SurfaceDC*>(dc);
    DcTable& table = Table();
    const MutexLock lock(table.mutex);
    // The handle is followed only after it is found in the table; until then it is just a number
    // to compare.
    return table.live.count(key) ? key->surface : nullptr;
}

// The rectangle clipped to the surface; empty when nothing of it is inside.
RECT Clip(const PixelSurface& s, const RECT& r)
{
    RECT c{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, s.width),
           std::min<LONG>(r.bottom, s.height)};
    // A rectangle from 120 to 150 on a surface 100 wide gives left 120 and right 100; raising
    // right to 120 makes the width 0 instead of negative.
    if (c.right < c.left)
        c.right = c.left;
    if (c.bottom < c.top)
        c.bottom = c.top;
    return c;
}

std::uint32_t Opaque(COLORREF c)
{
    // COLORREF keeps red in the lowest byte and the surface keeps blue there, so pure red
    // 0x000000FF becomes 0xFFFF0000.
    return 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
           (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

// Premultiplied source over destination.
std::uint32_t Over(std::uint32_t src, std::uint32_t dst)
{
    const std::uint32_t a = src >> 24;
    if (a == 255)
        return src;
    if (a == 0)
        return dst;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t s = (src >> shift) & 0xFF;
        const std::uint32_t d = (dst >> shift) & 0xFF;
        // The source is already multiplied by its alpha, so only the destination is scaled; adding
        // 127 rounds to nearest. With s = 128, a = 128 and d = 255 this is 128 + 127 = 255. The
        // cap stops a channel from spilling into the next one.
        out |= std::min<std::uint32_t>(255, s + (d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

} // namespace

HDC CreateSurfaceDC(PixelSurface& surface)
{
    auto* dc = new (std::nothrow) SurfaceDC{&surface};
    if (dc == nullptr)
        return nullptr;
    DcTable& table = Table();
    const MutexLock lock(table.mutex);
    // The insertion may throw; the new context is then freed and the caller gets null.
    try {
        table.live.insert(dc);
    } catch (...) {
        delete dc;
        return nullptr;
    }
    return reinterpret_cast<HDC>(dc);
}

void ReleaseSurfaceDC(HDC dc)
{
    auto* key = reinterpret_cast<SurfaceDC*>(dc);
    DcTable& table = Table();
    const MutexLock lock(table.mutex);
    // Only a handle that was in the table is deleted, so null does nothing.
    if (table.live.erase(key) != 0)
        delete key;
}

} // namespace platform::window

using platform::window::PixelSurface;

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto* brush = new (std::nothrow) platform::window::SolidBrush(color);
    // Ownership of the brush passes to the handle registry.
    return static_cast<HBRUSH>(platform::GdiObject::Register(std::unique_ptr<platform::GdiObject>(brush)));
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    PixelSurface* surface = platform::window::FindSurface(dc);
    auto* solid = platform::GdiObject::Find<platform::window::SolidBrush>(brush);
    if (surface == nullptr || rect == nullptr || solid == nullptr)
        return 0;
    const RECT c = platform::window::Clip(*surface, *rect);
    // The fill replaces pixels without blending, and leaves them fully opaque.
    const std::uint32_t pixel = platform::window::Opaque(solid->Color());
    for (LONG y = c.top; y < c.bottom; ++y)
        std::fill_n(surface->argb.begin() + y * surface->width + c.left, c.right - c.left, pixel);
    return 1;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon)
{
    PixelSurface* surface = platform::window::FindSurface(dc);
    const platform::IconImage* image = platform::FindIcon(icon);
    if (surface == nullptr || image == nullptr || image->width <= 0 || image->height <= 0)
        return FALSE;
    // Drawn at the standard icon size; another size is scaled to it, nearest pixel.
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    for (int row = 0; row < cy; ++row) {
        const int ty = y + row;
        // Rows and columns off the surface are skipped one by one, so an icon partly outside is
        // drawn in part.
        if (ty < 0 || ty >= surface->height)
            continue;
        // For a 16-pixel image drawn 32 high, rows 0 and 1 take source row 0 and row 31 takes 15,
        // so the result stays below the image height.
        const int sy = row * image->height / cy;
        for (int col = 0; col < cx; ++col) {
            const int tx = x + col;
            if (tx < 0 || tx >= surface->width)
                continue;
            const int sx = col * image->width / cx;
            std::uint32_t& dst = surface->argb[static_cast<std::size_t>(ty * surface->width + tx)];
            dst = platform::window::Over(image->pixels[static_cast<std::size_t>(sy * image->width + sx)], dst);
        }
    }
    return TRUE;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect)
{
    PixelSurface* surface = platform::window::FindSurface(dc);
    if (surface == nullptr || rect == nullptr)
        return FALSE;
    if (rect->right <= rect->left || rect->bottom <= rect->top)
        return TRUE;
    // Every other pixel of the one-pixel frame just inside the rectangle, inverted, so a second
    // call takes it away again.
    auto invert = [surface](LONG x, LONG y) {
        // The pattern follows surface coordinates, so the same rectangle hits the same pixels on
        // the second call.
        if (x < 0 || y < 0 || x >= surface->width || y >= surface->height || ((x + y) & 1) != 0)
            return;
        std::uint32_t& p = surface->argb[static_cast<std::size_t>(y * surface->width + x)];
        // Flips the colour bits and leaves alpha unchanged.
        p ^= 0x00FFFFFFu;
    };
    for (LONG x = rect->left; x < rect->right; ++x) {
        invert(x, rect->top);
        // In a rectangle one pixel high both edges are the same row, and inverting it twice would
        // leave nothing visible.
        if (rect->bottom - 1 != rect->top)
            invert(x, rect->bottom - 1);
    }
    // The corners belong to the rows above, so the sides start one pixel in and end one short.
    for (LONG y = rect->top + 1; y < rect->bottom - 1; ++y) {
        invert(rect->left, y);
        if (rect->right - 1 != rect->left)
            invert(rect->right - 1, y);
    }
    return TRUE;
}
