// How a page is split into bands of rows, and when it is drawn whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "client/Bands.h"

namespace platform::svg {
namespace {

TEST(BandCount, OnlyBigPagesWithProcessorsToSpareAreBandedAndOnlyWhenAskedFor)
{
    struct Case
    {
        std::uint32_t width, height;
        unsigned processors;
        BandSetting setting;
        std::uint32_t bands;
    };
    const BandSetting off{};
    const BandSetting automatic{true, 0};
    const Case kCases[] = {
        {4000, 2000, 15, off, 1},         // not asked for
        {4000, 2000, 15, automatic, kMaxBands},
        {4000, 2000, 3, automatic, 3},    // bounded by the processors
        {4000, 2000, 1, automatic, 1},
        {1000, 1000, 15, automatic, 1},   // below the threshold
        {1024, 1024, 15, automatic, 8},
        {8000, 300, 15, automatic, 2},    // no band thinner than kMinBandRows
        {8000, 127, 15, automatic, 1},
        {8191, 8191, 15, automatic, 8},
        {12504, 8666, 15, automatic, 1},  // drawn in tiles: every band would draw it all
        {4000, 8192, 15, automatic, 1},
        {300, 300, 1, {true, 7}, 7},      // forced: whatever the size and the processors
        {12504, 8666, 1, {true, 3}, 3},
        {300, 5, 1, {true, 7}, 5},        // at most a row each
        {300, 0, 1, {true, 7}, 1},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(c.bands, BandCount(c.width, c.height, c.processors, c.setting))
            << c.width << " x " << c.height << " on " << c.processors;
}

TEST(EarlyBandWorkers, StartAsTheDocumentOpensOnlyForARootThatDeclaresABandedPage)
{
    struct Case
    {
        const char* text;
        unsigned processors;
        BandSetting setting;
        std::uint32_t workers;
    };
    const BandSetting automatic{true, 0};
    const Case kCases[] = {
        {R"(<svg width="4000" height="2000">)", 15, automatic, kMaxBands - 1},
        {R"(<svg width="4000" height="2000">)", 3, automatic, 2},
        {R"(<svg width="4000" height="2000">)", 1, automatic, 0},
        {R"(<svg width="4000" height="2000">)", 15, {}, 0},            // bands off
        {R"(<svg width="4000" height="2000">)", 15, {true, 3}, 0},     // forced: at the draw
        {R"(<?xml version="1.0"?><!-- a --><svg height="5000pt" width=' 5000pt '>)", 15, automatic, kMaxBands - 1},
        {R"(<svg width="25cm" height="20cm">)", 4, automatic, 0},     // 945 x 756 px, below 2^20
        {R"(<svg width="30cm" height="30cm">)", 4, automatic, 3},     // 1134 x 1134
        {R"(<svg width="1000" height="1000">)", 15, automatic, 0},    // below the threshold
        {R"(<svg width="100%" height="2000">)", 15, automatic, 0},    // not declared in pixels
        {R"(<svg width="300em" height="200em">)", 15, automatic, 0},
        {R"(<svg width="4000px">)", 15, automatic, 0},
        {R"(<svg width="12504" height="8666">)", 15, automatic, 0},   // drawn whole
        {R"(<svg width="4000 px" height="2000">)", 15, automatic, 0},
        {R"(<svg width="-4000" height="-2000">)", 15, automatic, 0},
        {"\x1f\x8b\x08", 15, automatic, 0},                         // compressed
        {"", 15, automatic, 0},
    };
    for (const Case& c : kCases) {
        const std::string_view text(c.text);
        const std::optional<DeclaredSize> declared =
            ReadDeclaredSize(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_EQ(c.workers, EarlyBandWorkers(declared, c.processors, c.setting)) << c.text << " on " << c.processors;
    }
}

// Bands go only on the processors other processes leave free now: the system's less those
// running, this thread and the document's own workers aside.
TEST(FreeProcessors, AreTheOnlineOnesLessThoseOthersRunOnNow)
{
    struct Case
    {
        const char* loadavg;
        unsigned online, allowed;
        std::size_t ours;
        unsigned free;
    };
    const Case kCases[] = {
        {"0.10 0.20 0.30 1/250 4321\n", 15, 8, 0, 8},     // only this thread: all it may run on
        {"3.00 2.00 1.00 5/250 4321\n", 15, 8, 0, 8},     // four others on fifteen
        {"9.00 9.00 9.00 12/250 4321\n", 15, 8, 0, 4},    // eleven others
        {"9.00 9.00 9.00 12/250 4321\n", 15, 8, 7, 8},    // seven of them the document's band workers
        {"20.00 19.00 18.00 30/900 4321\n", 15, 8, 0, 1}, // saturated: at least one, whole
        {"0.10 0.20 0.30 1/250 4321\n", 4, 8, 0, 4},      // fewer online than allowed
        {"", 15, 8, 0, 8},                                  // unreadable: all it may run on
        {"0.10 0.20 0.30 x/250 4321\n", 15, 8, 0, 8},
        {"0.10 0.20 0.30 0/250 4321\n", 15, 8, 0, 8},
        {"0.10 0.20 0.30 99999999999/250", 15, 8, 0, 8},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(c.free, FreeProcessors(c.loadavg, c.online, c.allowed, c.ours)) << c.loadavg << " ours " << c.ours;
}

// The band workers a declared big page starts as it opens are kept only when its profile says
// that the page, at that size, is drawn in bands.
TEST(BandsPayAtOwnSize, OnlyWhereThePagesOwnWorkIsSharedOut)
{
    const auto profileOf = [](double paintedOver, double filteredOver) {
        ipc::BandProfile profile;
        profile.parseMs = 10;
        profile.width = 4000;
        profile.height = 2000;
        for (double& area : profile.area)
            area = 4000.0 * 2000 / ipc::kProfileBins * paintedOver;
        profile.filterArea = 4000.0 * 2000 * filteredOver;
        return profile;
    };
    const BandSetting automatic{true, 0};
    struct Case
    {
        const char* name;
        ipc::BandProfile profile;
        DeclaredSize declared;
        unsigned processors;
        BandSetting setting;
        bool bands;
    };
    const Case kCases[] = {
        {"painted ten times over", profileOf(10, 0), {4000, 2000}, 15, automatic, true},
        {"the same on one processor", profileOf(10, 0), {4000, 2000}, 1, automatic, false},
        {"the same with bands off", profileOf(10, 0), {4000, 2000}, 15, {}, false},
        {"a filter every band computes whole", profileOf(1, 4), {4000, 2000}, 15, automatic, false},
        {"drawn in tiles", profileOf(10, 0), {12504, 8666}, 15, automatic, false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(c.bands, BandsPayAtOwnSize(c.profile, c.declared, c.processors, c.setting, kMaxBands - 1))
            << c.name;
}

double CostOf(const std::vector<double>& rows, const Band& band)
{
    double cost = 0;
    for (std::uint32_t row = band.firstRow; row < band.firstRow + band.rowCount; ++row)
        cost += rows[row];
    return cost;
}

TEST(SplitByCost, BandsCoverEveryRowOnceInOrderAndShareTheCost)
{
    const auto uniform = [](std::uint32_t height) { return std::vector<double>(height, 1.0); };
    // The page's top tenth a hundred times the rest's work per row, as a dense header.
    const auto topHeavy = [](std::uint32_t height) {
        std::vector<double> rows(height, 1.0);
        for (std::uint32_t row = 0; row < height / 10; ++row)
            rows[row] = 100;
        return rows;
    };
    struct Case
    {
        const char* name;
        std::vector<double> rows;
        std::uint32_t count, minRows;
        std::size_t bands;
    };
    const Case kCases[] = {
        {"even", uniform(2000), 8, 128, 8},
        {"uneven", uniform(8191), 3, 1, 3},
        {"top heavy", topHeavy(2000), 8, 1, 8},
        {"top heavy, thin bands not allowed", topHeavy(2000), 8, 128, 8},
        {"fewer rows than bands", uniform(5), 7, 1, 5},
        {"too few rows for the thinnest band", uniform(300), 8, 128, 2},
        {"one", uniform(1), 1, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Band> bands = SplitByCost(c.rows, c.count, c.minRows);
        ASSERT_EQ(c.bands, bands.size());
        double total = 0, largestRow = 0;
        for (const double row : c.rows) {
            total += row;
            largestRow = std::max(largestRow, row);
        }
        std::uint32_t next = 0;
        for (const Band& band : bands) {
            EXPECT_EQ(next, band.firstRow);
            EXPECT_GE(band.rowCount, std::min<std::uint32_t>(c.minRows, static_cast<std::uint32_t>(c.rows.size())));
            // No band much past its share, unless its thinnest is more.
            const double share = total / static_cast<double>(bands.size());
            EXPECT_LE(CostOf(c.rows, band), std::max(share + largestRow, CostOf(c.rows, {band.firstRow, c.minRows})));
            next = band.firstRow + band.rowCount;
        }
        EXPECT_EQ(c.rows.size(), next);
    }
    EXPECT_TRUE(SplitByCost({}, 3, 1).empty());
}

// The document's own worker draws the first band while the others' workers start: it takes as
// much more as it starts sooner, so that all end together.
TEST(SplitByCost, TheFirstBandTakesMoreByItsHeadStart)
{
    const std::vector<double> rows(2000, 1.0);
    const std::vector<Band> bands = SplitByCost(rows, 4, 1, 300);
    ASSERT_EQ(4u, bands.size());
    for (std::size_t i = 1; i < bands.size(); ++i)
        EXPECT_NEAR(CostOf(rows, bands[0]), CostOf(rows, bands[i]) + 300, 2.0) << "band " << i;
    // A head start past the whole page's cost leaves the other bands their thinnest.
    const std::vector<Band> late = SplitByCost(rows, 4, 128, 1e6);
    ASSERT_EQ(4u, late.size());
    EXPECT_EQ(2000u - 3 * 128, late[0].rowCount);
}

// All of a page's work in its top slice lands in the picture's top rows, whichever way the
// target's rows are stored, and where the page sits in a viewport of another shape.
TEST(EstimateCost, ThePagesWorkLandsOnTheRowsItIsDrawnOn)
{
    ipc::BandProfile profile;
    profile.width = 640;
    profile.height = 640;
    profile.area[0] = 640.0 * 10; // the top tenth of a slice of the page: a band across it
    struct Case
    {
        const char* name;
        Transform transform;
        double viewportWidth, viewportHeight;
        std::uint32_t firstRow; // of the picture, upright, the work is on
    };
    const Case kCases[] = {
        {"upright", {1, 0, 0, 1, 0, 0}, 640, 640, 0},
        {"stored bottom-up", {1, 0, 0, -1, 0, 640}, 640, 640, 0},
        {"scaled", {2, 0, 0, 2, 0, 0}, 320, 320, 0},
        {"in a taller viewport, centred", {1, 0, 0, 1, 0, 0}, 640, 1280, 320},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t height = c.name[0] == 'i' ? 1280 : 640;
        const PageCost cost = EstimateCost(profile, 640, height, c.transform, c.viewportWidth, c.viewportHeight);
        ASSERT_EQ(height, cost.rows.size());
        const double base = cost.rows[height - 1]; // compositing alone
        for (std::uint32_t row = 0; row < height; ++row)
            EXPECT_EQ(row >= c.firstRow && row < c.firstRow + 10, cost.rows[row] > base * 1.5) << "row " << row;
    }
}

TEST(PlanBands, BandsOnlyWhereTheyPayForTheirWorkers)
{
    const auto page = [](double drawMs, double serialMs) {
        PageCost cost;
        cost.rows.assign(2000, drawMs / 2000);
        cost.serial = serialMs;
        return cost;
    };
    const BandSetting automatic{true, 0};
    struct Case
    {
        const char* name;
        PageCost cost;
        BandStart start;
        std::uint32_t most;
        BandSetting setting;
        std::size_t bands;
    };
    const Case kCases[] = {
        {"a heavy draw", page(300, 0), {10, 0}, 8, automatic, 8},
        {"bounded by the processors", page(300, 0), {10, 0}, 3, automatic, 3},
        // Drawn in 14 ms after an 8 ms parse: parsing again costs more than bands save.
        {"a long parse and a quick draw", page(14, 0), {8, 0}, 8, automatic, 1},
        // With its workers parsed as it opened: bands, but not so many that their own cost eats the gain.
        {"the same with its workers parsed as it opened", page(14, 0), {8, 7}, 8, automatic, 4},
        {"work every band does again", page(100, 300), {2, 7}, 8, automatic, 1},
        {"a forced count, whatever it costs", page(1, 0), {50, 0}, 5, {true, 5}, 5},
        {"one processor", page(1000, 0), {0, 0}, 1, automatic, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Band> bands = PlanBands(c.cost, c.most, c.start, c.setting);
        EXPECT_EQ(c.bands, bands.size());
        ASSERT_FALSE(bands.empty());
        EXPECT_EQ(c.cost.rows.size(), bands.back().firstRow + bands.back().rowCount);
    }
}

} // namespace
} // namespace platform::svg
