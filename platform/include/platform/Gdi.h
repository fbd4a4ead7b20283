// GDI objects made by the platform, released with DeleteObject.
#pragma once
#include "platform/WinTypes.h"

// A device-dependent bitmap of width x height pixels. Only one plane is supported; bits, when
// given, hold the initial rows (each padded to an even number of bytes, top row first).
// Null on failure.
PLATFORM_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);

// Deletes any GDI object the platform made. FALSE for null or a handle that is not a live object.
PLATFORM_API BOOL DeleteObject(HGDIOBJ object);

// A brush of one solid colour (0x00BBGGRR), released with DeleteObject. Null on failure.
PLATFORM_API HBRUSH CreateSolidBrush(COLORREF color);
