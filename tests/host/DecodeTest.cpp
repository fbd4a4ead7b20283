// Page decoding through the exports: both scale rules, the background, the flip, the result record.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HostImage.h"

namespace {

constexpr unsigned kWhite = 0xFFFFFF; // blue, green, red bytes

struct ScaleCase
{
    const char* name;
    std::int32_t mode;
    const char* rootAttributes;
    std::int32_t requestWidth, requestHeight;
    std::int32_t targetWidth, targetHeight;
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

const ScaleCase kScaleCases[] = {
    {"BoxEnlargesToWidthAndHeight", 1, R"(width="100" height="50")", 0, 0, 4000, 2000},
    {"BoxMeetsTheHeight", 1, R"(width="300" height="200")", 0, 0, 3000, 2000},
    {"BoxCanEndAPixelShort", 2, R"(width="640" height="480")", 0, 0, 2666, 1999},
    {"BoxFromOnePixel", 1, R"(width="1" height="1")", 0, 0, 2000, 2000},
    {"BoxCanOvershoot", 1, R"(width="100.7" height="50.9")", 0, 0, 4028, 2036},
    {"BoxLeavesWidePicturesAlone", 1, R"(width="5000" height="100")", 0, 0, 5000, 100},
    {"BoxLeavesFullWidthAlone", 1, R"(width="4000" height="10")", 0, 0, 4000, 10},
    {"BoxIgnoresTheRequest", 1, R"(width="100" height="50")", 10, 10, 4000, 2000},
    {"RequestReduces", 0, R"(width="1000" height="500")", 200, 200, 400, 200},
    {"RequestModeThree", 3, R"(width="640" height="480")", 64, 64, 85, 64},
    {"RequestNeedsBothSidesLarger", 0, R"(width="1000" height="150")", 200, 200, 1000, 150},
    {"RequestIgnoredForViewBoxSize", 0, R"(viewBox="0 0 1000 500")", 200, 200, 1000, 500},
    {"RequestNeverEnlarges", 0, R"(width="300" height="200")", 1000, 1000, 300, 200},
    {"RequestTallPicture", 0, R"(width="5526" height="16459")", 1860, 404, 1859, 5539},
};

class ScaleRules : public InitialisedModule, public ::testing::WithParamInterface<ScaleCase>
{
};

TEST_P(ScaleRules, TargetSizeFollowsTheRule)
{
    const ScaleCase& c = GetParam();
    HostImage image(module, SvgWithRoot(c.rootAttributes));
    ASSERT_EQ(IDP_OK, image.OpenResult());
    IDP_DecodeResult record{};
    std::int32_t status = -100;
    const DecodedPage page =
        Decode(module, image.Handle(), DecodeRequest(c.mode, c.requestWidth, c.requestHeight), &record, &status);
    EXPECT_EQ(IDP_OK, status);
    ASSERT_TRUE(page.produced);
    EXPECT_EQ(c.targetWidth, page.width);
    EXPECT_EQ(c.targetHeight, page.height);
    EXPECT_EQ(24, page.bitCount);
    EXPECT_EQ(0u, page.compression);
    EXPECT_EQ(0u, page.colorCount);
    EXPECT_EQ(kUntouched, record.leading) << "the leading word is the host's";
    EXPECT_EQ(0u, record.trailing);
}
INSTANTIATE_TEST_SUITE_P(WorkedValues, ScaleRules, ::testing::ValuesIn(kScaleCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(InitialisedModule, PagesThatCannotBeMadeLeaveTheRecordUntouched)
{
    const struct
    {
        const char* attributes;
        std::int32_t mode;
    } kCases[] = {
        {R"(width="0" height="0")", 1},         // 0 x 0 target
        {R"(width="0.5" height="0.5")", 1},     // truncates to 0 x 0
        {R"(width="20000" height="20000")", 1}, // beyond what the device holds
        {R"(width="-30" height="-20")", 0},     // at scale 1 the negative sides become huge
    };
    for (const auto& [attributes, mode] : kCases) {
        HostImage image(module, SvgWithRoot(attributes));
        ASSERT_EQ(IDP_OK, image.OpenResult()) << attributes;
        IDP_DecodeResult record{};
        std::int32_t status = -100;
        const DecodedPage page = Decode(module, image.Handle(), DecodeRequest(mode, 100, 100), &record, &status);
        EXPECT_EQ(IDP_OK, status) << attributes;
        EXPECT_FALSE(page.produced) << attributes;
        EXPECT_EQ(kUntouched, record.leading) << attributes;
        EXPECT_EQ(reinterpret_cast<HGLOBAL>(kUntouched), record.bitmap) << attributes;
        EXPECT_EQ(kUntouched, record.trailing) << attributes;
    }
}

TEST_F(InitialisedModule, PackedBlockIsAStandardBottomUpDib)
{
    HostImage image(module, SvgWithRoot(R"(width="5" height="3")"));
    ASSERT_EQ(IDP_OK, image.OpenResult());
    const DecodedPage page = Decode(module, image.Handle(), DecodeRequest(0, 100, 100));
    ASSERT_TRUE(page.produced);
    EXPECT_EQ(5, page.width);
    EXPECT_EQ(3, page.height);
    EXPECT_EQ(16u, page.Stride());
    EXPECT_EQ(40u + 16u * 3u, page.blockSize);
}

// Exact colours: an opaque shape on pixel boundaries has no anti-aliased edge inside it.
TEST_F(InitialisedModule, ShapesLandUprightOverTheBackground)
{
    // 40 x 20: a black bar along the top edge (rows 0-4 of the picture), a green square lower left.
    HostImage image(module, SvgWithRoot(R"(width="40" height="20")",
                                        R"(<rect width="40" height="5" fill="#000"/>)"
                                        R"(<rect x="2" y="12" width="6" height="6" fill="#00ff00"/>)"));
    ASSERT_EQ(IDP_OK, image.OpenResult());
    const DecodedPage page = Decode(module, image.Handle(), DecodeRequest(0, 1000, 1000));
    ASSERT_TRUE(page.produced);
    ASSERT_EQ(40, page.width);
    ASSERT_EQ(20, page.height);
    // Memory row r is picture row 19 - r: the bar is in the last rows of memory.
    for (int r = 0; r < 20; ++r) {
        const bool inBar = r >= 15;
        EXPECT_EQ(inBar ? 0u : kWhite, page.Pixel(20, r)) << "memory row " << r;
    }
    EXPECT_EQ(0x00FF00u, page.Pixel(4, 19 - 14)); // picture row 14 is inside the square
    EXPECT_EQ(kWhite, page.Pixel(12, 19 - 14));
}

TEST_F(InitialisedModule, EveryDecodeIsFullyCoveredByTheBackground)
{
    // Draws only a small square in the middle; everything else must be background on every decode,
    // whatever transform an earlier decode left behind.
    HostImage image(module,
                    SvgWithRoot(R"(width="400" height="200")", R"(<rect x="190" y="90" width="20" height="20"/>)"));
    ASSERT_EQ(IDP_OK, image.OpenResult());
    for (const IDP_DecodeParams& request : {DecodeRequest(0, 64, 64), DecodeRequest(1), DecodeRequest(0, 64, 64)}) {
        const DecodedPage page = Decode(module, image.Handle(), request);
        ASSERT_TRUE(page.produced);
        std::size_t nonBackground = 0;
        for (int r = 0; r < page.height; ++r)
            for (int x = 0; x < page.width; ++x)
                if (page.Pixel(x, r) != kWhite)
                    ++nonBackground;
        // The square (20 of 400 units wide) and at most a one-pixel anti-aliased rim around it.
        const double side = 20.0 * page.width / 400.0;
        const double area = static_cast<double>(page.width) * page.height;
        EXPECT_GE(static_cast<double>(nonBackground), (side - 2) * (side - 2)) << page.width << " x " << page.height;
        EXPECT_LE(static_cast<double>(nonBackground), (side + 2) * (side + 2)) << page.width << " x " << page.height;
        EXPECT_LT(static_cast<double>(nonBackground) / area, 0.01);
        EXPECT_EQ(kWhite, page.Pixel(0, 0));
        EXPECT_EQ(kWhite, page.Pixel(page.width - 1, page.height - 1));
        EXPECT_EQ(0u, page.Pixel(page.width / 2, page.height / 2));
    }
}

// A viewer keeps many images open; a page handed over leaves none of its pixel memory behind with
// its image. What stays is the plug-in's small reuse cache (two blocks), whatever the count.
TEST_F(InitialisedModule, OpenImagesKeepNoPixelMemoryOnceTheirPagesAreHandedOver)
{
    const auto pixelBlocks = [] {
        int count = 0;
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            std::error_code unreadable;
            count += std::filesystem::read_symlink(it->path(), unreadable).string().rfind("/memfd:glyphora-pixels", 0) == 0;
        }
        return count;
    };
    std::vector<std::unique_ptr<HostImage>> open;
    for (int i = 0; i < 6; ++i) {
        open.push_back(std::make_unique<HostImage>(module, SvgWithRoot(R"(width="40" height="20")",
                                                                       "<rect width=\"20\" height=\"20\" fill=\"red\"/>")));
        ASSERT_EQ(IDP_OK, open.back()->OpenResult());
        ASSERT_TRUE(Decode(module, open.back()->Handle(), DecodeRequest(1)).produced);
    }
    EXPECT_LE(pixelBlocks(), 2) << "pixel memory kept by open images";
}

} // namespace
