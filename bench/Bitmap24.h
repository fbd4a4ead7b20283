// The bitmap every path in the benchmark ends with: 24-bit, bottom-up, rows padded to 4 bytes,
// as a plug-in hands it to the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace glyphora::bench {

struct FreeDeleter
{
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};

struct Bitmap24
{
    std::unique_ptr<unsigned char, FreeDeleter> bits;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

// The one 32-to-24-bit copy into a fresh buffer. flip: the source rows are top-down and are
// turned bottom-up on the way. False when the buffer cannot be had.
bool CopyTo24(const unsigned char* source, std::size_t sourceStride, std::uint32_t width, std::uint32_t height,
              bool flip, Bitmap24& out);

// A byte of the result, so the work cannot be optimised away.
inline unsigned Sample(const Bitmap24& bitmap)
{
    return bitmap.bits.get()[bitmap.stride * bitmap.height / 2];
}

// True when every pixel of the 24-bit rows has the same colour (a page of background only).
bool IsUniform24(const unsigned char* pixels, std::size_t width, std::size_t height, std::size_t stride);

} // namespace glyphora::bench
