// The graphics control: the test library's side of the graphics seam, with the state
// GraphicsControl.h sets and reads.
#include "platform/GraphicsControl.h"

#include "graphics/Control.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::graphics {
namespace {

// Settings the tests make, and what the calls leave behind. Each access goes through State() with
// g_mutex held.
struct ControlState
{
    std::vector<AdapterSetting> adapters;
    HRESULT d2dFactoryResult = S_OK;
    HRESULT dxgiFactoryResult = S_OK;
    // A driver type or draw call without an entry succeeds with S_OK.
    std::map<D3D_DRIVER_TYPE, HRESULT> deviceResults;
    std::map<DrawCall, HRESULT> drawResults;
    std::vector<::DeviceCreationRecord> log;
    UINT d2dFactoryCalls = 0;
    UINT dxgiFactoryCalls = 0;
};

// The starting state, also restored by a reset: one software adapter, every result S_OK, an empty
// log and counts of zero.
ControlState Defaults()
{
    ControlState state;
    state.adapters.push_back(SoftwareAdapter());
    return state;
}

// The public records and the seam's are the same plain data, field for field.
static_assert(sizeof(::DeviceCreationRecord) == sizeof(DeviceCreationRecord));
// SetGraphicsAdapters casts between the two enums by value, so their numbers have to agree.
static_assert(static_cast<UINT>(::GraphicsAdapterKind::Present) == static_cast<UINT>(GraphicsAdapterKind::Present) &&
              static_cast<UINT>(::GraphicsAdapterKind::Empty) == static_cast<UINT>(GraphicsAdapterKind::Empty) &&
              static_cast<UINT>(::GraphicsAdapterKind::DescFails) == static_cast<UINT>(GraphicsAdapterKind::DescFails));

::DeviceCreationRecord Public(const DeviceCreationRecord& r)
{
    ::DeviceCreationRecord out{};
    // The two records are separate types, so each field is carried over by hand; a field added to
    // both needs a line here too.
    out.adapterIndex = r.adapterIndex;
    out.driverType = r.driverType;
    out.softwareModuleGiven = r.softwareModuleGiven;
    out.flags = r.flags;
    out.featureLevelCount = r.featureLevelCount;
    std::copy(std::begin(r.featureLevels), std::end(r.featureLevels), std::begin(out.featureLevels));
    out.sdkVersion = r.sdkVersion;
    out.deviceRequested = r.deviceRequested;
    out.featureLevelRequested = r.featureLevelRequested;
    out.immediateContextRequested = r.immediateContextRequested;
    out.result = r.result;
    return out;
}

// Not recursive, and State() doesn't take it: callers lock first, and must not call another
// locking function while holding it.
std::mutex g_mutex;
ControlState& State()
{
    static ControlState state = Defaults();
    return state;
}

} // namespace

std::vector<AdapterSetting> CurrentAdapters()
{
    // The list is returned as a copy, so the caller can walk it unlocked while a test replaces the
    // settings.
    const std::lock_guard lock(g_mutex);
    return State().adapters;
}

HRESULT NextD2D1FactoryResult()
{
    const std::lock_guard lock(g_mutex);
    // Counted whatever the result, so forced failures show up in the count as well. The result is
    // not used up: it stays until it is set again or reset.
    ++State().d2dFactoryCalls;
    return State().d2dFactoryResult;
}

HRESULT NextDXGIFactoryResult()
{
    const std::lock_guard lock(g_mutex);
    ++State().dxgiFactoryCalls;
    return State().dxgiFactoryResult;
}

HRESULT DeviceResultFor(D3D_DRIVER_TYPE driverType)
{
    const std::lock_guard lock(g_mutex);
    const auto found = State().deviceResults.find(driverType);
    // Looks up without inserting, so asking about a driver type leaves the map unchanged.
    return found == State().deviceResults.end() ? S_OK : found->second;
}

HRESULT ForcedDrawResult(DrawCall call)
{
    const std::lock_guard lock(g_mutex);
    const auto found = State().drawResults.find(call);
    return found == State().drawResults.end() ? S_OK : found->second;
}

