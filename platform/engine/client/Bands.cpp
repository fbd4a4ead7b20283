#include "client/Bands.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "common/RootTag.h"
#include "common/SvgNumber.h"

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

namespace {

// A length in absolute units, in pixels; empty for anything else.
std::optional<double> AbsoluteLength(std::string_view text)
{
    std::size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos)
        return std::nullopt;
    const std::optional<double> number = platform::ReadSvgNumber(text, i);
    if (!number || !(*number > 0))
        return std::nullopt;
    std::string_view unit = text.substr(i);
    unit = unit.substr(0, unit.find_first_of(" \t\r\n"));
    if (text.find_first_not_of(" \t\r\n", i + unit.size()) != std::string_view::npos)
        return std::nullopt;
    static constexpr struct
    {
        std::string_view name;
        double pixels;
    } kUnits[] = {{"", 1.0}, {"px", 1.0}, {"in", 96.0}, {"cm", 96.0 / 2.54}, {"mm", 96.0 / 25.4}, {"pt", 96.0 / 72.0}, {"pc", 16.0}};
    for (const auto& u : kUnits)
        if (unit == u.name)
            return *number * u.pixels;
    return std::nullopt;
}

} // namespace

std::optional<DeclaredSize> ReadDeclaredSize(const std::uint8_t* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return std::nullopt;
    const std::optional<platform::RootTag> root =
        platform::FindRootTag(std::string_view(reinterpret_cast<const char*>(bytes), size));
    if (!root)
        return std::nullopt;
    std::optional<double> width, height;
    for (const platform::RootTagAttribute& attribute : root->attributes) {
        if (attribute.name == "width")
            width = AbsoluteLength(attribute.raw);
        else if (attribute.name == "height")
            height = AbsoluteLength(attribute.raw);
    }
    if (!width || !height)
        return std::nullopt;
    return DeclaredSize{*width, *height};
}

std::uint32_t EarlyBandWorkers(std::optional<DeclaredSize> declared, unsigned processors, BandSetting setting)
{
    if (!setting.enabled || setting.forced > 0 || !declared || processors < 2)
        return 0;
    // Whole pixels, as a page at its own size is drawn; past the largest the rules band, none.
    const double limit = static_cast<double>(kMaxBandedSide);
    if (!(declared->width >= 1 && declared->height >= 1 && declared->width <= limit && declared->height <= limit))
        return 0;
    const auto width = static_cast<std::uint32_t>(declared->width);
    const auto height = static_cast<std::uint32_t>(declared->height);
    return BandCount(width, height, processors, setting) - 1;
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
