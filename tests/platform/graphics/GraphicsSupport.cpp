/*
 * Builds the Direct2D objects that the graphics tests draw with and brings the drawn pixels back
 * into ordinary memory. A test makes a context first and passes it to the other Direct2D helpers.
 * The usual path is a target from MakeTarget, a Clear that fills it and leaves it set on the
 * context, the test's own drawing, and then ReadPixels, which goes through CopyToStaging. Some
 * helpers report failure by a null or empty result, while MakeTarget, Clear and Gzip record a
 * gtest failure.
 */
#include "GraphicsSupport.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/D3D11.h"
#include "platform/MemStream.h"

namespace graphics_test {

// Each step needs the object made before it, so the first failure ends the chain with a null
// pointer. Callers must test the result before using it.
ComPtr<ID2D1DeviceContext5> MakeDeviceContext()
{
    ComPtr<ID2D1Factory6> factory;
    const D2D1_FACTORY_OPTIONS options{D2D1_DEBUG_LEVEL_NONE};
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_MULTI_THREADED, IID_ID2D1Factory6, &options,
                                 reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()))))
        return {};
    ComPtr<ID3D11Device> device;
    // Direct2D can share a Direct3D device only if it was created with BGRA support. Only the
    // hardware driver is tried, so without one the result is null.
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr,
                                 0, D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), nullptr, nullptr)))
        return {};
    // Direct2D takes the 3-D device through its DXGI interface, so the same device is queried for
    // it.
    ComPtr<IDXGIDevice3> dxgiDevice;
    if (FAILED(device->QueryInterface(IID_PPV_ARGS(dxgiDevice.ReleaseAndGetAddressOf()))))
        return {};
    ComPtr<ID2D1Device5> d2dDevice;
    if (FAILED(factory->CreateDevice(dxgiDevice.Get(), d2dDevice.ReleaseAndGetAddressOf())))
        return {};
    ComPtr<ID2D1DeviceContext5> context;
    if (FAILED(d2dDevice->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, context.ReleaseAndGetAddressOf())))
        return {};
    // In pixel units, coordinates taken from GetPixelSize cover a bitmap exactly, whatever its
    // DPI.
    context->SetUnitMode(D2D1_UNIT_MODE_PIXELS);
    return context;
}

ComPtr<ID2D1SvgDocument> LoadDocument(ID2D1DeviceContext5* context, std::string_view bytes, D2D1_SIZE_F viewport,
                                      HRESULT* hr)
{
    // SHCreateMemStream returns a reference the caller owns. Attach takes it over without adding
    // another, so the stream is released once. The length is passed on its own, so the bytes may
    // contain zeros, as gzip and UTF-16 documents do.
    const ComPtr<IStream> stream = ComPtr<IStream>::Attach(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    ComPtr<ID2D1SvgDocument> document;
    const HRESULT result = context->CreateSvgDocument(stream.Get(), viewport, document.ReleaseAndGetAddressOf());
    // The status is stored on success and on failure, so a test can check which of the two it got.
    // Callers that pass no hr test the returned pointer.
    if (hr != nullptr)
        *hr = result;
    return document;
}

// No initial pixels are given, so the content is undefined until Clear or a drawing fills it. A
// failed creation is recorded, but the null target is still returned.
ComPtr<ID2D1Bitmap1> MakeTarget(ID2D1DeviceContext5* context, UINT32 width, UINT32 height)
{
    D2D1_BITMAP_PROPERTIES1 properties{};
    properties.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    properties.bitmapOptions = D2D1_BITMAP_OPTIONS_TARGET;
    ComPtr<ID2D1Bitmap1> target;
    EXPECT_EQ(S_OK, context->CreateBitmap({width, height}, nullptr, 0, properties, target.ReleaseAndGetAddressOf()));
    return target;
}

ComPtr<ID2D1Bitmap1> CopyToStaging(ID2D1DeviceContext5* context, ID2D1Bitmap1* source)
{
    D2D1_BITMAP_PROPERTIES1 properties{};
    properties.pixelFormat = source->GetPixelFormat();
    // Direct2D accepts CPU_READ only together with CANNOT_DRAW, which is why a target can't be
    // mapped itself and needs this copy.
    properties.bitmapOptions = D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW;
    ComPtr<ID2D1Bitmap1> staging;
    const D2D1_SIZE_U size = source->GetPixelSize();
    if (FAILED(context->CreateBitmap(size, nullptr, 0, properties, staging.ReleaseAndGetAddressOf())))
        return {};
    const D2D1_POINT_2U origin{0, 0};
    const D2D1_RECT_U whole{0, 0, size.width, size.height};
    if (FAILED(staging->CopyFromBitmap(&origin, source, &whole)))
        return {};
    return staging;
}

std::vector<std::uint32_t> ReadPixels(ID2D1DeviceContext5* context, ID2D1Bitmap1* bitmap)
{
    // The source stays as it is; only the staging copy is mapped.
    const ComPtr<ID2D1Bitmap1> staging = CopyToStaging(context, bitmap);
    if (!staging)
        return {};
    D2D1_MAPPED_RECT mapped{};
    if (FAILED(staging->Map(D2D1_MAP_OPTIONS_READ, &mapped)))
        return {};
    const D2D1_SIZE_U size = bitmap->GetPixelSize();
    // Widening one factor first makes the product a size_t, so it can't wrap at 32 bits.
    std::vector<std::uint32_t> pixels(std::size_t{size.width} * size.height);
    // Rows are copied one at a time because the mapped pitch may be larger than the row. For a
    // width of 8 a row is 32 bytes; with a pitch of 64, row 1 starts at byte 64 of the mapping but
    // at pixel 8 of the result. On a little-endian machine the bytes 00 00 FF FF (B, G, R, A) read
    // as 0xFFFF0000, opaque red.
    for (UINT32 y = 0; y < size.height; ++y)
        std::memcpy(pixels.data() + std::size_t{y} * size.width, mapped.bits + std::size_t{y} * mapped.pitch,
                    std::size_t{size.width} * 4);
    staging->Unmap();
    return pixels;
}

// Each channel is shifted down, masked and divided by 255, so 0xFF8000 gives red 1, green 128/255
// (about 0.502) and blue 0.
D2D1_COLOR_F Opaque(std::uint32_t rgb)
{
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f};
}

// ASSERT_EQ needs a void function and only leaves this one, so the caller goes on after a failure
// here.
void Clear(ID2D1DeviceContext5* context, ID2D1Bitmap1* target, std::uint32_t rgb)
{
    ComPtr<ID2D1SolidColorBrush> brush;
    ASSERT_EQ(S_OK, context->CreateSolidColorBrush(Opaque(rgb), nullptr, brush.ReleaseAndGetAddressOf()));
    const D2D1_SIZE_U size = target->GetPixelSize();
    // The target stays set after the call. Callers draw into it without setting it again.
    context->SetTarget(target);
    context->BeginDraw();
    context->SetTransform(D2D1::IdentityMatrix());
    context->FillRectangle(D2D1::RectF(0, 0, static_cast<float>(size.width), static_cast<float>(size.height)),
                           brush.Get());
    ASSERT_EQ(S_OK, context->EndDraw(nullptr, nullptr));
}

std::string Gzip(const std::string& text)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    EXPECT_EQ(Z_OK, deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY));
    // deflateBound is the upper limit for this stream's settings, so it must follow deflateInit2.
    // With that much room a single deflate call with Z_FINISH reaches the end of the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    // Cuts off the unused rest of the buffer; trailing zeros would not belong to the gzip member.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace graphics_test
