// Helpers for tests of the graphics services: a device context made the way the plug-in makes
// one, documents from text, targets and a read-back of their pixels.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/D2D1.h"

namespace graphics_test {

// Factory, 3-D device, 2-D device and device context in pixel units; null on any failure.
ComPtr<ID2D1DeviceContext5> MakeDeviceContext();

// A document from the bytes through a memory stream; hr receives the creation status.
ComPtr<ID2D1SvgDocument> LoadDocument(ID2D1DeviceContext5* context, std::string_view bytes,
                                      D2D1_SIZE_F viewport = {2000.0f, 2000.0f}, HRESULT* hr = nullptr);

ComPtr<ID2D1Bitmap1> MakeTarget(ID2D1DeviceContext5* context, UINT32 width, UINT32 height);

// A staging bitmap of the source's format, filled with CopyFromBitmap of all of it.
ComPtr<ID2D1Bitmap1> CopyToStaging(ID2D1DeviceContext5* context, ID2D1Bitmap1* source);

// Every pixel of a premultiplied BGRA bitmap as 0xAARRGGBB, rows top to bottom as in memory.
std::vector<std::uint32_t> ReadPixels(ID2D1DeviceContext5* context, ID2D1Bitmap1* bitmap);

// An opaque colour as D2D1_COLOR_F, from 0xRRGGBB.
D2D1_COLOR_F Opaque(std::uint32_t rgb);

// The text as a gzip stream (one member).
std::string Gzip(const std::string& text);

// Fills the whole target with an opaque colour under the identity transform.
void Clear(ID2D1DeviceContext5* context, ID2D1Bitmap1* target, std::uint32_t rgb);

} // namespace graphics_test
