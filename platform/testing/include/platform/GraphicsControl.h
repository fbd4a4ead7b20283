// Test control of the graphics services: the adapter list they report, the outcome of each
// creation call and of the drawing calls, and a log of device creations. Process-wide and
// thread-safe. Only in the test library (the shipped library has none); tests set it up and call
// ResetGraphicsControl when done.
//
// Defaults: one adapter, "Glyphora CPU rasteriser (cairo)" with no dedicated memory; every
// creation and every drawing call succeeds; the log is empty.
#pragma once
#include "platform/D3D11.h"
#include "platform/WinTypes.h"

enum class GraphicsAdapterKind : UINT
{
    Present,      // enumerated and described
    Empty,        // EnumAdapters1 fails for this index (E_FAIL) and gives no adapter
    DescFails,    // enumerated, but GetDesc fails (E_FAIL)
};

struct GraphicsAdapterRow
{
    LPCWSTR description; // copied, at most 127 units kept; null is empty text
    SIZE_T dedicatedVideoMemory;
    GraphicsAdapterKind kind;
};

// Replaces the adapter list of factories created from now on (count 0: no adapters).
PLATFORM_API void SetGraphicsAdapters(const GraphicsAdapterRow* rows, UINT count);

// Results of the next creation calls until changed. A failure code makes the call fail with no
// object; S_OK restores success.
PLATFORM_API void SetD2D1CreateFactoryResult(HRESULT result);
PLATFORM_API void SetCreateDXGIFactory1Result(HRESULT result);
PLATFORM_API void SetD3D11CreateDeviceResult(D3D_DRIVER_TYPE driverType, HRESULT result);

// The drawing calls of a device context whose failure a test can force.
enum class GraphicsDrawCall : UINT
{
    FillRectangle,
    DrawSvgDocument,
};

// Every later call of that kind fails with result (kept for EndDraw, as a real failure is) until
// S_OK restores it. For DrawSvgDocument, D2DERR_RECREATE_TARGET stands for a worker lost
// mid-draw (the target is lost too), any other code for a draw the engine reports as failed.
PLATFORM_API void SetDrawCallResult(GraphicsDrawCall call, HRESULT result);

// One D3D11CreateDevice call, as it was made (recorded whatever its outcome).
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

PLATFORM_API UINT GetDeviceCreationCount();
// False when index is out of range.
PLATFORM_API BOOL GetDeviceCreation(UINT index, DeviceCreationRecord* record);
PLATFORM_API void ClearDeviceCreationLog();

// Counts of calls since the last reset, to see which steps ran.
PLATFORM_API UINT GetD2D1CreateFactoryCount();
PLATFORM_API UINT GetCreateDXGIFactory1Count();

// Back to the defaults, log and counts cleared.
PLATFORM_API void ResetGraphicsControl();
