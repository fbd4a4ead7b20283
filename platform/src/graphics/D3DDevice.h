// The 3-D device: one object seen as ID3D11Device2 and as IDXGIDevice3, as the 2-D device needs.
#pragma once
#include "graphics/ComObject.h"
#include "platform/D3D11.h"

namespace platform::graphics {

// Carries only the driver type and feature level fixed at creation. The 2-D device and the
// immediate context each hold a reference to it.
class D3DDevice final : public ComObject<ID3D11Device2, IDXGIDevice3>
{
public:
    static constexpr IID kClassId = {0xFD3885DF, 0x643C, 0x4BC8, {0x97, 0x1B, 0xCD, 0xEA, 0xEC, 0x10, 0x2E, 0xC5}};

    D3DDevice(D3D_DRIVER_TYPE driverType, D3D_FEATURE_LEVEL featureLevel)
        : m_driverType(driverType), m_featureLevel(featureLevel)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        // The older interfaces are bases of the two implemented ones, so asking for them leads to
        // this same object.
        return QueryFor<D3DDevice, ID3D11Device, ID3D11Device2, IDXGIObject, IDXGIDevice, IDXGIDevice3>(this, riid,
                                                                                                         object);
    }
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return m_featureLevel; }

    D3D_DRIVER_TYPE DriverType() const { return m_driverType; }

private:
    // D3D11CreateDevice stores hardware here when the caller gave an explicit adapter.
    D3D_DRIVER_TYPE m_driverType;
    D3D_FEATURE_LEVEL m_featureLevel;
};

} // namespace platform::graphics
