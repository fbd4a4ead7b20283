// An icon image held by the platform: premultiplied BGRA pixels, top row first, ready to be
// composited onto a window surface.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

namespace platform {

struct IconImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0xAARRGGBB premultiplied, row-major from the top
};

// Decodes one icon image resource (a DIB with its AND mask); false when malformed or unsupported.
bool DecodeIconImage(const BYTE* data, std::size_t size, IconImage& image);

HICON RegisterIcon(IconImage image);  // takes a new handle for the image
const IconImage* FindIcon(HICON icon); // null for a handle that is not a live icon
bool ReleaseIcon(HICON icon);

} // namespace platform
