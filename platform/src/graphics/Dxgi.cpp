/*
 * Lists the graphics adapters and describes them. CreateDXGIFactory1 makes a factory holding a
 * copy of the adapter settings, and EnumAdapters1 makes a new Adapter from one of them on each
 * successful call.
 */
#include "graphics/Dxgi.h"

#include <algorithm>
#include <vector>

namespace platform::graphics {

HRESULT Adapter::GetDesc(DXGI_ADAPTER_DESC* desc)
{
    if (desc == nullptr)
        return E_INVALIDARG;
    if (m_setting.kind == GraphicsAdapterKind::DescFails)
        return E_FAIL;
    *desc = {};
    // One place is left for the terminating zero, which the clearing above supplies: with 128
    // places, a 200-character name is cut to 127.
    const std::size_t length = std::min<std::size_t>(m_setting.description.size(), std::size(desc->Description) - 1);
    std::copy_n(m_setting.description.data(), length, desc->Description);
    desc->DedicatedVideoMemory = m_setting.dedicatedVideoMemory;
    // One more than the index, so the first adapter's identifier is not zero.
    desc->AdapterLuid.LowPart = m_index + 1;
    return S_OK;
}

namespace {

class DxgiFactory final : public ComObject<IDXGIFactory1>
{
public:
    static constexpr IID kClassId = {0xF1447FF3, 0x612C, 0x4C6F, {0x97, 0x08, 0xEC, 0xA8, 0x39, 0x21, 0x2D, 0xA4}};

    // The adapter list is the one in force when the factory is made, as a real factory
    // keeps the adapters it found.
    DxgiFactory() : m_adapters(CurrentAdapters()) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<DxgiFactory, IDXGIObject, IDXGIFactory, IDXGIFactory1>(this, riid, object);
    }

    HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override
    {
        if (adapter == nullptr)
            return E_INVALIDARG;
        *adapter = nullptr;
        // Ends the usual counting loop: with two adapters, index 2 gives this.
        if (index >= m_adapters.size())
            return DXGI_ERROR_NOT_FOUND;
        // Fails for this index only; later ones can still be asked for.
        if (m_adapters[index].kind == GraphicsAdapterKind::Empty)
            return E_FAIL;
        *adapter = new Adapter(index, m_adapters[index]);
        return S_OK;
    }

private:
    std::vector<AdapterSetting> m_adapters;
};

} // namespace
} // namespace platform::graphics

using namespace platform::graphics;

HRESULT CreateDXGIFactory1(REFIID riid, void** factory)
{
    if (factory == nullptr)
        return E_POINTER;
    *factory = nullptr;
    if (const HRESULT outcome = NextDXGIFactoryResult(); FAILED(outcome))
        return outcome;
    // Held so that the factory is released if it does not offer riid.
    const ComPtr<DxgiFactory> created = ComPtr<DxgiFactory>::Attach(new DxgiFactory());
    return created->QueryInterface(riid, factory);
}
