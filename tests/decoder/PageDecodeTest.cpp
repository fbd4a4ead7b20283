// Page decoding against the process-wide background colour, which only the options can change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "decoder/CDecodeSVG.h"
#include "dib/CDIBFactory.h"
#include "entry/ModuleLifetimeToken.h"
#include "options/BackgroundColor.h"
#include "options/BackgroundColorF.h"

namespace {

// Draws SVG texts through CDecodeSVG and checks the returned bitmap, byte by byte, against the
// process-wide background colour. The fixture brings up the buffer factory and the module token,
// which must exist before a document is loaded, and puts the colour back afterwards. Open turns a
// text into a decoder that has answered its first information call; PageDecode then hands out a
// block that the test itself frees.
TEST(BackgroundColorF, ChannelsAreBytesOver255AndAlphaIsOpaque)
{
    const COLORREF saved = LoadBackgroundColor();
    StoreBackgroundColor(0xAB0080FF); // byte 3 is not a channel
    const D2D1_COLOR_F color = GetBackgroundColorF();
    // Put back before the checks, so that later tests start from the colour this one found.
    StoreBackgroundColor(saved);
    EXPECT_EQ(1.0f, color.r) << "255 gives exactly 1";
    EXPECT_FLOAT_EQ(128.0f / 255.0f, color.g);
    EXPECT_EQ(0.0f, color.b);
    EXPECT_EQ(1.0f, color.a);
}

class Decoder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureDIBFactory();
        CreateModuleLifetimeToken();
        m_saved = LoadBackgroundColor();
    }
    void TearDown() override
    {
        StoreBackgroundColor(m_saved);
        // Runs a second time after WithoutTheTokenNothingLoads, which has already dropped the
        // token in its body.
        DropModuleLifetimeToken();
    }

    // Opens the text the way the entry points do: construct, then the first information call.
    std::unique_ptr<CDecodeSVG> Open(const std::string& svg)
    {
        // The open parameters carry only a pointer, so the text lives in the fixture rather than
        // in this call. Another Open replaces it, so the decoder before should be finished with by
        // then.
        m_svg = svg;
        IDP_OpenParams params{};
        params.data = reinterpret_cast<const BYTE*>(m_svg.data());
        params.dataSize = static_cast<std::uint32_t>(m_svg.size());
        auto decoder = std::make_unique<CDecodeSVG>(params);
        IDP_ImageInfo info{};
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // and the decoder is still returned.
        EXPECT_EQ(IDP_OK, decoder->GetImageInfo(&info));
        return decoder;
    }

private:
    std::string m_svg;
    COLORREF m_saved = 0;
};

TEST_F(Decoder, EmptyPictureIsThePureBackgroundColor)
{
    StoreBackgroundColor(0x000000FF); // red
    auto decoder = Open(R"(<svg xmlns="http://www.w3.org/2000/svg" width="7" height="3"/>)");
    IDP_DecodeParams params{};
    params.decodeMode = 0;
    // Larger than the 7 x 3 picture, yet the checks below count on the page keeping its own size.
    params.requestedWidth = 100;
    params.requestedHeight = 100;
    IDP_DecodeResult result{};
    ASSERT_EQ(IDP_OK, decoder->PageDecode(&params, &result));
    ASSERT_NE(nullptr, result.bitmap);
    const auto* block = static_cast<const BYTE*>(result.bitmap);
    const std::size_t stride = 24; // 7 pixels of 3 bytes, padded to 4
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t x = 0; x < 7; ++x) {
            // The pixels follow the 40-byte header directly, as 24-bit bitmaps need no colour
            // table. They are stored blue, green, red, while a COLORREF has red in its lowest
            // byte, so 0x000000FF must appear as 0, 0, 255.
            const BYTE* p = block + 40 + r * stride + x * 3;
            EXPECT_EQ(0, p[0]);
            EXPECT_EQ(0, p[1]);
            EXPECT_EQ(255, p[2]) << "pixel " << x << ", row " << r;
        }
    std::free(result.bitmap);
}

TEST_F(Decoder, WithoutTheTokenNothingLoads)
{
    DropModuleLifetimeToken();
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="7" height="3"/>)";
    IDP_OpenParams params{};
    params.data = reinterpret_cast<const BYTE*>(svg.data());
    params.dataSize = static_cast<std::uint32_t>(svg.size());
    // Built here rather than by Open, which expects the information call to succeed.
    CDecodeSVG decoder(params);
    IDP_ImageInfo info{};
    EXPECT_EQ(IDP_ERR_GENERAL, decoder.GetImageInfo(&info));
    IDP_DecodeParams request{};
    IDP_DecodeResult result{};
    EXPECT_EQ(IDP_ERR_GENERAL, decoder.PageDecode(&request, &result)) << "no document to draw";
}

// Large pages one after another reuse the memory of the ones before (the drawing target's, the
// buffers'): each still shows only its own picture, row filler zero. 1001 x 1500 pixels: 24-bit
// rows of 3003 bytes and 1 of filler, a 4.5 MB copy.
TEST_F(Decoder, LargePagesDecodedInTurnShowNothingOfTheOnesBefore)
{
    constexpr std::size_t kWidth = 1001, kHeight = 1500, kStride = 3004;
    struct Page
    {
        const char* svg;
        BYTE blue, green, red;
    };
    const Page kRed{R"(<svg xmlns="http://www.w3.org/2000/svg" width="1001" height="1500">)"
                    R"(<rect width="1001" height="1500" fill="#ff0000"/></svg>)",
                    0, 0, 255};
    const Page kEmpty{R"(<svg xmlns="http://www.w3.org/2000/svg" width="1001" height="1500"/>)", 255, 0, 0};
    StoreBackgroundColor(0x00FF0000); // blue
    // Alternating makes leftovers visible both ways: red remains would show in the empty page, and
    // blue ones in the red page.
    for (const Page& page : {kRed, kEmpty, kRed, kEmpty}) {
        auto decoder = Open(page.svg);
        IDP_DecodeParams params{};
        params.requestedWidth = kWidth;
        params.requestedHeight = kHeight;
        IDP_DecodeResult result{};
        ASSERT_EQ(IDP_OK, decoder->PageDecode(&params, &result));
        ASSERT_NE(nullptr, result.bitmap);
        const auto* rows = static_cast<const BYTE*>(result.bitmap) + 40;
        // Counted instead of checked one by one, since a bad page could otherwise report 1.5
        // million failures. A pixel adds at most 1, however many of its channels differ.
        std::size_t wrong = 0;
        for (std::size_t r = 0; r < kHeight; ++r) {
            const BYTE* row = rows + r * kStride;
            for (std::size_t x = 0; x < kWidth; ++x)
                wrong += row[3 * x] != page.blue || row[3 * x + 1] != page.green || row[3 * x + 2] != page.red;
            wrong += row[kStride - 1] != 0;
        }
        std::free(result.bitmap);
        EXPECT_EQ(0u, wrong) << page.svg;
    }
}

} // namespace
