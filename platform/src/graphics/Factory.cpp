// The 2-D factory and D2D1CreateFactory.
#include "graphics/ComObject.h"
#include "graphics/Control.h"
#include "graphics/D3DDevice.h"
#include "graphics/DeviceContext.h"

namespace platform::graphics {
namespace {

class Factory final : public ComObject<ID2D1Factory6>
{
public:
    static constexpr IID kClassId = {0x9626A6E4, 0xBFA4, 0x4CB9, {0xA5, 0x61, 0x9E, 0xB0, 0x1D, 0x25, 0xF9, 0x5E}};

    Factory() = default;

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<Factory, ID2D1Factory, ID2D1Factory6>(this, riid, object);
    }

    HRESULT CreateDevice(IDXGIDevice* dxgiDevice, ID2D1Device5** d2dDevice) override
    {
        if (d2dDevice == nullptr)
            return E_POINTER;
        *d2dDevice = nullptr;
        ComPtr<D3DDevice> d3dDevice = Recognise<D3DDevice>(dxgiDevice);
        if (!d3dDevice)
            return E_INVALIDARG;
        Device* created = new (std::nothrow) Device(ComPtr<IUnknown>(static_cast<ID2D1Factory6*>(this)),
                                                    std::move(d3dDevice));
        if (created == nullptr)
            return E_OUTOFMEMORY;
        *d2dDevice = created;
        return S_OK;
    }

private:
    ~Factory() override = default;
};

} // namespace
} // namespace platform::graphics

using namespace platform::graphics;

HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE factoryType, REFIID riid, const D2D1_FACTORY_OPTIONS* options,
                          void** factory)
{
    if (factory == nullptr)
        return E_POINTER;
    *factory = nullptr;
    if (factoryType != D2D1_FACTORY_TYPE_SINGLE_THREADED && factoryType != D2D1_FACTORY_TYPE_MULTI_THREADED)
        return E_INVALIDARG;
    if (options != nullptr && options->debugLevel > D2D1_DEBUG_LEVEL_INFORMATION)
        return E_INVALIDARG;
    if (const HRESULT outcome = NextD2D1FactoryResult(); FAILED(outcome))
        return outcome;
    // Both types behave alike. Objects share no state except the engine's, which locks itself, so
    // objects on different threads never need the factory-wide lock a multi-threaded factory
    // would add; one object is still used by one thread at a time.
    Factory* created = new (std::nothrow) Factory();
    if (created == nullptr)
        return E_OUTOFMEMORY;
    const ComPtr<Factory> held = ComPtr<Factory>::Attach(created);
    return held->QueryInterface(riid, factory);
}
