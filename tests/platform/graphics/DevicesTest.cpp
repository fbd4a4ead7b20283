// The factories and devices under the test control: adapter rows, creation outcomes, the call
// log, and the interface queries the rendering context relies on.
#include <gtest/gtest.h>

#include "platform/ComPtr.h"
#include "platform/D2D1.h"
#include "platform/D3D11.h"
#include "platform/DXGI.h"
#include "platform/GraphicsControl.h"

namespace {

// Tests here set adapter rows or forced results through the control functions, call the ordinary
// DXGI, D3D11 and D2D entry points, and check the status, the out pointer and the log of calls.
// The control state is shared by the whole process, so the fixture resets it on both sides of each
// test. Log indices and call counts in the tests are therefore absolute and start from zero. Rows
// and forced results must be set before the call they are meant to affect.
class Devices : public ::testing::Test
{
protected:
    void SetUp() override { ResetGraphicsControl(); }
    // Keeps a forced failure or a custom adapter list from reaching whatever test runs next in the
    // same process.
    void TearDown() override { ResetGraphicsControl(); }

    static ComPtr<IDXGIFactory1> DxgiFactory()
    {
        ComPtr<IDXGIFactory1> factory;
        // EXPECT rather than ASSERT, because ASSERT expands to a plain return and cannot be used
        // in a function that returns a value.
        EXPECT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(factory.ReleaseAndGetAddressOf())));
        return factory;
    }
};

TEST_F(Devices, ByDefaultThereIsOneSoftwareAdapter)
{
    const ComPtr<IDXGIFactory1> factory = DxgiFactory();
    ComPtr<IDXGIAdapter1> adapter;
    ASSERT_EQ(S_OK, factory->EnumAdapters1(0, adapter.ReleaseAndGetAddressOf()));
    DXGI_ADAPTER_DESC desc{};
    ASSERT_EQ(S_OK, adapter->GetDesc(&desc));
    // Both sides become strings so that the text is compared, not the addresses of two arrays.
    EXPECT_EQ(std::u16string(u"Glyphora CPU rasteriser (cairo)"), std::u16string(desc.Description));
    EXPECT_EQ(0u, desc.DedicatedVideoMemory);
    // adapter still holds row 0 here. ReleaseAndGetAddressOf lets go of it before the call, so the
    // check below shows that the failing call stored nothing.
    EXPECT_EQ(DXGI_ERROR_NOT_FOUND, factory->EnumAdapters1(1, adapter.ReleaseAndGetAddressOf()));
    EXPECT_FALSE(adapter);
}

