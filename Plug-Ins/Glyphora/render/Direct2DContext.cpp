#include "render/Direct2DContext.h"

#include <array>
#include <new>

#include "platform/DebugOutput.h"
#include "render/AdapterChoice.h"

namespace {

constexpr std::array<D3D_FEATURE_LEVEL, 7> kFeatureLevels = {
    D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1,
};

constexpr WCHAR kWarpNotice[] = TEXT("QuelbrinTest ********     USING WARP FOR DIRECT2D     ************");
constexpr WCHAR kNoSvgNotice[] =
    TEXT("Glyphora: Direct2D offers no ID2D1Factory6, so SVG documents cannot be drawn ")
    TEXT("(Windows 10 1703 or later is needed)\n");

HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, ComPtr<ID3D11Device>& device)
{
    D3D_FEATURE_LEVEL reached{}; // not used afterwards
    return D3D11CreateDevice(adapter, driverType, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, kFeatureLevels.data(),
                             static_cast<UINT>(kFeatureLevels.size()), D3D11_SDK_VERSION,
                             device.ReleaseAndGetAddressOf(), &reached, nullptr);
}

} // namespace

CDirect2DContext5Wrapper::CDirect2DContext5Wrapper(ID2D1DeviceContext5* deviceContext, ID2D1Factory6* factory,
                                                   ID3D11Device2* d3dDevice)
    : m_deviceContext(deviceContext), m_factory(factory), m_d3dDevice(d3dDevice)
{
}

CDirect2DContext5Wrapper::~CDirect2DContext5Wrapper()
{
    // Not the reverse of the declaration order: the 3-D device goes before the factory.
    m_deviceContext.Reset();
    m_d3dDevice.Reset();
    m_factory.Reset();
}

std::shared_ptr<CDirect2DContext5Wrapper> CreateDirect2DContext(ComPtr<ID3D11Device2>& d3dDevice,
                                                                ComPtr<IDXGIDevice3>& dxgiDevice)
{
    // Every local reference here is released on return, on every path; what survives is held
    // by the wrapper and by the caller's two slots.
    const D2D1_FACTORY_OPTIONS options{D2D1_DEBUG_LEVEL_NONE};
    ComPtr<ID2D1Factory6> factory;
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_MULTI_THREADED, InterfaceIdOf<ID2D1Factory6>(), &options,
                                 reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())))) {
        // Without it there is no SVG document model (Windows before 10 1703, or a re-implementation
        // of Direct2D): every open fails, so the reason goes to the debugger.
        OutputDebugStringW(kNoSvgNotice);
        return {};
    }

    ComPtr<ID3D11Device> device;
    {
        const ComPtr<IDXGIAdapter1> adapter = ChoosePreferredAdapter();
        const D3D_DRIVER_TYPE driverType = adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE;
        const HRESULT hr = CreateDevice(adapter.Get(), driverType, device);
        if (FAILED(hr)) {
            // Only a missing hardware device sends the work to the software rasteriser, once.
            if (hr != DXGI_ERROR_UNSUPPORTED)
                return {};
            device.Reset();
            if (FAILED(CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, device)))
                return {};
            OutputDebugStringW(kWarpNotice);
        }
    }

    if (FAILED(device->QueryInterface(IID_PPV_ARGS(d3dDevice.ReleaseAndGetAddressOf()))))
        return {};
    if (FAILED(d3dDevice->QueryInterface(IID_PPV_ARGS(dxgiDevice.ReleaseAndGetAddressOf()))))
        return {};
    ComPtr<ID2D1Device5> d2dDevice;
    if (FAILED(factory->CreateDevice(dxgiDevice.Get(), d2dDevice.ReleaseAndGetAddressOf())))
        return {};
    ComPtr<ID2D1DeviceContext5> deviceContext;
    if (FAILED(d2dDevice->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE,
                                              deviceContext.ReleaseAndGetAddressOf())))
        return {};
    deviceContext->SetUnitMode(D2D1_UNIT_MODE_PIXELS);
    try {
        return std::make_shared<CDirect2DContext5Wrapper>(deviceContext.Get(), factory.Get(), d3dDevice.Get());
    } catch (const std::bad_alloc&) {
        return {}; // creation reports failure by an empty handle, never by throwing
    }
}
