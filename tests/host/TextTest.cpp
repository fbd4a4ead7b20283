// Text through the exports, with the tests' own fonts (Noto Sans for every generic family and as
// the fallback, Yellowtail as an installed family no generic family resolves to).
#include <gtest/gtest.h>

#include <string>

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

} // namespace