TEST_F(Devices, AdapterRowsAreReportedAsSet)
{
    // One row of each kind, so that an index that fails sits between two that work.
    const GraphicsAdapterRow rows[] = {
        {u"Primary", 128, GraphicsAdapterKind::Present},
        {nullptr, 0, GraphicsAdapterKind::Empty},
        {u"Mute", 1, GraphicsAdapterKind::DescFails},
    };
    SetGraphicsAdapters(rows, 3);
    const ComPtr<IDXGIFactory1> factory = DxgiFactory();
    ComPtr<IDXGIAdapter1> adapter;
    DXGI_ADAPTER_DESC desc{};
    ASSERT_EQ(S_OK, factory->EnumAdapters1(0, adapter.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, adapter->GetDesc(&desc));
    EXPECT_EQ(std::u16string(u"Primary"), std::u16string(desc.Description));
    EXPECT_EQ(128u, desc.DedicatedVideoMemory);
    // An empty row still takes up its index: index 1 fails, yet index 2 gives the next adapter,
    // and only index 3 is past the end.
    EXPECT_TRUE(FAILED(factory->EnumAdapters1(1, adapter.ReleaseAndGetAddressOf())));
    EXPECT_FALSE(adapter);
    ASSERT_EQ(S_OK, factory->EnumAdapters1(2, adapter.ReleaseAndGetAddressOf()));
    // This adapter can be enumerated, but asking for its description fails.
    EXPECT_TRUE(FAILED(adapter->GetDesc(&desc)));
    EXPECT_EQ(DXGI_ERROR_NOT_FOUND, factory->EnumAdapters1(3, adapter.ReleaseAndGetAddressOf()));

    // Descriptions longer than the field keep 127 units and the terminator.
    const std::u16string longName(300, u'x');
    const GraphicsAdapterRow longRow[] = {{longName.c_str(), 0, GraphicsAdapterKind::Present}};
    SetGraphicsAdapters(longRow, 1);
    // The factory is a temporary released at the end of this statement, so the adapter is then
    // used after the test has dropped its own reference to the factory.
    ASSERT_EQ(S_OK, DxgiFactory()->EnumAdapters1(0, adapter.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, adapter->GetDesc(&desc));
    // The string is read up to the first terminator, so a size of 127 from a 300-unit name shows
    // both the cut and the terminator in the last of the 128 places.
    EXPECT_EQ(127u, std::u16string(desc.Description).size());
}

TEST_F(Devices, CreationOutcomesFollowTheControlAndEveryDeviceCallIsLogged)
{
    // The result is set per driver type: the hardware call below fails while the WARP call still
    // succeeds.
    SetD3D11CreateDeviceResult(D3D_DRIVER_TYPE_HARDWARE, DXGI_ERROR_UNSUPPORTED);
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_9_1};
    ComPtr<ID3D11Device> device;
    D3D_FEATURE_LEVEL reached{};
    EXPECT_EQ(DXGI_ERROR_UNSUPPORTED,
              D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 2,
                                D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), &reached, nullptr));
    EXPECT_FALSE(device);
    EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                                      device.ReleaseAndGetAddressOf(), &reached, nullptr));
    EXPECT_TRUE(device);
    // The level reached is the first of the requested list.
    EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, reached);

    ASSERT_EQ(2u, GetDeviceCreationCount());
    DeviceCreationRecord first{}, second{};
    ASSERT_TRUE(GetDeviceCreation(0, &first));
    ASSERT_TRUE(GetDeviceCreation(1, &second));
    // Index 2 is past the two logged calls. The fields of second are checked below, so the failed
    // lookup must leave the record as it was.
    EXPECT_FALSE(GetDeviceCreation(2, &second));
    // No adapter was passed, which the log shows as -1.
    EXPECT_EQ(-1, first.adapterIndex);
    EXPECT_EQ(D3D_DRIVER_TYPE_HARDWARE, first.driverType);
    EXPECT_EQ(D3D11_CREATE_DEVICE_BGRA_SUPPORT, first.flags);
    EXPECT_EQ(2u, first.featureLevelCount);
    EXPECT_EQ(D3D_FEATURE_LEVEL_9_1, first.featureLevels[1]);
    // D3D11_SDK_VERSION is 7, and the log keeps it as passed.
    EXPECT_EQ(7u, first.sdkVersion);
    // Calls that fail are logged too, with the status they returned.
    EXPECT_EQ(DXGI_ERROR_UNSUPPORTED, first.result);
    EXPECT_EQ(D3D_DRIVER_TYPE_WARP, second.driverType);
    EXPECT_EQ(S_OK, second.result);

    SetD2D1CreateFactoryResult(E_FAIL);
    SetCreateDXGIFactory1Result(E_OUTOFMEMORY);
    // A non-null marker that is never dereferenced: only a call that clears its out pointer on
    // failure can make the null check below pass.
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_FAIL, D2D1CreateFactory(D2D1_FACTORY_TYPE_MULTI_THREADED, IID_ID2D1Factory6, nullptr, &factory));
    EXPECT_EQ(nullptr, factory);
    EXPECT_EQ(E_OUTOFMEMORY, CreateDXGIFactory1(IID_IDXGIFactory1, &factory));
    // The counters include calls that failed; each entry point was called once in this test.
    EXPECT_EQ(1u, GetD2D1CreateFactoryCount());
    EXPECT_EQ(1u, GetCreateDXGIFactory1Count());
}

