#include <cstring>
#include <memory>
#include <vector>

#include "kernel/HandleObject.h"
#include "platform/Gdi.h"

namespace {

class BitmapObject final : public platform::GdiObject
{
public:
    BitmapObject(int width, int height, UINT bitsPerPixel, std::size_t stride)
        : m_width(width), m_height(height), m_bitsPerPixel(bitsPerPixel), m_stride(stride),
          m_bits(stride * static_cast<std::size_t>(height))
    {
    }
    BYTE* Bits() { return m_bits.data(); }
    std::size_t Bytes() const { return m_bits.size(); }

private:
    int m_width;
    int m_height;
    UINT m_bitsPerPixel;
    std::size_t m_stride;
    std::vector<BYTE> m_bits;
};

bool IsSupportedDepth(UINT bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

} // namespace

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    // Kept to what a DIB-sized block can hold: at most 2^15 pixels a side.
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768 || planes != 1 ||
        !IsSupportedDepth(bitsPerPixel))
        return nullptr;
    // Device-dependent rows are padded to a whole number of 16-bit words.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bitsPerPixel + 15) / 16) * 2;
    try {
        auto bitmap = std::make_unique<BitmapObject>(width, height, bitsPerPixel, stride);
        if (bits != nullptr)
            std::memcpy(bitmap->Bits(), bits, bitmap->Bytes());
        return static_cast<HBITMAP>(platform::GdiObject::Register(std::move(bitmap)));
    } catch (...) {
        return nullptr;
    }
}

// Any GDI object: the bitmaps above and the brushes the window painting makes.
BOOL DeleteObject(HGDIOBJ object) { return platform::GdiObject::Release(object) ? TRUE : FALSE; }
