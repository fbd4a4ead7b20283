// Reading a drawn bitmap back into an image buffer, for each pixel format the read-back serves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ReadBack.h"
#include "dib/CDIBFactory.h"
#include "render/Direct2DContext.h"

namespace {

// Fills Direct2D bitmaps with known pixels, passes them to ReadBackBitmap and compares the
// returned buffer's header, stride and rows with what went in. Source makes the input on the
// fixture's device context, and Row finds a row in the result. Byte formats must come back
// unchanged, float pixels are converted to 32-bit ones, and sources that cannot be served give an
// empty handle.
class ReadBack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureDIBFactory();
        context = CreateDirect2DContext(d3dDevice, dxgiDevice);
        // A fatal failure here makes the framework skip the test body, so the tests can use the
        // context unchecked.
        ASSERT_TRUE(context);
    }

    // A source bitmap with the given rows (pitch = bytes per row).
    ComPtr<ID2D1Bitmap1> Source(DXGI_FORMAT format, UINT32 width, UINT32 height, const void* data, UINT32 pitch)
    {
        // The zeroed options include no CPU read access, so the bitmap cannot be mapped directly.
        D2D1_BITMAP_PROPERTIES1 properties{};
        properties.pixelFormat = {format, D2D1_ALPHA_MODE_PREMULTIPLIED};
        ComPtr<ID2D1Bitmap1> bitmap;
        EXPECT_EQ(S_OK, context->GetDeviceContext()->CreateBitmap(D2D1::SizeU(width, height), data, pitch, properties,
                                                                   bitmap.ReleaseAndGetAddressOf()));
        return bitmap;
    }

    // Members are destroyed in reverse order, so the context's share is released before these
    // device references.
    ComPtr<ID3D11Device2> d3dDevice;
    ComPtr<IDXGIDevice3> dxgiDevice;
    std::shared_ptr<CDirect2DContext5Wrapper> context;
};

// The pointer is borrowed from the buffer and is good only while a handle keeps that buffer alive.
const BYTE* Row(const CDIBPtr& buffer, int r)
{
    return buffer.Get()->GetBits() + static_cast<std::size_t>(r) * buffer.Get()->GetStride();
}

TEST_F(ReadBack, ByteFormatsAreCopiedRowForRowInTheDevicesOrder)
{
    struct Case
    {
        DXGI_FORMAT format;
        UINT32 width, height, bytesPerPixel;
        WORD bitCount;
        // Strides are multiples of 8 here: 3 x 4 = 12 bytes become 16, 5 x 8 = 40 stay 40, and 7
        // become 8.
        UINT32 stride;
    } const kCases[] = {
        {DXGI_FORMAT_B8G8R8A8_UNORM, 3, 2, 4, 32, 16},
        {DXGI_FORMAT_R16G16B16A16_UNORM, 5, 1, 8, 64, 40},
        {DXGI_FORMAT_A8_UNORM, 7, 1, 1, 8, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const UINT32 rowLength = c.width * c.bytesPerPixel;
        std::vector<BYTE> pixels(rowLength * c.height);
        // Multiplying by 7 gives no repeated value within 256 bytes, so exchanged channels, pixels
        // or rows cannot compare equal.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<BYTE>(i * 7 + 1);
        const CDIBPtr buffer = ReadBackBitmap(context, Source(c.format, c.width, c.height, pixels.data(), rowLength));
        ASSERT_TRUE(buffer);
        EXPECT_EQ(static_cast<std::int32_t>(c.width), buffer.Get()->GetWidth());
        EXPECT_EQ(static_cast<std::int32_t>(c.height), buffer.Get()->GetHeight());
        EXPECT_EQ(c.bitCount, buffer.Get()->GetHeader()->biBitCount);
        EXPECT_EQ(c.stride, buffer.Get()->GetStride());
        // Only the pixel bytes are compared; the padding up to the stride is left out.
        for (UINT32 r = 0; r < c.height; ++r)
            EXPECT_EQ(0, std::memcmp(pixels.data() + r * rowLength, Row(buffer, static_cast<int>(r)), rowLength))
                << "row " << r;
        if (c.bitCount == 8) {
            const auto* table = reinterpret_cast<const RGBQUAD*>(buffer.Get()->GetHeader() + 1);
            EXPECT_EQ(256, buffer.Get()->GetColorCount());
            EXPECT_EQ(128, table[128].rgbGreen) << "gray colour table";
        }
    }
}

TEST_F(ReadBack, FloatPixelsBecomeBytesWithoutClamping)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Red, green, blue, alpha per pixel.
    const float pixels[] = {1.0f, 0.5f, 0.0f, 1.0f, 1.1f, -0.01f, nan, 0.25f};
    const CDIBPtr buffer = ReadBackBitmap(context, Source(DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 1, pixels, 32));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(32, buffer.Get()->GetHeader()->biBitCount);
    const BYTE* row = Row(buffer, 0);
    // In blue, green, red, alpha order, each value is multiplied by 255, truncated, and cut to its
    // low byte. So 0.5 gives 127.5 and then 127, 1.1 gives 280 and wraps to 24, -0.01 gives -2 and
    // wraps to 254, and 0.25 gives 63. NaN converts to INT32_MIN, whose low byte is 0.
    const BYTE expected[] = {0, 127, 255, 255, /* blue NaN */ 0, /* green -0.01 */ 254, /* red 1.1 */ 24, 63};
    EXPECT_EQ(0, std::memcmp(expected, row, sizeof expected));
}

TEST_F(ReadBack, UnservedFormatsAndEmptySourcesGiveNothing)
{
    const BYTE rgba[16] = {};
    // Four bytes per pixel as in the served BGRA format, but with red first: it is refused, not
    // reordered.
    EXPECT_FALSE(ReadBackBitmap(context, Source(DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, rgba, 8)));
    EXPECT_FALSE(ReadBackBitmap(context, ComPtr<ID2D1Bitmap1>()));
    EXPECT_FALSE(ReadBackBitmap(context, Source(DXGI_FORMAT_B8G8R8A8_UNORM, 0, 0, nullptr, 0)))
        << "the factory refuses a zero size";
}

TEST_F(ReadBack, TheReturnedHandleIsTheOnlyShare)
{
    const BYTE bgra[4] = {1, 2, 3, 255};
    CDIBPtr buffer = ReadBackBitmap(context, Source(DXGI_FORMAT_B8G8R8A8_UNORM, 1, 1, bgra, 4));
    ASSERT_TRUE(buffer);
    // A higher count would mean that something besides this handle still holds the buffer, which
    // would then outlive it.
    EXPECT_EQ(1, buffer.GetShareCount());
}

} // namespace
