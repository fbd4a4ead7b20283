// What decides a conformance verdict: which documents are counted apart, and the pixel metric.
#include <gtest/gtest.h>

#include "Conformance.h"

namespace conformance {
namespace {

// One markup snippet paired with the target ExternalReference has to report for it. The loop
// unpacks it by position, so the order of the two fields matters.
struct ReferenceCase
{
    const char* svg;
    const char* outside; // expected result; empty for none
};

// Each row guards one way of finding the wrong tag or attribute: an svg tag inside a comment,
// stroke-width taken for width, a '>' inside a quoted title or a DOCTYPE entity, and a nested svg
// that must keep its own width. Old width and height are dropped whatever their quoting or
// spacing, and the new pair goes directly after the tag name, prefixed or not.
TEST(WithRootSize, SetsTheRootsSizeAndNothingElse)
{
    struct Case
    {
        const char* svg;
        // Empty when there is nothing to size: the root is not an svg element, or its start tag
        // never ends.
        const char* sized;
    };
    const Case kCases[] = {
        {R"(<svg viewBox="0 0 2 1"/>)", R"(<svg width="30" height="15" viewBox="0 0 2 1"/>)"},
        {R"(<?xml version="1.0"?><!-- <svg width="1"> --><svg width='4' stroke-width="2" height = "2">x</svg>)",
         R"(<?xml version="1.0"?><!-- <svg width="1"> --><svg width="30" height="15" stroke-width="2">x</svg>)"},
        {R"(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" title="a>b"><svg width="9"/></svg:svg>)",
         R"(<svg:svg width="30" height="15" xmlns:svg="http://www.w3.org/2000/svg" title="a>b"><svg width="9"/></svg:svg>)"},
        {"<!DOCTYPE svg [<!ENTITY r \"<rect width='1'/>\">]><svg>&r;</svg>",
         "<!DOCTYPE svg [<!ENTITY r \"<rect width='1'/>\">]><svg width=\"30\" height=\"15\">&r;</svg>"},
        {R"(<html><svg/></html>)", ""},
        {R"(<svg width="1)", ""},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(c.sized, WithRootSize(c.svg, 30, 15)) << c.svg;
}

// The target comes back trimmed of surrounding blanks. Fragments, data URIs in either letter case,
// empty values and commented-out markup yield an empty result. An a element's own href is skipped,
// but its children are still searched.
TEST(ExternalReference, FindsTargetsOutsideTheDocumentOnly)
{
    const ReferenceCase kCases[] = {
        {R"x(<image xlink:href="../../../resources/image.png"/>)x", "../../../resources/image.png"},
        {R"x(<image href = ' image.svg '/>)x", "image.svg"},
        {R"x(<use xlink:href="rect1"/>)x", "rect1"}, // no '#': a file name, not a fragment
        {R"x(<use xlink:href="#rect1"/>)x", ""},
        {R"x(<use href='  #rect1'/>)x", ""},
        {R"x(<image href="data:image/png;base64,iVBORw0KGgo="/>)x", ""},
        {R"x(<image href="DATA:image/png;base64,iVBORw0KGgo="/>)x", ""},
        {R"x(<use href=""/>)x", ""},
        {R"x(<rect fill="url(#lg1)"/>)x", ""},
        {R"x(<rect fill="url(  #lg1   )"/>)x", ""},
        {R"x(<rect style="fill:url('#lg1')"/>)x", ""},
        {R"x(<style>rect { fill: url(pattern.svg#p1) }</style>)x", "pattern.svg#p1"},
        {R"x(<style>rect { fill: url("data:image/png;base64,AA") }</style>)x", ""},
        {R"x(<style>@import "../../../resources/green.css"</style>)x", "../../../resources/green.css"},
        {R"x(<style>@import url(green.css);</style>)x", "green.css"},
        {R"x(<!-- <image href="image.png"/> --><rect/>)x", ""},
        {R"x(<rect data-nohref="x.png"/>)x", ""},
        {R"x(<a xlink:href="https://example.org/"><rect/></a>)x", ""}, // a link is never read
        {"<svg:a\n  href=\"https://example.org/\"/>", ""},
        {R"x(<a href="#x"><image href="image.png"/></a>)x", "image.png"},
    };
    for (const auto& [svg, outside] : kCases)
        EXPECT_EQ(outside, ExternalReference(svg)) << svg;
}

TEST(PixelMetric, ToleranceIsPerChannelAlphaIncluded)
{
    const struct
    {
        // Packed as 0xAARRGGBB, eight bits a channel.
        std::uint32_t a, b;
        bool differ;
    } kCases[] = {
        {0xFF102030u, 0xFF102030u, false},
        {0xFF000000u, 0xFF180000u, false}, // 24 in red
        {0xFF000000u, 0xFF190000u, true},  // 25 in red
        {0xFF000019u, 0xFF000000u, true},  // in blue, the other way round
        {0xFF808080u, 0xE6808080u, true},  // 25 in alpha alone
    };
    // Printed in hex so that a failure message can be matched to its row.
    for (const auto& c : kCases)
        EXPECT_EQ(c.differ, PixelsDiffer(c.a, c.b)) << std::hex << c.a << " " << c.b;
}

// The colour passed in is not premultiplied, and the result is always opaque here.
// Half-transparent red over white keeps red at 255, while green and blue become 255 * 127 / 255 =
// 127, or 0x7F.
TEST(PixelMetric, ReferenceIsLaidOverTheBackground)
{
    EXPECT_EQ(0xFFFFFFFFu, OverBackground(0, 0, 0, 0, 0xFFFFFF));
    EXPECT_EQ(0xFF123456u, OverBackground(0x12, 0x34, 0x56, 255, 0xFFFFFF));
    EXPECT_EQ(0xFFFF7F7Fu, OverBackground(255, 0, 0, 128, 0xFFFFFF));
    EXPECT_EQ(0xFF000080u, OverBackground(0, 0, 255, 128, 0x000000));
}

Picture Flat(std::int32_t width, std::int32_t height, std::uint32_t color)
{
    // The product is formed in 32 bits before the cast, so sizes must stay small and non-negative.
    return {width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), color)};
}

TEST(PixelMetric, PassesAtHalfAPercentOfDifferingPixels)
{
    const Picture expected = Flat(20, 10, 0xFFFFFFFFu); // 200 pixels: one is 0.5 %
    // The first element fixes the pair type for the whole list. The limit is inclusive: 1 of 200
    // passes, 2 of 200 (1 %) does not.
    for (const auto& [changed, passes] : {std::pair{0, true}, {1, true}, {2, false}}) {
        Picture actual = expected;
        // The stride of 7 keeps the altered pixels distinct, at indexes 0 and 7, so the count
        // equals the number of changes.
        for (int i = 0; i < changed; ++i)
            actual.pixels[static_cast<std::size_t>(i) * 7] = 0xFF000000u;
        const Comparison c = Compare(expected, actual);
        EXPECT_TRUE(c.sameSize);
        EXPECT_EQ(static_cast<std::size_t>(changed), c.differing);
        EXPECT_EQ(passes, c.Passes()) << changed << " differing";
    }
}

TEST(PixelMetric, AnotherSizeFailsWhateverThePixels)
{
    // Height alone differs in the first pair, width alone in the second. All pixels are the same
    // white, so only the size can cause the failure.
    for (const auto& [width, height] : {std::pair{20, 10}, {10, 20}}) {
        const Comparison c = Compare(Flat(20, 20, 0xFFFFFFFFu), Flat(width, height, 0xFFFFFFFFu));
        EXPECT_FALSE(c.sameSize) << width << " x " << height;
        EXPECT_FALSE(c.Passes()) << width << " x " << height;
    }
}

TEST(Reduction, AveragesTheCoveredArea)
{
    const std::uint32_t k = 0xFF000000u, w = 0xFFFFFFFFu, clear = 0x00000000u;
    // Each channel, alpha included, is averaged by covered area and rounded to nearest: two white
    // of four give 127.5, hence 0x80. From three to two, a target pixel spans 1.5 source pixels,
    // so white plus half a black is 255 / 1.5 = 170, or 0xAA.
    const struct
    {
        const char* name;
        Picture source;
        Picture target;
    } kCases[] = {
        {"same size", {2, 1, {k, w}}, {2, 1, {k, w}}},
        {"halved", {2, 2, {k, w, w, k}}, {1, 1, {0xFF808080u}}},
        {"three to two", {3, 1, {w, k, w}}, {2, 1, {0xFFAAAAAAu, 0xFFAAAAAAu}}}, // 1 + half of 1.5
        {"alpha too", {2, 1, {w, clear}}, {1, 1, {0x80808080u}}},
        {"down a column", {1, 3, {k, k, w}}, {1, 2, {k, 0xFFAAAAAAu}}},
    };
    for (const auto& c : kCases) {
        const Picture reduced = ReduceTo(c.source, c.target.width, c.target.height);
        EXPECT_EQ(c.target.width, reduced.width) << c.name;
        EXPECT_EQ(c.target.height, reduced.height) << c.name;
        // Compared exactly, without the metric's tolerance, so a change in rounding shows up here.
        EXPECT_EQ(c.target.pixels, reduced.pixels) << c.name;
    }
}

TEST(FontConfig, FolderNamesAreEscapedForXml)
{
    const std::string text = FontConfigText("/a&b/<fonts>", "/cache");
    EXPECT_NE(std::string::npos, text.find("<dir>/a&amp;b/&lt;fonts&gt;</dir>"));
    // An include element would make fontconfig read further configuration files, and the fonts
    // found could then vary between machines.
    EXPECT_EQ(std::string::npos, text.find("<include")) << "nothing of the machine's own set-up";
}

} // namespace
} // namespace conformance
