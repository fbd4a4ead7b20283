/*
 * Works out where the parts of a packed DIB lie and writes such a block as BMP or PNG.
 * ReadDibLayout comes first: the block carries no length, so the writers rely on the DibLayout
 * they are given for offsets and byte counts, and it has to stem from that same block. BMP output
 * puts a file header before the unchanged bytes. Both PNG writers share PngImageOf for their
 * checks and differ in where the data goes.
 */
#include "PackedDib.h"

#include "SafeWrite.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace glyphora::host {

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;

void PutLE16(unsigned char* at, std::uint16_t v)
{
    at[0] = static_cast<unsigned char>(v & 0xFF);
    at[1] = static_cast<unsigned char>(v >> 8);
}

void PutLE32(unsigned char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

} // namespace

// Subtracting as unsigned gives the row count even for the lowest height, -2147483648, whose
// negation would overflow an int32: the result is 2147483648.
std::uint32_t DibLayout::Rows() const
{
    return height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
}

bool ReadDibLayout(const void* block, DibLayout& layout, std::string& error)
{
    if (block == nullptr) {
        error = "no bitmap";
        return false;
    }
    // Copying the header out asks no alignment of block, but its first 40 bytes must be readable.
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    if (header.biSize != kInfoHeaderBytes) {
        error = "bitmap header size " + std::to_string(header.biSize) + ", expected 40";
        return false;
    }
    if (header.biCompression != BI_RGB) {
        error = "bitmap compression " + std::to_string(header.biCompression) + " is not BI_RGB";
        return false;
    }
    switch (header.biBitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32:
        break;
    default:
        error = "unsupported " + std::to_string(header.biBitCount) + " bits per pixel";
        return false;
    }
    if (header.biWidth <= 0 || header.biHeight == 0) {
        error = "empty bitmap " + std::to_string(header.biWidth) + " x " +
                std::to_string(header.biHeight);
        return false;
    }
    // Filled in a local, so layout keeps its old value when the size check below fails.
    DibLayout out;
    out.width = header.biWidth;
    out.height = header.biHeight;
    out.bitCount = header.biBitCount;
    // A count in the header wins, capped at 256; otherwise 8 bits give 256 entries and 24 bits
    // give none.
    if (header.biClrUsed != 0)
        out.colorCount = header.biClrUsed > 256 ? 256 : header.biClrUsed;
    else if (header.biBitCount <= 8)
        out.colorCount = 1u << header.biBitCount;
    out.headerBytes = kInfoHeaderBytes + 4u * out.colorCount;
    // Rows are padded to whole 32-bit units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, 16 bytes.
    const std::uint64_t stride =
        ((static_cast<std::uint64_t>(out.width) * out.bitCount + 31) / 32) * 4;
    const std::uint64_t pixels = stride * out.Rows(); // both below 2^37: no overflow
    if (pixels > std::numeric_limits<std::uint32_t>::max()) {
        error = "bitmap of " + std::to_string(pixels) + " pixel bytes is too large for a BMP file";
        return false;
    }
    out.stride = static_cast<std::size_t>(stride);
    out.pixelBytes = static_cast<std::size_t>(pixels);
    out.totalBytes = out.headerBytes + out.pixelBytes;
    layout = out;
    return true;
}

std::size_t BmpFileSize(const DibLayout& layout)
{
    return kFileHeaderBytes + layout.totalBytes;
}

bool WriteBmp(const std::string& path, const void* block, const DibLayout& layout,
              std::string& error)
{
    unsigned char fileHeader[kFileHeaderBytes] = {'B', 'M'};
    // A 2 x 2 bitmap at 24 bits has 8-byte rows: 14 + 40 + 16 = 70 bytes in all, with the pixels
    // at offset 54.
    PutLE32(fileHeader + 2, static_cast<std::uint32_t>(BmpFileSize(layout)));
    PutLE16(fileHeader + 6, 0);
    PutLE16(fileHeader + 8, 0);
    PutLE32(fileHeader + 10, static_cast<std::uint32_t>(kFileHeaderBytes + layout.headerBytes));

    WholeFile file;
    if (!file.Open(path, error))
        return false;
    if (std::fwrite(fileHeader, 1, sizeof fileHeader, file.Stream()) != sizeof fileHeader ||
        std::fwrite(block, 1, layout.totalBytes, file.Stream()) != layout.totalBytes) {
        error = std::strerror(errno);
        return false;
    }
    return file.Commit(error);
}

namespace {

// The checks and the description of a 24-bit DIB as libpng writes it; false with the reason.
bool PngImageOf(const void* block, const DibLayout& layout, png_image& image, const unsigned char*& pixels,
                png_int_32& rowStride, std::string& error)
{
    if (layout.bitCount != 24) {
        error = "PNG output needs a 24-bit bitmap, this one has " + std::to_string(layout.bitCount) +
                " bits per pixel";
        return false;
    }
    // The row step is handed to libpng as a signed 32-bit number and may be negated, so the stride
    // must fit its positive range.
    if (layout.stride > static_cast<std::size_t>(std::numeric_limits<png_int_32>::max())) {
        error = "bitmap rows too long for PNG";
        return false;
    }
    // libpng wants the fields it is not told about to be zero, the opaque pointer above all.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(layout.width);
    image.height = layout.Rows();
    image.format = PNG_FORMAT_BGR;
    pixels = static_cast<const unsigned char*>(block) + layout.headerBytes;
    // A negative row step tells libpng that the first row in memory is the bottom one.
    const auto step = static_cast<png_int_32>(layout.stride);
    rowStride = layout.height > 0 ? -step : step;
    return true;
}

} // namespace

bool WritePng(const std::string& path, const void* block, const DibLayout& layout,
              std::string& error)
{
    png_image image;
    const unsigned char* pixels = nullptr;
    png_int_32 rowStride = 0;
    if (!PngImageOf(block, layout, image, pixels, rowStride, error))
        return false;
    WholeFile file;
    if (!file.Open(path, error))
        return false;
    // Zero means failure. The text is taken from image before image is freed.
    if (png_image_write_to_stdio(&image, file.Stream(), 0, pixels, rowStride, nullptr) == 0) {
        error = image.message[0] != '\0' ? image.message : "libpng failed";
        png_image_free(&image);
        return false;
    }
    return file.Commit(error);
}

bool WritePngToStream(std::FILE* file, const void* block, const DibLayout& layout, std::string& error)
{
    png_image image;
    const unsigned char* pixels = nullptr;
    png_int_32 rowStride = 0;
    if (!PngImageOf(block, layout, image, pixels, rowStride, error))
        return false;
    if (png_image_write_to_stdio(&image, file, 0, pixels, rowStride, nullptr) == 0) {
        error = image.message[0] != '\0' ? image.message : "libpng failed";
        png_image_free(&image);
        return false;
    }
    // Bytes may still sit in the stdio buffer, so a full disk or closed pipe can show only now.
    // The stream stays open for the caller.
    if (std::fflush(file) != 0 || std::ferror(file)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace glyphora::host
