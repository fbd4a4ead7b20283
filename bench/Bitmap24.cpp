/*
 * Packs 32-bit pixels into freshly allocated, padded 24-bit rows, dropping the fourth byte, and
 * tests such rows for a single colour.
 */
#include "Bitmap24.h"

#include <cstring>

namespace glyphora::bench {

bool CopyTo24(const unsigned char* source, std::size_t sourceStride, std::uint32_t width, std::uint32_t height,
              bool flip, Bitmap24& out)
{
    const std::size_t w = width;
    // Rounds up to whole 32-bit words: 5 pixels are 120 bits, so 4 words or 16 bytes, one of them
    // padding.
    const std::size_t stride = (w * 24 + 31) / 32 * 4;
    // One spare byte: Sample() may read the middle of an empty page.
    out.bits.reset(static_cast<unsigned char*>(std::malloc(stride * height + 1)));
    if (!out.bits)
        return false;
    out.width = width;
    out.height = height;
    out.stride = stride;
    out.bits.get()[stride * height] = 0;
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char* in = source + (flip ? height - 1 - y : y) * sourceStride;
        unsigned char* row = out.bits.get() + y * stride;
        for (std::size_t x = 0; x < w; ++x) {
            row[3 * x] = in[4 * x];         // blue
            row[3 * x + 1] = in[4 * x + 1]; // green
            row[3 * x + 2] = in[4 * x + 2]; // red
        }
        // Clears the padding, which malloc leaves undefined, so equal pictures give equal buffers.
        std::memset(row + 3 * w, 0, stride - 3 * w);
    }
    return true;
}

// Compares each byte with the same channel of the first pixel and skips the padding. An empty page
// counts as uniform and is not read.
bool IsUniform24(const unsigned char* pixels, std::size_t width, std::size_t height, std::size_t stride)
{
    if (width == 0 || height == 0)
        return true;
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char* row = pixels + y * stride;
        for (std::size_t i = 0; i < 3 * width; ++i)
            if (row[i] != pixels[i % 3])
                return false;
    }
    return true;
}

} // namespace glyphora::bench
