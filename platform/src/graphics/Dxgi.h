// The graphics infrastructure objects: the factory and its adapters.
#pragma once
#include "graphics/ComObject.h"
#include "graphics/Control.h"
#include "platform/DXGI.h"

namespace platform::graphics {

// Keeps its own setting, so it does not depend on the factory that made it staying alive.
class Adapter final : public ComObject<IDXGIAdapter1>
{
public:
    static constexpr IID kClassId = {0x67976206, 0x3415, 0x4F57, {0x98, 0xA8, 0x0D, 0xBD, 0xB9, 0x19, 0xAF, 0x95}};

    Adapter(UINT index, AdapterSetting setting) : m_index(index), m_setting(std::move(setting)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<Adapter, IDXGIObject, IDXGIAdapter, IDXGIAdapter1>(this, riid, object);
    }
    HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override;

    UINT Index() const { return m_index; }

private:
    // The place in the factory's list. GetDesc derives the identifier from it, and
    // D3D11CreateDevice records it.
    UINT m_index;
    AdapterSetting m_setting;
};

} // namespace platform::graphics
