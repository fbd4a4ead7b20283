// An image's own rendering context: a multi-threaded 2-D factory, a 3-D device on the preferred
// adapter (or on the software rasteriser when no hardware device can be made) and a device
// context that works in pixels. Made anew for every document load; never shared between images.
#pragma once
#include <memory>

#include "platform/ComPtr.h"
#include "platform/D2D1.h"
#include "platform/D3D11.h"
#include "platform/DXGI.h"

// A plain holder of the three references, in this order. Releases the device context first,
// then the 3-D device, then the factory.
class CDirect2DContext5Wrapper
{
public:
    // Takes one count on each.
    CDirect2DContext5Wrapper(ID2D1DeviceContext5* deviceContext, ID2D1Factory6* factory, ID3D11Device2* d3dDevice);
    ~CDirect2DContext5Wrapper();
    CDirect2DContext5Wrapper(const CDirect2DContext5Wrapper&) = delete;
    CDirect2DContext5Wrapper& operator=(const CDirect2DContext5Wrapper&) = delete;

    // Borrowed: the wrapper keeps its counts.
    ID2D1DeviceContext5* GetDeviceContext() const { return m_deviceContext.Get(); }
    ID2D1Factory6* GetFactory() const { return m_factory.Get(); }
    ID3D11Device2* GetD3DDevice() const { return m_d3dDevice.Get(); }

private:
    ComPtr<ID2D1DeviceContext5> m_deviceContext;
    ComPtr<ID2D1Factory6> m_factory;
    ComPtr<ID3D11Device2> m_d3dDevice;
};

// Empty on any failure. On success both slots hold their interfaces; on failure they keep what
// had been stored in them before the failing step (their holder releases them).
std::shared_ptr<CDirect2DContext5Wrapper> CreateDirect2DContext(ComPtr<ID3D11Device2>& d3dDevice,
                                                                ComPtr<IDXGIDevice3>& dxgiDevice);
