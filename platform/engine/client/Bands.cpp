#include "client/Bands.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "common/RootTag.h"
#include "common/SvgNumber.h"

namespace platform::svg {

bool MayBeBanded(std::uint32_t width, std::uint32_t height, BandSetting setting)
{
    if (!setting.enabled || height == 0)
        return false;
    if (setting.forced > 0)
        return true;
    return std::uint64_t{width} * height >= kBandedPixels && width <= kMaxBandedSide && height <= kMaxBandedSide &&
           height / kMinBandRows > 1;
}

std::uint32_t BandCount(std::uint32_t width, std::uint32_t height, unsigned processors, BandSetting setting)
{
    if (!MayBeBanded(width, height, setting))
        return 1;
    if (setting.forced > 0)
        return std::min(setting.forced, height);
    const std::uint32_t byRows = height / kMinBandRows;
    return std::max<std::uint32_t>(1, std::min({byRows, kMaxBands, static_cast<std::uint32_t>(processors)}));
}

namespace {

// What the rasteriser takes, measured over the benchmark corpus on one processor (whole draws at
// the box against each document's profile; within a factor of two for all but gradient-heavy
// pages): per pixel painted, per path point, per pixel of the target composited and cleared, per
// byte of raster image decoded.
constexpr double kMsPerPaintedPixel = 5e-6;
constexpr double kMsPerPoint = 2.5e-4;
constexpr double kMsPerTargetPixel = 2e-6;
constexpr double kMsPerImageByte = 2e-5;
constexpr double kMsPerFilteredPixel = 2.5e-5; // of a filter region, per filter
// A band worker started at the draw: its fork and the document sent to it, one after another,
// before all of them parse at once, each about twice as slow as the document's worker alone (they
// share the memory's bandwidth, and a fresh worker's first draw is slower than a warm one's).
constexpr double kMsPerStartedWorker = 3.0;
constexpr double kParseAtDrawFactor = 2.0;
// Each band's own fixed share: its request, its mapping of the target, its reply.
constexpr double kMsPerBand = 1.0;
// Bands are chosen only when the estimate says they save at least this share of the whole
// draw: the estimate is rough, and a wrong choice must not make a page slower.
constexpr double kRequiredSaving = 0.25;

} // namespace

double PageCost::Total() const
{
    double total = serial;
    for (const double row : rows)
        total += row;
    return total;
}

PageCost EstimateCost(const ipc::BandProfile& profile, std::uint32_t width, std::uint32_t height,
                      const Transform& transform, double viewportWidth, double viewportHeight)
{
    PageCost cost;
    cost.rows.assign(height, kMsPerTargetPixel * width);
    cost.serial = kMsPerImageByte * profile.imageBytes;
    if (!(profile.width > 0 && profile.height > 0 && viewportWidth > 0 && viewportHeight > 0))
        return cost;
    // The page fitted into the viewport, centred (the usual placement), then mapped by the
    // transform: where its rows land, and how much larger its pixels are.
    const double fit = std::min(viewportWidth / profile.width, viewportHeight / profile.height);
    const double top = (viewportHeight - profile.height * fit) / 2;
    const double determinant = std::abs(transform.xx * transform.yy - transform.xy * transform.yx);
    const double areaScale = fit * fit * determinant;
    cost.serial += kMsPerPaintedPixel * profile.serialArea * areaScale + kMsPerPoint * profile.serialPoints +
                   kMsPerFilteredPixel * profile.filterArea * areaScale;
    // Rotated or skewed, rows do not map to rows: the work is spread over the page's rows.
    const bool upright = transform.yx == 0 && transform.xy == 0 && transform.yy != 0;
    // Bands are rows of the upright picture: one stored bottom-up is drawn upright, then mirrored.
    const bool mirrored = upright && transform.yy < 0;
    const double yy = mirrored ? -transform.yy : transform.yy;
    const double y0 = mirrored ? height - transform.y0 : transform.y0;
    const double slice = profile.height / static_cast<double>(ipc::kProfileBins);
    for (std::size_t bin = 0; bin < ipc::kProfileBins; ++bin) {
        const double work = kMsPerPaintedPixel * profile.area[bin] * areaScale + kMsPerPoint * profile.points[bin];
        if (!(work > 0))
            continue;
        double first = 0, last = height;
        if (upright) {
            const double a = yy * (top + fit * slice * static_cast<double>(bin)) + y0;
            const double b = yy * (top + fit * slice * static_cast<double>(bin + 1)) + y0;
            first = std::clamp(std::min(a, b), 0.0, static_cast<double>(height));
            last = std::clamp(std::max(a, b), 0.0, static_cast<double>(height));
        }
        if (!(last - first >= 1)) {
            // Thinner than a row, or off the target: at the nearest row.
            const auto row = static_cast<std::size_t>(std::min(first, static_cast<double>(height - 1)));
            if (height > 0)
                cost.rows[row] += work;
            continue;
        }
        const auto from = static_cast<std::size_t>(first);
        const auto to = std::min(static_cast<std::size_t>(std::ceil(last)), static_cast<std::size_t>(height));
        const double perRow = work / static_cast<double>(to - from);
        for (std::size_t row = from; row < to; ++row)
            cost.rows[row] += perRow;
    }
    return cost;
}

std::vector<Band> SplitByCost(const std::vector<double>& rows, std::uint32_t count, std::uint32_t minRows,
                              double headStart)
{
    const auto height = static_cast<std::uint32_t>(rows.size());
    minRows = std::max<std::uint32_t>(minRows, 1);
    count = std::min(count, height / minRows);
    if (count <= 1)
        return height > 0 ? std::vector<Band>{Band{0, height}} : std::vector<Band>{};
    double total = 0;
    for (const double row : rows)
        total += row;
    // The first band's share: as much more than the others' as they start later, so that all
    // end together.
    const double firstShare =
        std::min(total, (total + headStart * static_cast<double>(count - 1)) / static_cast<double>(count));
    std::vector<Band> bands;
    std::uint32_t first = 0;
    double before = 0; // the cost of the rows above first
    for (std::uint32_t i = 1; i < count; ++i) {
        // The first row past this band's share of the cost, leaving the bands after it their
        // thinnest.
        const double goal = firstShare + (total - firstShare) * (i - 1) / (count - 1);
        const std::uint32_t latest = height - (count - i) * minRows;
        std::uint32_t end = first + minRows;
        double upTo = before;
        for (std::uint32_t row = first; row < end; ++row)
            upTo += rows[row];
        while (end < latest && upTo + rows[end] / 2 < goal)
            upTo += rows[end++];
        bands.push_back({first, end - first});
        first = end;
        before = upTo;
    }
    bands.push_back({first, height - first});
    return bands;
}

std::vector<Band> PlanBands(const PageCost& cost, std::uint32_t maxBands, BandStart start, BandSetting setting)
{
    const auto height = static_cast<std::uint32_t>(cost.rows.size());
    const std::vector<Band> whole{Band{0, height}};
    if (maxBands <= 1 || height == 0)
        return whole;
    if (setting.forced > 0)
        return SplitByCost(cost.rows, maxBands, 1);
    const double wholeMs = cost.Total();
    double bestMs = wholeMs * (1 - kRequiredSaving);
    std::vector<Band> best = whole;
    for (std::uint32_t count = 2; count <= maxBands; ++count) {
        // Workers still to start are forked one after another, then parse side by side, while the
        // document's own worker draws the first band.
        const std::size_t missing = count - 1 > start.ready ? count - 1 - start.ready : 0;
        const double startMs =
            missing > 0 ? kMsPerStartedWorker * static_cast<double>(missing) + kParseAtDrawFactor * start.parseMs : 0;
        std::vector<Band> bands = SplitByCost(cost.rows, count, kMinBandRows, startMs);
        if (bands.size() < count)
            break;
        double slowest = 0;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            double ms = i == 0 ? 0 : startMs;
            for (std::uint32_t row = bands[i].firstRow; row < bands[i].firstRow + bands[i].rowCount; ++row)
                ms += cost.rows[row];
            slowest = std::max(slowest, ms);
        }
        const double ms = cost.serial + slowest + kMsPerBand * count;
        if (ms < bestMs) {
            bestMs = ms;
            best = std::move(bands);
        }
    }
    return best;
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

namespace {

struct PagePixels
{
    std::uint32_t width = 0, height = 0;
};

// Whole pixels, as a page at its own size is drawn; none past the largest side the rules band.
std::optional<PagePixels> DeclaredPixels(DeclaredSize declared)
{
    const double limit = static_cast<double>(kMaxBandedSide);
    if (!(declared.width >= 1 && declared.height >= 1 && declared.width <= limit && declared.height <= limit))
        return std::nullopt;
    return PagePixels{static_cast<std::uint32_t>(declared.width), static_cast<std::uint32_t>(declared.height)};
}

} // namespace

bool DeclaresBandedPage(std::optional<DeclaredSize> declared, BandSetting setting)
{
    const std::optional<PagePixels> page = declared ? DeclaredPixels(*declared) : std::nullopt;
    return page && MayBeBanded(page->width, page->height, setting);
}

std::uint32_t EarlyBandWorkers(std::optional<DeclaredSize> declared, unsigned processors, BandSetting setting)
{
    if (!setting.enabled || setting.forced > 0 || !declared || processors < 2)
        return 0;
    const std::optional<PagePixels> page = DeclaredPixels(*declared);
    return page ? BandCount(page->width, page->height, processors, setting) - 1 : 0;
}

bool BandsPayAtOwnSize(const ipc::BandProfile& profile, DeclaredSize declared, unsigned processors,
                       BandSetting setting, std::size_t ready)
{
    const std::optional<PagePixels> page = DeclaredPixels(declared);
    if (!page)
        return false;
    const std::uint32_t width = page->width;
    const std::uint32_t height = page->height;
    const std::uint32_t most = BandCount(width, height, processors, setting);
    if (most <= 1)
        return false;
    const Transform bottomUp{1, 0, 0, -1, 0, static_cast<double>(height)};
    const PageCost cost = EstimateCost(profile, width, height, bottomUp, declared.width, declared.height);
    return PlanBands(cost, most, BandStart{profile.parseMs, ready}, setting).size() > 1;
}

unsigned AvailableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&allowed), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

