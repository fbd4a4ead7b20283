// How a page is split into bands of rows, and when it is drawn whole.
#include <gtest/gtest.h>

#include <string_view>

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

TEST(SplitRows, BandsCoverEveryRowOnceInOrder)
{
    for (const auto& [height, count] : {std::pair{300u, 7u}, {2000u, 8u}, {5u, 7u}, {1u, 1u}, {8191u, 3u}}) {
        SCOPED_TRACE(std::to_string(height) + " in " + std::to_string(count));
        const std::vector<Band> bands = SplitRows(height, count);
        ASSERT_EQ(std::min(height, count), bands.size());
        std::uint32_t next = 0;
        for (const Band& band : bands) {
            EXPECT_EQ(next, band.firstRow);
            EXPECT_GE(band.rowCount, height / count);
            EXPECT_LE(band.rowCount, height / count + 1);
            next = band.firstRow + band.rowCount;
        }
        EXPECT_EQ(height, next);
    }
    EXPECT_TRUE(SplitRows(0, 3).empty());
}

} // namespace
} // namespace platform::svg
