// Reading the packed device-independent bitmap a decode hands over, and writing it out as a BMP
// or PNG file.
#pragma once
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/WinTypes.h"

namespace glyphora::host {

// The block the module handed over. A fixed global block is an ordinary malloc block here, so the
// host releases it with free().
struct FreeBlock
{
    void operator()(void* block) const noexcept { std::free(block); }
};
using OwnedBlock = std::unique_ptr<void, FreeBlock>;

// Where the parts of a packed DIB lie, worked out from its header alone (the block carries no
// size of its own).
struct DibLayout
{
    std::int32_t width = 0;
    std::int32_t height = 0; // positive: bottom-up rows
    std::uint16_t bitCount = 0;
    std::uint32_t colorCount = 0; // colour-table entries
    std::size_t headerBytes = 0;   // header and colour table
    std::size_t stride = 0;        // bytes per row, padded to 4
    std::size_t pixelBytes = 0;
    std::size_t totalBytes = 0;

    std::uint32_t Rows() const;
};

// The layout of the block, or false with the reason: only uncompressed (BI_RGB) bitmaps with a
// 40-byte header, a positive width and 1, 4, 8, 16, 24 or 32 bits per pixel are accepted.
bool ReadDibLayout(const void* block, DibLayout& layout, std::string& error);

// Size of the BMP file for a DIB: the 14-byte file header in front of the whole block.
std::size_t BmpFileSize(const DibLayout& layout);

// The block byte for byte behind a BITMAPFILEHEADER. False with the system's reason on failure.
bool WriteBmp(const std::string& path, const void* block, const DibLayout& layout,
              std::string& error);

// The pixels upright as an 8-bit RGB PNG; the block must hold a 24-bit bitmap.
bool WritePng(const std::string& path, const void* block, const DibLayout& layout,
              std::string& error);
// The same PNG to an open stream (standard output), flushed.
bool WritePngToStream(std::FILE* file, const void* block, const DibLayout& layout, std::string& error);

} // namespace glyphora::host
