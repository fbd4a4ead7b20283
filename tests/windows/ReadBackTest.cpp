// The read-back, the 24-bit copy and the packed-DIB export over the real Direct2D: a bitmap filled
// on the device (Direct3D 11 with WARP, Direct2D's own fills), read back by ReadBackBitmap, copied
// to 24 bits and handed out as a packed DIB in a real global block. Wine's Direct2D has no
// ID2D1DeviceContext5; the read-back calls only what ID2D1DeviceContext has (CreateBitmap), so
// the device context and factory of Direct2D 1.1 are given to it under the newer interfaces'
// names, whose own methods nothing here calls.
#include <windows.h>

#include <d2d1_1.h>
#include <d3d11.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ReadBack.h"
#include "dib/CDIBFactory.h"
#include "render/Direct2DContext.h"

namespace {

// One device for all cases: making a device under Wine takes seconds.
class RealDirect2D : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ComPtr<ID3D11Device> device;
        if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                     D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), nullptr, nullptr)))
            return;
        ComPtr<ID3D11Device2> device2;
        ComPtr<IDXGIDevice> dxgi;
        ComPtr<ID2D1Factory1> factory;
        ComPtr<ID2D1Device> d2dDevice;
        if (FAILED(device->QueryInterface(IID_PPV_ARGS(device2.ReleaseAndGetAddressOf()))) ||
            FAILED(device->QueryInterface(IID_PPV_ARGS(dxgi.ReleaseAndGetAddressOf()))) ||
            FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_MULTI_THREADED, __uuidof(ID2D1Factory1), nullptr,
                                     reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()))) ||
            FAILED(factory->CreateDevice(dxgi.Get(), d2dDevice.ReleaseAndGetAddressOf())) ||
            FAILED(d2dDevice->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE,
                                                  s_deviceContext.ReleaseAndGetAddressOf())))
            return;
        s_deviceContext->SetUnitMode(D2D1_UNIT_MODE_PIXELS);
        s_context = std::make_shared<CDirect2DContext5Wrapper>(
            reinterpret_cast<ID2D1DeviceContext5*>(s_deviceContext.Get()),
            reinterpret_cast<ID2D1Factory6*>(factory.Get()), device2.Get());
    }
    static void TearDownTestSuite()
    {
        s_context.reset();
        s_deviceContext.Reset();
    }
    void SetUp() override
    {
        EnsureDIBFactory();
        ASSERT_TRUE(s_context) << "Direct3D 11 (WARP) and Direct2D 1.1 give a device context";
        deviceContext = s_deviceContext;
        context = s_context;
    }

    static inline ComPtr<ID2D1DeviceContext> s_deviceContext;
    static inline std::shared_ptr<CDirect2DContext5Wrapper> s_context;

    // A drawing target of width x height, each row filled with its own opaque colour.
    ComPtr<ID2D1Bitmap1> FilledTarget(UINT32 width, UINT32 height, const std::vector<D2D1_COLOR_F>& rowColors)
    {
        D2D1_BITMAP_PROPERTIES1 properties{};
        properties.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
        properties.bitmapOptions = D2D1_BITMAP_OPTIONS_TARGET;
        ComPtr<ID2D1Bitmap1> target;
        EXPECT_EQ(S_OK, deviceContext->CreateBitmap(D2D1::SizeU(width, height), nullptr, 0, properties,
                                                    target.ReleaseAndGetAddressOf()));
        if (!target)
            return target;
        deviceContext->SetTarget(target.Get());
        deviceContext->BeginDraw();
        for (UINT32 r = 0; r < height; ++r) {
            ComPtr<ID2D1SolidColorBrush> brush;
            EXPECT_EQ(S_OK, deviceContext->CreateSolidColorBrush(rowColors[r % rowColors.size()],
                                                                 brush.ReleaseAndGetAddressOf()));
            deviceContext->FillRectangle(D2D1::RectF(0, static_cast<FLOAT>(r), static_cast<FLOAT>(width),
                                                     static_cast<FLOAT>(r + 1)),
                                         brush.Get());
        }
        EXPECT_EQ(S_OK, deviceContext->EndDraw(nullptr, nullptr));
        deviceContext->SetTarget(nullptr);
        return target;
    }

    ComPtr<ID2D1DeviceContext> deviceContext;
    std::shared_ptr<CDirect2DContext5Wrapper> context;
};

