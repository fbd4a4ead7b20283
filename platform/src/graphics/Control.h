// The state behind GraphicsControl.h, as the graphics services read it.
#pragma once
#include <string>
#include <vector>

#include "platform/GraphicsControl.h"

namespace platform::graphics {

struct AdapterSetting
{
    std::u16string description;
    SIZE_T dedicatedVideoMemory = 0;
    GraphicsAdapterKind kind = GraphicsAdapterKind::Present;
};

// A copy of the adapter list now in force.
std::vector<AdapterSetting> CurrentAdapters();

// Each counts the call and gives the outcome set for it.
HRESULT NextD2D1FactoryResult();
HRESULT NextDXGIFactoryResult();
HRESULT DeviceResultFor(D3D_DRIVER_TYPE driverType);

void RecordDeviceCreation(const DeviceCreationRecord& record);

} // namespace platform::graphics
