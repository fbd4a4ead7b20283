// Which graphics adapter a rendering context's 3-D device is made on.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/DXGI.h"
#include "platform/WideText.h"

// What the choice looks at in one adapter's description.
struct AdapterSummary
{
    WideString description;
    SIZE_T dedicatedVideoMemory = 0;
};

// The rule over the list in enumeration order (an entry is empty when the adapter is missing or
// cannot be described): entry 0, the primary adapter, only sets the bar. A later entry whose
// description holds "amd", "ati" or "nvidia" (letters A to Z compared in lower case, plain
// substring search) and whose dedicated memory exceeds the bar becomes the choice and the new bar.
// Empty when nothing beats the primary adapter, or entry 0 is empty.
std::optional<std::size_t> ChooseAdapterIndex(const std::vector<std::optional<AdapterSummary>>& adapters);

// Every adapter the platform enumerates, in its order; an entry may be empty. Empty when the
// graphics infrastructure factory cannot be made.
std::vector<ComPtr<IDXGIAdapter1>> EnumerateAdapters();

// The adapter of ChooseAdapterIndex, with its own count; none means the platform's default.
ComPtr<IDXGIAdapter1> ChoosePreferredAdapter();
