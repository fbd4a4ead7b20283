// Device contexts over a control's pixel buffer, handed out for owner drawing, and solid brushes.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

namespace platform::window {

struct PixelSurface
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb; // premultiplied 0xAARRGGBB, top row first
};

// Makes a device context drawing into surface until ReleaseSurfaceDC; the surface must outlive it.
HDC CreateSurfaceDC(PixelSurface& surface);
void ReleaseSurfaceDC(HDC dc);

} // namespace platform::window
