// The shipped library's graphics: the CPU rasteriser as the one adapter, every creation as it
// comes out, every drawing call as it comes, nothing recorded.
#include "graphics/Control.h"

namespace platform::graphics {

std::vector<AdapterSetting> CurrentAdapters() { return {SoftwareAdapter()}; }

HRESULT NextD2D1FactoryResult() { return S_OK; }

HRESULT NextDXGIFactoryResult() { return S_OK; }

HRESULT DeviceResultFor(D3D_DRIVER_TYPE) { return S_OK; }

void RecordDeviceCreation(const DeviceCreationRecord&) {}

HRESULT ForcedDrawResult(DrawCall) { return S_OK; }

} // namespace platform::graphics
