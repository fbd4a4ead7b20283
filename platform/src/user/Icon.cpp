#include "user/Icon.h"

#include <cstring>
#include <memory>

#include "kernel/HandleTable.h"

namespace platform {
namespace {

std::uint32_t Premultiply(BYTE b, BYTE g, BYTE r, BYTE a)
{
    auto scale = [a](BYTE c) { return static_cast<std::uint32_t>((c * a + 127) / 255); };
    return (static_cast<std::uint32_t>(a) << 24) | (scale(r) << 16) | (scale(g) << 8) | scale(b);
}

} // namespace

bool DecodeIconImage(const BYTE* data, std::size_t size, IconImage& image)
{
    if (data == nullptr || size < sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, data, sizeof header);
    // The header's height covers the colour image and the mask stacked.
    if (header.biSize < sizeof header || header.biWidth <= 0 || header.biWidth > 1024 || header.biHeight <= 0 ||
        header.biHeight > 2048 || header.biHeight % 2 != 0 || header.biCompression != BI_RGB)
        return false;
    const int width = header.biWidth;
    const int height = header.biHeight / 2;
    const int bpp = header.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return false;
    std::size_t colors = 0;
    if (bpp <= 8)
        colors = header.biClrUsed != 0 ? header.biClrUsed : (std::size_t{1} << bpp);
    if (colors > 256)
        return false;
    const std::size_t xorStride = ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
    const std::size_t andStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t paletteAt = header.biSize;
    const std::size_t xorAt = paletteAt + colors * 4;
    const std::size_t andAt = xorAt + xorStride * static_cast<std::size_t>(height);
    if (andAt + andStride * static_cast<std::size_t>(height) > size)
        return false;
    const BYTE* palette = data + paletteAt;

    bool anyAlpha = false;
    if (bpp == 32) {
        for (int y = 0; y < height && !anyAlpha; ++y)
            for (int x = 0; x < width; ++x)
                if (data[xorAt + static_cast<std::size_t>(y) * xorStride + static_cast<std::size_t>(x) * 4 + 3] != 0) {
                    anyAlpha = true;
                    break;
                }
    }
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        // Stored bottom-up; kept top-down.
        const BYTE* row = data + xorAt + static_cast<std::size_t>(height - 1 - y) * xorStride;
        const BYTE* mask = data + andAt + static_cast<std::size_t>(height - 1 - y) * andStride;
        for (int x = 0; x < width; ++x) {
            const bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
            BYTE b = 0, g = 0, r = 0, a = transparent ? 0 : 255;
            if (bpp == 32) {
                const BYTE* p = row + x * 4;
                b = p[0];
                g = p[1];
                r = p[2];
                if (anyAlpha)
                    a = p[3];
            } else if (bpp == 24) {
                const BYTE* p = row + x * 3;
                b = p[0];
                g = p[1];
                r = p[2];
            } else {
                const int perByte = 8 / bpp;
                const int shift = (perByte - 1 - x % perByte) * bpp;
                const unsigned indexMask = (1u << static_cast<unsigned>(bpp)) - 1u;
                const std::size_t index = (static_cast<unsigned>(row[x / perByte]) >> static_cast<unsigned>(shift)) & indexMask;
                if (index >= colors)
                    return false;
                b = palette[index * 4];
                g = palette[index * 4 + 1];
                r = palette[index * 4 + 2];
            }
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
