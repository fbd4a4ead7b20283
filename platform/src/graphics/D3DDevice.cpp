/*
 * Creates the 3-D device and, on request, its immediate context. D3D11CreateDevice clears the
 * outputs, notes the request in a record and calls the internal CreateDevice, which checks the
 * arguments, chooses a feature level and builds a D3DDevice. The result goes into the record,
 * which is then handed to RecordDeviceCreation, so refused requests are recorded too.
 */
#include "graphics/D3DDevice.h"

#include <algorithm>

#include "graphics/Control.h"
#include "graphics/Dxgi.h"

namespace platform::graphics {
namespace {

// Holds a reference to its device, so the device lives on when the caller keeps only the context.
class ImmediateContext final : public ComObject<ID3D11DeviceContext>
{
public:
    static constexpr IID kClassId = {0x629F9270, 0xC24D, 0x4391, {0xA3, 0x20, 0x94, 0x05, 0xF3, 0x83, 0xF8, 0x3C}};

    explicit ImmediateContext(ComPtr<D3DDevice> device) : m_device(std::move(device)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<ImmediateContext, ID3D11DeviceContext>(this, riid, object);
    }

private:
    ComPtr<D3DDevice> m_device;
};

// The levels this rasteriser offers; it can do whatever a 2-D device asks of the 3-D one.
bool Offered(D3D_FEATURE_LEVEL level)
{
    switch (level) {
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2:
    case D3D_FEATURE_LEVEL_9_3:
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1:
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1:
        return true;
    }
    // An unlisted level, such as 12_0, is passed over, and the search goes on to the caller's next
    // choice.
    return false;
}

HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                     const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                     ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** immediateContext)
{
    // An explicit adapter goes with the unknown driver type and only with it.
    if ((adapter != nullptr) != (driverType == D3D_DRIVER_TYPE_UNKNOWN))
        return E_INVALIDARG;
    if (adapter != nullptr && !Recognise<Adapter>(adapter))
        return E_INVALIDARG;
    // A module handle is required with the software driver type and refused with the others.
    if ((driverType == D3D_DRIVER_TYPE_SOFTWARE) != (software != nullptr))
        return E_INVALIDARG;
    if (sdkVersion != D3D11_SDK_VERSION || (featureLevels == nullptr && featureLevelCount != 0))
        return E_INVALIDARG;
    // Comes after the argument checks above, so a bad argument there gives E_INVALIDARG whatever
    // result is set here.
    if (const HRESULT outcome = DeviceResultFor(driverType); FAILED(outcome))
        return outcome;

    // 11_1 is reached only when the caller lists it. The caller's order decides, not the highest
    // level: {12_0, 10_0, 11_0} gives 10_0.
    D3D_FEATURE_LEVEL reached = D3D_FEATURE_LEVEL_11_0;
    if (featureLevels != nullptr && featureLevelCount != 0) {
        const D3D_FEATURE_LEVEL* end = featureLevels + featureLevelCount;
        const D3D_FEATURE_LEVEL* first = std::find_if(featureLevels, end, Offered);
        if (first == end)
            return E_INVALIDARG;
        reached = *first;
    }
    // Written before the early return below, so a caller can ask for the level alone.
    if (featureLevel != nullptr)
        *featureLevel = reached;
    if (device == nullptr && immediateContext == nullptr)
        return S_FALSE; // the arguments were checked; nothing was asked for

    // An explicit adapter counts as hardware, so the device does not report the unknown type.
    ComPtr<D3DDevice> created = ComPtr<D3DDevice>::Attach(
        new D3DDevice(driverType == D3D_DRIVER_TYPE_UNKNOWN ? D3D_DRIVER_TYPE_HARDWARE : driverType, reached));
    // Must come before Detach, which empties created; the context takes its own reference.
    if (immediateContext != nullptr)
        *immediateContext = new ImmediateContext(created);
    if (device != nullptr)
        *device = created.Detach();
    return S_OK;
}

} // namespace
} // namespace platform::graphics

using namespace platform::graphics;

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                          const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                          ID3D11DeviceContext** immediateContext)
{
    if (device != nullptr)
        *device = nullptr;
    if (featureLevel != nullptr)
        *featureLevel = static_cast<D3D_FEATURE_LEVEL>(0);
    if (immediateContext != nullptr)
        *immediateContext = nullptr;

    return Guarded([&] {
        DeviceCreationRecord record{};
        const ComPtr<Adapter> ours = Recognise<Adapter>(adapter);
        // -1 means no adapter was given, -2 one that Recognise did not accept.
        record.adapterIndex = adapter == nullptr ? -1 : ours ? static_cast<INT>(ours->Index()) : -2;
        record.driverType = driverType;
        record.softwareModuleGiven = software != nullptr;
        record.flags = flags;
        record.featureLevelCount = featureLevelCount;
        // The record has limited room: featureLevelCount keeps the caller's full count while
        // surplus levels are dropped. A null list is not read.
        for (UINT i = 0; featureLevels != nullptr && i < featureLevelCount && i < std::size(record.featureLevels); ++i)
            record.featureLevels[i] = featureLevels[i];
        record.sdkVersion = sdkVersion;
        record.deviceRequested = device != nullptr;
        record.featureLevelRequested = featureLevel != nullptr;
        record.immediateContextRequested = immediateContext != nullptr;
        record.result = CreateDevice(adapter, driverType, software, featureLevels, featureLevelCount, sdkVersion,
                                     device, featureLevel, immediateContext);
        RecordDeviceCreation(record);
        return record.result;
    });
}
