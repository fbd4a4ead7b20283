// The seam of the graphics services (ControlSeam.cpp in the shipped library; the test library's
// control replaces it): the adapters a factory reports, the outcome of each creation call, and
// what each device creation was asked.
#pragma once
#include <string>
#include <vector>

#include "platform/D3D11.h"
#include "platform/WinTypes.h"

namespace platform::graphics {

enum class GraphicsAdapterKind : UINT
{
    Present,   // enumerated and described
    Empty,     // EnumAdapters1 fails for this index (E_FAIL) and gives no adapter
    DescFails, // enumerated, but GetDesc fails (E_FAIL)
};

struct AdapterSetting
{
    std::u16string description;
    SIZE_T dedicatedVideoMemory = 0;
    GraphicsAdapterKind kind = GraphicsAdapterKind::Present;
};

// One D3D11CreateDevice call, as it was made.
struct DeviceCreationRecord
{
    INT adapterIndex; // the adapter's enumeration index; -1 for none, -2 for a foreign object
    D3D_DRIVER_TYPE driverType;
    BOOL softwareModuleGiven;
    UINT flags;
    UINT featureLevelCount;
    D3D_FEATURE_LEVEL featureLevels[8]; // the first eight given
    UINT sdkVersion;
    BOOL deviceRequested;
    BOOL featureLevelRequested;
    BOOL immediateContextRequested;
    HRESULT result;
};

// The one adapter the shipped library reports: the CPU rasteriser, with no memory of its own.
inline AdapterSetting SoftwareAdapter()
{
    return {u"Glyphora CPU rasteriser (cairo)", 0, GraphicsAdapterKind::Present};
}

// A copy of the adapter list now in force.
std::vector<AdapterSetting> CurrentAdapters();

// Each gives the outcome of the call it is made for (and may count it).
HRESULT NextD2D1FactoryResult();
HRESULT NextDXGIFactoryResult();
HRESULT DeviceResultFor(D3D_DRIVER_TYPE driverType);

// Told of each device creation, whatever its outcome.
void RecordDeviceCreation(const DeviceCreationRecord& record);

// The drawing calls whose failure can be forced.
enum class DrawCall : UINT
{
    FillRectangle,
    DrawSvgDocument,
};

// S_OK: the call draws as it comes; a failure code: it fails so (D2DERR_RECREATE_TARGET for a
// document draw: as when its worker is lost mid-draw).
HRESULT ForcedDrawResult(DrawCall call);

} // namespace platform::graphics
