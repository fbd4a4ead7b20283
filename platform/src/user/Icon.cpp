#include "user/Icon.h"

#include <cstring>
#include <memory>
#include <optional>

#include "kernel/HandleTable.h"

namespace platform {
namespace {

std::uint32_t Premultiply(BYTE b, BYTE g, BYTE r, BYTE a)
{
    auto scale = [a](BYTE c) { return static_cast<std::uint32_t>((c * a + 127) / 255); };
    return (static_cast<std::uint32_t>(a) << 24) | (scale(r) << 16) | (scale(g) << 8) | scale(b);
}

// Where the parts of an icon image resource are: the header, the palette, the colour rows (XOR)
// and the mask rows (AND), each row padded to 32 bits.
struct IconLayout
{
    int width = 0;
    int height = 0; // of the image, not of the colour image and mask together
    int bpp = 0;
    std::size_t colors = 0;
    std::size_t xorStride = 0;
    std::size_t andStride = 0;
    std::size_t paletteAt = 0;
    std::size_t xorAt = 0;
    std::size_t andAt = 0;
};

// The layout of a supported, uncompressed image that fits in `size` bytes.
std::optional<IconLayout> ReadLayout(const BYTE* data, std::size_t size)
{
    if (data == nullptr || size < sizeof(BITMAPINFOHEADER))
        return std::nullopt;
    BITMAPINFOHEADER header;
    std::memcpy(&header, data, sizeof header);
    // The header's height covers the colour image and the mask stacked.
    if (header.biSize < sizeof header || header.biWidth <= 0 || header.biWidth > 1024 || header.biHeight <= 0 ||
        header.biHeight > 2048 || header.biHeight % 2 != 0 || header.biCompression != BI_RGB)
        return std::nullopt;
    IconLayout layout;
    layout.width = header.biWidth;
    layout.height = header.biHeight / 2;
    layout.bpp = header.biBitCount;
    const int bpp = layout.bpp;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return std::nullopt;
    if (bpp <= 8)
        layout.colors = header.biClrUsed != 0 ? header.biClrUsed : (std::size_t{1} << bpp);
    if (layout.colors > 256)
        return std::nullopt;
    const auto width = static_cast<std::size_t>(layout.width);
    const auto height = static_cast<std::size_t>(layout.height);
    layout.xorStride = ((width * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
    layout.andStride = ((width + 31) / 32) * 4;
    layout.paletteAt = header.biSize;
    layout.xorAt = layout.paletteAt + layout.colors * 4;
    layout.andAt = layout.xorAt + layout.xorStride * height;
    if (layout.andAt + layout.andStride * height > size)
        return std::nullopt;
    return layout;
}

// A 32-bit image whose alpha bytes are all zero predates alpha: its mask alone says what shows.
bool HasAlpha(const BYTE* data, const IconLayout& layout)
{
    if (layout.bpp != 32)
        return false;
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x)
            if (data[layout.xorAt + static_cast<std::size_t>(y) * layout.xorStride + static_cast<std::size_t>(x) * 4 +
                     3] != 0)
                return true;
    return false;
}

// The colour of pixel x of a colour row (and its alpha, for 32 bits with alpha); false for a
// palette index past the palette.
bool ReadColor(const BYTE* data, const IconLayout& layout, const BYTE* row, int x, bool alpha, BYTE& b, BYTE& g,
                BYTE& r, BYTE& a)
{
    const int bpp = layout.bpp;
    if (bpp == 32 || bpp == 24) {
        const BYTE* p = row + x * (bpp / 8);
        b = p[0];
        g = p[1];
        r = p[2];
        if (bpp == 32 && alpha)
            a = p[3];
        return true;
    }
    const int perByte = 8 / bpp;
    const int shift = (perByte - 1 - x % perByte) * bpp;
    const unsigned indexMask = (1u << static_cast<unsigned>(bpp)) - 1u;
    const std::size_t index = (static_cast<unsigned>(row[x / perByte]) >> static_cast<unsigned>(shift)) & indexMask;
    if (index >= layout.colors)
        return false;
    const BYTE* palette = data + layout.paletteAt;
    b = palette[index * 4];
    g = palette[index * 4 + 1];
    r = palette[index * 4 + 2];
    return true;
}

} // namespace

bool DecodeIconImage(const BYTE* data, std::size_t size, IconImage& image)
{
    const std::optional<IconLayout> found = ReadLayout(data, size);
    if (!found)
        return false;
    const IconLayout& layout = *found;
    const bool alpha = HasAlpha(data, layout);
    const int width = layout.width;
    const int height = layout.height;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        // Stored bottom-up; kept top-down.
        const BYTE* row = data + layout.xorAt + static_cast<std::size_t>(height - 1 - y) * layout.xorStride;
        const BYTE* mask = data + layout.andAt + static_cast<std::size_t>(height - 1 - y) * layout.andStride;
        for (int x = 0; x < width; ++x) {
            const bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
            BYTE b = 0, g = 0, r = 0, a = transparent ? 0 : 255;
            if (!ReadColor(data, layout, row, x, alpha, b, g, r, a))
                return false;
            image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                Premultiply(b, g, r, a);
        }
    }
    return true;
}

HICON RegisterIcon(IconImage image)
{
    return static_cast<HICON>(HandleTable<IconImage>::Instance().Register(std::make_unique<IconImage>(std::move(image))));
}

const IconImage* FindIcon(HICON icon)
{
    return HandleTable<IconImage>::Instance().Find(icon);
}

bool ReleaseIcon(HICON icon)
{
    return HandleTable<IconImage>::Instance().Release(icon);
}

} // namespace platform