struct SizeCase
{
    const char* name;
    UINT32 width, height;
    UINT32 stride24; // bytes per row of the 24-bit DIB, padded to 4
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ReadBackSizes : public RealDirect2D, public testing::WithParamInterface<SizeCase>
{
};

// Pure channels and a mixed one: 0x33 = 0.2 exactly in bytes.
const std::vector<D2D1_COLOR_F> kRowColors = {
    {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0.2f, 0.4f, 0.6f, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
// Blue, green, red bytes of each.
const BYTE kRowBytes[][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {153, 102, 51}, {0, 0, 0}, {255, 255, 255}};

TEST_P(ReadBackSizes, DeviceRowsLandInOrderInThePackedDib)
{
    const SizeCase& c = GetParam();
    const ComPtr<ID2D1Bitmap1> target = FilledTarget(c.width, c.height, kRowColors);
    ASSERT_TRUE(target);
    const CDIBPtr read = ReadBackBitmap(context, target);
    ASSERT_TRUE(read);
    ASSERT_EQ(static_cast<std::int32_t>(c.width), read.Get()->GetWidth());
    ASSERT_EQ(static_cast<std::int32_t>(c.height), read.Get()->GetHeight());
    const CDIBPtr copy = CopyTo24BitDIB(read, nullptr, nullptr);
    ASSERT_TRUE(copy);
    const HGLOBAL block = copy.Get()->CreatePackedDIB();
    ASSERT_NE(block, nullptr);
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(block));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(40u, header->biSize);
    EXPECT_EQ(static_cast<LONG>(c.width), header->biWidth);
    EXPECT_EQ(static_cast<LONG>(c.height), header->biHeight) << "positive: bottom-up";
    EXPECT_EQ(24, header->biBitCount);
    EXPECT_EQ(static_cast<DWORD>(BI_RGB), header->biCompression);
    EXPECT_EQ(0u, header->biClrUsed);
    EXPECT_GE(GlobalSize(block), 40u + c.stride24 * c.height);
    const auto* rows = reinterpret_cast<const BYTE*>(header + 1);
    // Memory row r holds device row r (the page's flip is the drawing's transform, not the copy's).
    // The filler bytes past 3 x width are left as the allocation had them, so they are not read.
    for (UINT32 r = 0; r < c.height; ++r) {
        const BYTE* row = rows + static_cast<std::size_t>(r) * c.stride24;
        const BYTE* expected = kRowBytes[r % std::size(kRowBytes)];
        for (UINT32 x = 0; x < c.width; ++x)
            ASSERT_EQ(0, std::memcmp(row + 3 * x, expected, 3)) << "row " << r << " column " << x;
    }
    GlobalUnlock(block);
    EXPECT_EQ(nullptr, GlobalFree(block)) << "a fixed block the host frees with GlobalFree";
}
INSTANTIATE_TEST_SUITE_P(Sizes, ReadBackSizes,
                         testing::Values(SizeCase{"FiveByThree", 5, 3, 16}, SizeCase{"OnePixel", 1, 1, 4},
                                         SizeCase{"SixtySevenBySix", 67, 6, 204},
                                         SizeCase{"WiderThanAMappedPitch", 1000, 6, 3000}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RealDirect2D, TheMappedPitchCoversARowAndTheStagingBitmapReadsBack)
{
    // What the read-back relies on of the platform: a CPU-read bitmap maps with a pitch of at
    // least the row, the first row first, in B, G, R, A order.
    const ComPtr<ID2D1Bitmap1> target = FilledTarget(67, 2, kRowColors);
    ASSERT_TRUE(target);
    D2D1_BITMAP_PROPERTIES1 properties{};
    properties.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    properties.bitmapOptions = D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW;
    ComPtr<ID2D1Bitmap1> staging;
    ASSERT_EQ(S_OK, deviceContext->CreateBitmap(D2D1::SizeU(67, 2), nullptr, 0, properties,
                                                staging.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, staging->CopyFromBitmap(nullptr, target.Get(), nullptr));
    D2D1_MAPPED_RECT mapped{};
    ASSERT_EQ(S_OK, staging->Map(D2D1_MAP_OPTIONS_READ, &mapped));
    std::printf("mapped pitch for 67 pixels: %u bytes\n", mapped.pitch);
    EXPECT_GE(mapped.pitch, 67u * 4);
    const BYTE red[4] = {0, 0, 255, 255};
    const BYTE green[4] = {0, 255, 0, 255};
    EXPECT_EQ(0, std::memcmp(mapped.bits, red, 4));
    EXPECT_EQ(0, std::memcmp(mapped.bits + 66 * 4, red, 4));
    EXPECT_EQ(0, std::memcmp(mapped.bits + mapped.pitch, green, 4));
    EXPECT_EQ(S_OK, staging->Unmap());
}

} // namespace