void RecordDeviceCreation(const DeviceCreationRecord& record)
{
    const std::lock_guard lock(g_mutex);
    // Converted to the public form on the way in, so GetDeviceCreation can hand out entries as
    // they are.
    State().log.push_back(Public(record));
}

} // namespace platform::graphics

using platform::graphics::AdapterSetting;
using platform::graphics::State;
using platform::graphics::g_mutex;
using platform::graphics::Defaults;

// Replaces the whole list. Null rows or a count of 0 leave no adapters at all, not the default
// one.
void SetGraphicsAdapters(const GraphicsAdapterRow* rows, UINT count)
{
    std::vector<AdapterSetting> adapters;
    for (UINT i = 0; rows != nullptr && i < count; ++i) {
        AdapterSetting setting;
        if (rows[i].description != nullptr) {
            setting.description = rows[i].description;
            // The description field holds 127 units and the terminator.
            if (setting.description.size() > 127)
                setting.description.resize(127);
        }
        setting.dedicatedVideoMemory = rows[i].dedicatedVideoMemory;
        // A plain cast with no range check; it relies on the matching values asserted above.
        setting.kind = static_cast<platform::graphics::GraphicsAdapterKind>(rows[i].kind);
        adapters.push_back(std::move(setting));
    }
    // The new list is built before locking, so the lock is held only for the swap.
    const std::lock_guard lock(g_mutex);
    State().adapters = std::move(adapters);
}

void SetD2D1CreateFactoryResult(HRESULT result)
{
    const std::lock_guard lock(g_mutex);
    State().d2dFactoryResult = result;
}

void SetCreateDXGIFactory1Result(HRESULT result)
{
    const std::lock_guard lock(g_mutex);
    State().dxgiFactoryResult = result;
}

void SetD3D11CreateDeviceResult(D3D_DRIVER_TYPE driverType, HRESULT result)
{
    const std::lock_guard lock(g_mutex);
    // Overwrites an earlier result for the same driver type; setting S_OK has the same effect as
    // having no entry.
    State().deviceResults[driverType] = result;
}

void SetDrawCallResult(GraphicsDrawCall call, HRESULT result)
{
    // Checks these two enumerators, as the cast below carries the number across unchanged.
    static_assert(static_cast<UINT>(GraphicsDrawCall::FillRectangle) ==
                      static_cast<UINT>(platform::graphics::DrawCall::FillRectangle) &&
                  static_cast<UINT>(GraphicsDrawCall::DrawSvgDocument) ==
                      static_cast<UINT>(platform::graphics::DrawCall::DrawSvgDocument));
    const std::lock_guard lock(g_mutex);
    State().drawResults[static_cast<platform::graphics::DrawCall>(call)] = result;
}

UINT GetDeviceCreationCount()
{
    const std::lock_guard lock(g_mutex);
    return static_cast<UINT>(State().log.size());
}

BOOL GetDeviceCreation(UINT index, DeviceCreationRecord* record)
{
    const std::lock_guard lock(g_mutex);
    // Index 0 is the oldest creation. The bounds check and the copy share one lock, so the log
    // can't be cleared between them. On FALSE the caller's record is untouched.
    if (record == nullptr || index >= State().log.size())
        return FALSE;
    *record = State().log[index];
    return TRUE;
}

void ClearDeviceCreationLog()
{
    const std::lock_guard lock(g_mutex);
    // Drops the records only; forced results and the factory counts stay.
    State().log.clear();
}

UINT GetD2D1CreateFactoryCount()
{
    const std::lock_guard lock(g_mutex);
    return State().d2dFactoryCalls;
}

UINT GetCreateDXGIFactory1Count()
{
    const std::lock_guard lock(g_mutex);
    return State().dxgiFactoryCalls;
}

void ResetGraphicsControl()
{
    const std::lock_guard lock(g_mutex);
    // Settings, forced results, log and counts all go back together under one lock, so no other
    // call sees a half-reset state.
    State() = Defaults();
}
