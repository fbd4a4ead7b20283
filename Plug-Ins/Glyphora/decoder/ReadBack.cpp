#include "ReadBack.h"

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "SizeMath.h"
#include "dib/CDIBFactory.h"
#include "render/Direct2DContext.h"

namespace {

// Bits per pixel of the buffer for each served format; 0 for the others.
WORD BitsPerPixelFor(DXGI_FORMAT format)
{
    switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
        return 32;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
        return 64;
    case DXGI_FORMAT_A8_UNORM:
        return 8;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        return 32;
    default:
        return 0;
    }
}

// v x 255 truncated, low 8 bits kept: nothing is clamped (1.1 gives 24, -0.01 gives 254).
BYTE FloatChannelToByte(float v)
{
    return static_cast<BYTE>(static_cast<std::uint32_t>(TruncateToInt32(v * 255.0f)) & 0xFFu);
}

void ConvertFloatRow(const float* rgba, BYTE* bgra, std::int32_t width)
{
    for (std::int32_t j = 0; j < width; ++j) {
        const float* p = rgba + 4 * j;
        BYTE* d = bgra + 4 * j;
        d[0] = FloatChannelToByte(p[2]);
        d[1] = FloatChannelToByte(p[1]);
        d[2] = FloatChannelToByte(p[0]);
        d[3] = FloatChannelToByte(p[3]);
    }
}

} // namespace

CDIBPtr ReadBackBitmap(const std::shared_ptr<CDirect2DContext5Wrapper>& context, const ComPtr<ID2D1Bitmap1>& source)
{
    if (!source || !context)
        return {};
    const ComPtr<ID2D1DeviceContext5> deviceContext = context->GetDeviceContext();
    if (!deviceContext)
        return {};

    const D2D1_SIZE_F size = source->GetSize();
    const std::int32_t height = TruncateToInt32(size.height);
    const std::int32_t width = TruncateToInt32(size.width);
    const std::shared_ptr<CDIBFactory> factory = GetDIBFactory();
    const D2D1_PIXEL_FORMAT pixelFormat = source->GetPixelFormat();
    const WORD bitsPerPixel = BitsPerPixelFor(pixelFormat.format);
    if (bitsPerPixel == 0 || !factory)
        return {};

    // Everything is released in reverse declaration order on every path: the functor, the view
    // (ending its reader share), the staging bitmap, the buffer's handle, the factory, the device
    // context. On failure the buffer's handle is its only share, so the buffer goes too.
    CDIBPtr buffer = factory->GetDIB(width, height, bitsPerPixel, 0, nullptr, false);
    if (!buffer)
        return {};
    ComPtr<ID2D1Bitmap1> staging;
    std::optional<DIB_LockedBits> view = buffer.Get()->LockBits(buffer);
    if (!view)
        return {};
    const std::function<BYTE*(int)> rowPointer = view->GetRowFunctor();

    D2D1_BITMAP_PROPERTIES1 stagingProperties{};
    stagingProperties.pixelFormat = pixelFormat;
    stagingProperties.bitmapOptions = D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW;
    if (FAILED(deviceContext->CreateBitmap(D2D1::SizeU(static_cast<UINT32>(width), static_cast<UINT32>(height)),
                                           nullptr, 0, stagingProperties, staging.ReleaseAndGetAddressOf())) ||
        !staging)
        return {};
    const D2D1_POINT_2U origin{0, 0};
    const D2D1_RECT_U whole{0, 0, static_cast<UINT32>(width), static_cast<UINT32>(height)};
    if (FAILED(staging->CopyFromBitmap(&origin, source.Get(), &whole)))
        return {};
    D2D1_MAPPED_RECT mapped{};
    if (FAILED(staging->Map(D2D1_MAP_OPTIONS_READ, &mapped)))
        return {};

    const std::int32_t rows = buffer.Get()->GetHeight();
    const std::int32_t columns = buffer.Get()->GetWidth();
    const BYTE* sourceRow = mapped.bits;
    if (pixelFormat.format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
        // Mapped memory may be slow to read piecewise; each row is taken whole first.
        std::vector<float> scratch(static_cast<std::size_t>(columns) * 4);
        for (std::int32_t r = 0; r < rows; ++r, sourceRow += mapped.pitch) {
            std::memcpy(scratch.data(), sourceRow, scratch.size() * sizeof(float));
            ConvertFloatRow(scratch.data(), rowPointer(r), columns);
        }
    } else {
        const std::size_t rowLength = static_cast<std::size_t>(bitsPerPixel / 8) * static_cast<std::size_t>(columns);
        for (std::int32_t r = 0; r < rows; ++r, sourceRow += mapped.pitch)
            std::memcpy(rowPointer(r), sourceRow, rowLength);
    }
    staging->Unmap();
    return buffer;
}