unsigned FreeProcessors(std::string_view loadavg, unsigned online, unsigned allowed, std::size_t ours)
{
    // The fourth field: tasks running now, this thread among them, and tasks in all.
    std::size_t at = 0;
    for (int field = 0; field < 3 && at != std::string_view::npos; ++field) {
        at = loadavg.find(' ', at);
        if (at != std::string_view::npos)
            at = loadavg.find_first_not_of(' ', at);
    }
    if (at == std::string_view::npos)
        return allowed;
    unsigned long running = 0;
    std::size_t digits = 0;
    for (; at < loadavg.size() && loadavg[at] >= '0' && loadavg[at] <= '9' && digits < 9; ++at, ++digits)
        running = running * 10 + static_cast<unsigned long>(loadavg[at] - '0');
    if (digits == 0 || at >= loadavg.size() || loadavg[at] != '/' || running == 0)
        return allowed;
    const unsigned long others = running - 1 > ours ? running - 1 - ours : 0;
    const unsigned long free = online > others ? online - others : 0;
    return static_cast<unsigned>(std::clamp<unsigned long>(free, 1, std::max(allowed, 1u)));
}

unsigned FreeProcessors(std::size_t ours)
{
    const unsigned allowed = AvailableProcessors();
    if (allowed <= 1)
        return allowed;
    char text[128];
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return allowed;
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (got <= 0 || online <= 0)
        return allowed;
    return FreeProcessors(std::string_view(text, static_cast<std::size_t>(got)), static_cast<unsigned>(online), allowed,
                          ours);
}

unsigned BandProcessors(BandSetting setting, std::size_t ours)
{
    return setting.busyToo || setting.forced > 0 ? AvailableProcessors() : FreeProcessors(ours);
}

BandSetting BandsSetting()
{
    // Read at every draw, so a test compares the same document drawn whole and in bands.
    const char* text = std::getenv("GLYPHORA_ENGINE_BANDS");
    if (text == nullptr || std::string_view(text) == "auto")
        return {true, 0, false};
    if (std::string_view(text) == "eager")
        return {true, 0, true};
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 64)
        return {};
    return {true, static_cast<std::uint32_t>(value), false};
}

} // namespace platform::svg
