// How a big page is split into horizontal bands of rows, each drawn by a worker of its own at the
// same time as the others.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Engine.h"
#include "ipc/Protocol.h"

namespace platform::svg {

struct Band
{
    std::uint32_t firstRow = 0;
    std::uint32_t rowCount = 0;
};

// Pages of fewer pixels are drawn whole: a band worker's parse and start cost more than they save.
constexpr std::uint64_t kBandedPixels = std::uint64_t{1} << 20;
// No band is thinner than this, and no page is drawn by more workers than this.
constexpr std::uint32_t kMinBandRows = 128;
constexpr std::uint32_t kMaxBands = 8;
// A page wider or taller than this is drawn by the rasteriser in tiles, which a band cannot cut
// to its rows: every band would draw the whole page, so such a page is drawn whole.
constexpr std::uint32_t kMaxBandedSide = 8191;

// GLYPHORA_ENGINE_BANDS: unset or "auto", by the size rules below and where the cost estimate
// says bands pay (PlanBands), on the processors other processes do not hold now (FreeProcessors);
// "eager", the same on every processor this process may run on, busy or not (for tests and
// comparisons); "off" (or anything else), pages are drawn whole; 1 to 64, in that many bands
// whatever their size (for comparing banded pages with whole ones). A band is the whole page's
// pixels (tools/bands-compare.sh); what every band does again (start, parse, decode the
// document's images, each filter's whole region) is in the estimate, which bands a page only for
// a clear gain.
struct BandSetting
{
    bool enabled = false;
    std::uint32_t forced = 0; // 0: by the size rules
    bool busyToo = false;     // on processors others hold too
};
BandSetting BandsSetting();

// How many bands a page of width x height is drawn in, with that many processors to run on; 1:
// whole.
std::uint32_t BandCount(std::uint32_t width, std::uint32_t height, unsigned processors, BandSetting setting);
// Whether BandCount can answer more than 1 for the page with processors enough: asked first, so
// that the processors free now are not looked up for a page too small to band.
bool MayBeBanded(std::uint32_t width, std::uint32_t height, BandSetting setting);

// The size a document's root declares, in pixels at 96 per inch: when the bytes are UTF-8 text
// whose root gives both width and height as absolute lengths. Empty otherwise (percentages, font
// units, compressed or UTF-16 text, no root to be read).
struct DeclaredSize
{
    double width = 0, height = 0;
};
std::optional<DeclaredSize> ReadDeclaredSize(const std::uint8_t* bytes, std::size_t size);
// Whether the page a root declares, drawn at that size, may be drawn in bands (MayBeBanded).
bool DeclaresBandedPage(std::optional<DeclaredSize> declared, BandSetting setting);

// How many band workers to start as a document opens, parsing it beside its own worker: under
// auto, for a root that declares a page drawn in bands at its own size, the bands it would be
// drawn in but one; none otherwise (forced counts, small or undeclared pages: started at the
// first banded draw, if one comes).
std::uint32_t EarlyBandWorkers(std::optional<DeclaredSize> declared, unsigned processors, BandSetting setting);

// Whether the page a root declares, drawn at that size (as a page is stored, bottom-up), would be
// drawn in bands by the estimate from its profile, with `ready` band workers parsing it already:
// when not, the band workers started as it opened parse for nothing.
bool BandsPayAtOwnSize(const ipc::BandProfile& profile, DeclaredSize declared, unsigned processors,
                       BandSetting setting, std::size_t ready);

// What drawing a page costs, estimated from its worker's profile of the document, in
// milliseconds of one processor: by row of the target (painting, compositing: what bands share
// out), and what every band does again whatever its rows (filtered groups, image decoding).
struct PageCost
{
    std::vector<double> rows;
    double serial = 0;
    double Total() const;
};
PageCost EstimateCost(const ipc::BandProfile& profile, std::uint32_t width, std::uint32_t height,
                      const Transform& transform, double viewportWidth, double viewportHeight);

// The rows split into count bands of about equal cost, top to bottom, none thinner than minRows
// (fewer bands when the rows do not make that many). headStart: how much sooner (in the rows'
// cost) the first band starts than the others, which it takes more of.
std::vector<Band> SplitByCost(const std::vector<double>& rows, std::uint32_t count, std::uint32_t minRows,
                              double headStart = 0);

// What a banded draw costs before its bands start drawing, in ms: its workers' start and parse,
// when they have not parsed the document yet.
struct BandStart
{
    double parseMs = 0;      // the document's parse, as its own worker measured it
    std::size_t ready = 0;   // band workers that have parsed it (or are parsing it since the open)
};

// The bands to draw a page in, at most maxBands (BandCount's answer): the count whose slowest band,
// with what its workers' start costs, beats drawing it whole by a clear margin, cut by cost so
// that all end at about the same time (the first, the document's own worker's, starts while the
// others' workers start and parse); one band (whole) when none does. A forced count is kept, cut
// by cost.
std::vector<Band> PlanBands(const PageCost& cost, std::uint32_t maxBands, BandStart start, BandSetting setting);

// The processors this process may run on.
unsigned AvailableProcessors();

// Of `allowed` processors this process may run on, those not taken by other processes now: the
// system's `online` processors less the tasks running on them that are not this thread or `ours`
// (the document's band workers still parsing), from /proc/loadavg's text ("0.50 0.40 0.30 3/250
// 1234"); at least one. All of `allowed` when the text cannot be read. Bands on processors that
// others hold wait for them, and the page for its slowest band.
unsigned FreeProcessors(std::string_view loadavg, unsigned online, unsigned allowed, std::size_t ours);
// The same for this process and the system now.
unsigned FreeProcessors(std::size_t ours);
// The processors a page may be drawn on in bands under the setting: those free now, or all this
// process may run on when the setting says so.
unsigned BandProcessors(BandSetting setting, std::size_t ours);

} // namespace platform::svg
