// Text and sizes through the exports, with the tests' own fonts (tests/fonts/README.md: Noto Sans
// for every generic family and as the fallback, Yellowtail as an installed family no generic
// family resolves to and as Helvetica's substitute, a dingbat face answered first for fantasy, a
// few colour emoji).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "HostImage.h"

namespace {

constexpr unsigned kWhite = 0xFFFFFF;

struct FamilyCase
{
    const char* name;
    const char* family; // the font-family attribute, empty for none
    const char* drawnAs; // the family whose page it must equal, empty when it is its own
};
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

const FamilyCase kFamilies[] = {
    {"NoFamily", "", "sans-serif"},
    {"Generic", "sans-serif", ""},
    {"InstalledButNoGenericsChoice", "Yellowtail", ""},
    {"CaseIsIgnored", "YELLOWTAIL", "Yellowtail"},
    {"NotInstalledFallsBack", "No Such Family", "sans-serif"},
    {"FirstInstalledOfAList", "No Such Family, Yellowtail, sans-serif", "Yellowtail"},
};

class Text : public InitialisedModule, public ::testing::WithParamInterface<FamilyCase>
{
protected:
    DecodedPage Page(const std::string& family, const std::string& letters)
    {
        const std::string attribute = family.empty() ? "" : " font-family=\"" + family + "\"";
        HostImage image(module, SvgWithRoot(R"(width="400" height="60")", "<text x=\"0\" y=\"45\" font-size=\"40\"" +
                                                                               attribute + ">" + letters + "</text>"));
        EXPECT_EQ(IDP_OK, image.OpenResult());
        return Decode(module, image.Handle(), DecodeRequest(0, 1000, 1000));
    }
};

// Real glyphs: eight narrow letters take far less room than eight wide ones, where a placeholder
// box has one width for all.
TEST_P(Text, IsDrawnWithTheGlyphsOfTheFamilyItAsksFor)
{
    const FamilyCase& c = GetParam();
    const int narrow = InkWidth(Page(c.family, "iiiiiiii"), kWhite);
    const int wide = InkWidth(Page(c.family, "WWWWWWWW"), kWhite);
    EXPECT_GT(narrow, 0) << "no text drawn";
    EXPECT_GT(wide, 2 * narrow) << "every glyph is as wide as any other: drawn without a font";

    const DecodedPage page = Page(c.family, "Wag");
    ASSERT_TRUE(page.produced);
    if (*c.drawnAs != '\0') {
        EXPECT_EQ(Page(c.drawnAs, "Wag").rows, page.rows) << "not drawn in " << c.drawnAs;
    } else if (std::string(c.family) != "sans-serif") {
        EXPECT_NE(Page("sans-serif", "Wag").rows, page.rows) << "drawn in the fallback, not in " << c.family;
    }
}
INSTANTIATE_TEST_SUITE_P(Families, Text, ::testing::ValuesIn(kFamilies),
                         [](const auto& row) { return std::string(row.param.name); });

std::string TextDocument(const std::string& family, const std::string& content)
{
    return SvgWithRoot(R"(width="400" height="60")", "<text x=\"0\" y=\"45\" font-size=\"40\" font-family=\"" + family +
                                                          "\">" + content + "</text>");
}

// Column ranges of the page holding coloured pixels (not grey: a glyph or a box of one colour is
// grey on white), runs closer than a space's width taken as one picture.
int ColourPictures(const DecodedPage& page)
{
    const auto coloured = [](unsigned bgr) {
        const int b = static_cast<int>(bgr >> 16), g = static_cast<int>((bgr >> 8) & 0xFF);
        const int r = static_cast<int>(bgr & 0xFF);
        return std::max({r, g, b}) - std::min({r, g, b}) > 60;
    };
    int pictures = 0, lastColumn = -1000;
    for (int x = 0; x < page.width; ++x) {
        bool any = false;
        for (int row = 0; row < page.height && !any; ++row)
            any = coloured(page.Pixel(x, row));
        if (!any)
            continue;
        if (x - lastColumn > 6)
            ++pictures;
        lastColumn = x;
    }
    return pictures;
}

enum class Expect
{
    SameAs,         // the page equals the reference document's
    DiffersFrom,    // the page is not the reference document's
    ColourPictures, // opens, and shows that many pictures in colour
    Filled,         // the page is the document's colour in every corner
};

struct DesktopCase
{
    const char* name;
    std::string document;
    Expect expect;
    std::string reference; // SameAs, DiffersFrom: the document it must or must not look like
    int pictures = 0;      // ColourPictures
};
void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

// Pages as a browser on a desktop shows them.
const DesktopCase kDesktop[] = {
    // The first family's substitute, not the generic the list ends with.
    {"ListTakesTheFirstFamilysSubstitute", TextDocument("Helvetica, Arial, sans-serif", "Wag"), Expect::SameAs,
     TextDocument("Yellowtail", "Wag")},
    {"AFamilyWithoutSubstituteGivesWayToTheNext", TextDocument("Arial, Yellowtail, sans-serif", "Wag"), Expect::SameAs,
     TextDocument("Yellowtail", "Wag")},
    // fantasy's first face has pictures for letters: passed over for the next face with letters.
    {"GenericWithoutCoverage", TextDocument("fantasy", "Wag"), Expect::SameAs, TextDocument("sans-serif", "Wag")},
    // The named face draws the letters as pictures, as asked.
    {"ANamedDingbatFaceIsUsed", TextDocument("Glyphora Test Dingbats", "Wag"), Expect::DiffersFrom,
     TextDocument("sans-serif", "Wag")},
    // Each emoji from the colour face, the skin-tone sequence as its one picture, no box.
    {"EmojiAfterText", TextDocument("sans-serif", "Emoji: &#x1F600; &#x1F389; &#x1F44D;&#x1F3FD;"),
     Expect::ColourPictures, "", 3},
    // Asked to be pictures: a keycap, the emoji variation selector.
    {"KeycapAndVariationSelector", TextDocument("sans-serif", "1&#xFE0F;&#x20E3; &#x2764;&#xFE0F;"),
     Expect::ColourPictures, "", 2},
    // The text's face has a heart of its own; the variation selector asks for the picture.
    {"VariationSelectorOverTheFacesOwnGlyph", TextDocument("Glyphora Test Dingbats", "&#x2764;&#xFE0F;"),
     Expect::ColourPictures, "", 1},
    // Failed to open: its face shapes the sequence with fewer glyphs than the text's face.
    {"EmojiSpanAfterText",
     TextDocument("sans-serif",
                  "Emoji: <tspan font-family=\"Noto Color Emoji\">&#x1F600; &#x1F389; &#x1F44D;&#x1F3FD;</tspan>"),
     Expect::ColourPictures, "", 3},
    {"EmojiSpanBeforeText",
     TextDocument("sans-serif", "<tspan font-family=\"Noto Color Emoji\">&#x1F44D;&#x1F3FD;</tspan> ok &#x1F600;"),
     Expect::ColourPictures, "", 2},
    // 200 x 100 from the viewBox; the picture laid out in that viewport, not at 200 x 378 and shrunk.
    {"PercentageWidthWithViewBoxFillsThePage",
     SvgWithRoot(R"(width="100%" height="100mm" viewBox="0 0 200 100")",
                 R"(<rect width="200" height="100" fill="#00f"/>)"),
     Expect::Filled, "", 0},
    {"PercentageHeightWithViewBoxFillsThePage",
     SvgWithRoot(R"(width="50mm" height="80%" viewBox="10 10 100 50")",
                 R"(<rect x="10" y="10" width="100" height="50" fill="#00f"/>)"),
     Expect::Filled, "", 0},
};

class Desktop : public InitialisedModule, public ::testing::WithParamInterface<DesktopCase>
{
protected:
    DecodedPage Page(const std::string& document)
    {
        HostImage image(module, document);
        EXPECT_EQ(IDP_OK, image.OpenResult());
        if (image.OpenResult() != IDP_OK)
            return {};
        return Decode(module, image.Handle(), DecodeRequest(0, 1000, 1000));
    }
};

TEST_P(Desktop, PageIsWhatABrowserShows)
{
    const DesktopCase& c = GetParam();
    const DecodedPage page = Page(c.document);
    ASSERT_TRUE(page.produced);
    switch (c.expect) {
    case Expect::SameAs: {
        EXPECT_GT(InkWidth(page, kWhite), 0) << "no text drawn";
        EXPECT_EQ(Page(c.reference).rows, page.rows);
        break;
    }
    case Expect::DiffersFrom:
        EXPECT_GT(InkWidth(page, kWhite), 0) << "nothing drawn";
        EXPECT_NE(Page(c.reference).rows, page.rows);
        break;
    case Expect::ColourPictures:
        EXPECT_EQ(c.pictures, ColourPictures(page));
        break;
    case Expect::Filled: {
        constexpr unsigned kBlue = 0xFF0000; // blue, green, red bytes
        for (const auto& [x, row] : {std::pair{0, 0}, {page.width - 1, 0}, {0, page.height - 1},
                                      {page.width - 1, page.height - 1}, {page.width / 2, page.height / 2}})
            EXPECT_EQ(kBlue, page.Pixel(x, row)) << x << ", " << row << " of " << page.width << " x " << page.height;
        break;
    }
    }
}
INSTANTIATE_TEST_SUITE_P(Rows, Desktop, ::testing::ValuesIn(kDesktop),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
