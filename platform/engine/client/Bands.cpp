#include "client/Bands.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace platform::svg {

std::uint32_t BandCount(std::uint32_t width, std::uint32_t height, unsigned processors, BandSetting setting)
{
    if (!setting.enabled || height == 0)
        return 1;
    if (setting.forced > 0)
        return std::min(setting.forced, height);
    if (std::uint64_t{width} * height < kBandedPixels || width > kMaxBandedSide || height > kMaxBandedSide)
        return 1;
    const std::uint32_t byRows = height / kMinBandRows;
    return std::max<std::uint32_t>(1, std::min({byRows, kMaxBands, static_cast<std::uint32_t>(processors)}));
}

std::vector<Band> SplitRows(std::uint32_t height, std::uint32_t count)
{
    std::vector<Band> bands;
    if (count == 0 || height == 0)
        return bands;
    count = std::min(count, height);
    std::uint32_t first = 0;
    for (std::uint32_t i = 1; i <= count; ++i) {
        const auto end = static_cast<std::uint32_t>(std::uint64_t{height} * i / count);
        bands.push_back({first, end - first});
        first = end;
    }
    return bands;
}

unsigned AvailableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&allowed), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

BandSetting BandsSetting()
{
    // Read at every draw, so a test compares the same document drawn whole and in bands.
    const char* text = std::getenv("GLYPHORA_ENGINE_BANDS");
    if (text == nullptr)
        return {};
    if (std::string_view(text) == "auto")
        return {true, 0};
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 64)
        return {};
    return {true, static_cast<std::uint32_t>(value)};
}

} // namespace platform::svg