TEST_F(Devices, AnAdapterGoesWithTheUnknownDriverTypeAndIsLoggedByIndex)
{
    const GraphicsAdapterRow rows[] = {{u"A", 0, GraphicsAdapterKind::Present}, {u"B", 0, GraphicsAdapterKind::Present}};
    SetGraphicsAdapters(rows, 2);
    ComPtr<IDXGIAdapter1> adapter;
    ASSERT_EQ(S_OK, DxgiFactory()->EnumAdapters1(1, adapter.ReleaseAndGetAddressOf()));
    ComPtr<ID3D11Device> device;
    // Direct3D 11 accepts an explicit adapter only with the unknown driver type, so naming the
    // hardware type as well is refused.
    EXPECT_EQ(E_INVALIDARG, D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                              D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), nullptr, nullptr));
    EXPECT_EQ(S_OK, D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                                      D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), nullptr, nullptr));
    DeviceCreationRecord record{};
    // The refused call took log entry 0, so the successful one is entry 1. Its adapterIndex is 1
    // because the adapter came from row 1, "B".
    ASSERT_TRUE(GetDeviceCreation(1, &record));
    EXPECT_EQ(1, record.adapterIndex);
    EXPECT_EQ(D3D_DRIVER_TYPE_UNKNOWN, record.driverType);
    // The last argument of the creation call was null, so no immediate context was asked for.
    EXPECT_FALSE(record.immediateContextRequested);
}

TEST_F(Devices, TheDeviceIsOneObjectSeenAsBothDevicesAndFeedsThe2DDevice)
{
    ComPtr<ID3D11Device> device;
    ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      device.ReleaseAndGetAddressOf(), nullptr, nullptr));
    ComPtr<ID3D11Device2> device2;
    ASSERT_EQ(S_OK, device->QueryInterface(IID_PPV_ARGS(device2.ReleaseAndGetAddressOf())));
    ComPtr<IDXGIDevice3> dxgi;
    ASSERT_EQ(S_OK, device2->QueryInterface(IID_PPV_ARGS(dxgi.ReleaseAndGetAddressOf())));
    // COM identity is defined through IUnknown: one object must give the same IUnknown pointer
    // from every interface. Comparing device with dxgi directly would prove nothing, as interfaces
    // of one object may have different addresses.
    ComPtr<IUnknown> a, b;
    ASSERT_EQ(S_OK, device->QueryInterface(IID_PPV_ARGS(a.ReleaseAndGetAddressOf())));
    ASSERT_EQ(S_OK, dxgi->QueryInterface(IID_PPV_ARGS(b.ReleaseAndGetAddressOf())));
    EXPECT_EQ(a.Get(), b.Get()) << "one object behind both interfaces";

    // A Direct2D bitmap interface has no place on a Direct3D device, so the query must fail and
    // leave the pointer null.
    ComPtr<ID2D1Bitmap1> notAnInterfaceOfIt;
    EXPECT_EQ(E_NOINTERFACE, device->QueryInterface(IID_PPV_ARGS(notAnInterfaceOfIt.ReleaseAndGetAddressOf())));
    EXPECT_FALSE(notAnInterfaceOfIt);

    ComPtr<ID2D1Factory6> factory;
    ASSERT_EQ(S_OK, D2D1CreateFactory(D2D1_FACTORY_TYPE_MULTI_THREADED, IID_ID2D1Factory6, nullptr,
                                      reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())));
    ComPtr<ID2D1Device5> d2dDevice;
    ASSERT_EQ(S_OK, factory->CreateDevice(dxgi.Get(), d2dDevice.ReleaseAndGetAddressOf()));
    // d2dDevice holds the device just made; it is released before the call, so a null source must
    // leave it empty.
    EXPECT_TRUE(FAILED(factory->CreateDevice(nullptr, d2dDevice.ReleaseAndGetAddressOf())));
    EXPECT_FALSE(d2dDevice);
}

} // namespace
