// Which documents a worker without fonts may be given: only those that certainly draw no text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/TextFree.h"

namespace {

// The expected answer is true only where the check can be sure; a document that draws no text may
// still rightly get false.
struct Case
{
    const char* name;
    std::string document;
    bool textFree;
};

// For ASCII only: after the byte order mark each character is followed by a zero byte, so "<"
// becomes 3C 00.
std::string Utf16Le(const std::string& ascii)
{
    std::string wide = "\xff\xfe";
    for (const char c : ascii)
        wide += std::string{c, '\0'};
    return wide;
}

TEST(TextFree, OnlyDocumentsThatCannotDrawTextAreTextFree)
{
    // Used twice, as it is and in UTF-16, so that the encoding alone turns the answer to false.
    const std::string shapes = R"(<svg xmlns="http://www.w3.org/2000/svg"><circle r="8"/></svg>)";
    // The entity's character references spell "<text", though no such tag can be found in the
    // bytes. The gzip head is given its length of 4, as its last byte is zero and would otherwise
    // end the string early.
    const std::vector<Case> cases = {
        {"shapes", shapes, true},
        {"an XML declaration and a style sheet",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg><style>rect{fill:red}</style><rect/></svg>", true},
        {"a text element", R"(<svg><text>Hi</text></svg>)", false},
        {"a prefixed text element", R"(<s:svg xmlns:s="http://www.w3.org/2000/svg"><s:text>Hi</s:text></s:svg>)",
         false},
        {"a picture embedded in base64, which may hold text",
         R"(<svg><image href="data:image/svg+xml;base64,PHN2Zz48L3N2Zz4="/></svg>)", false},
        {"a PNG embedded, the scheme in capitals", R"(<svg><image href="DATA:image/png;base64,iVBO"/></svg>)", false},
        {"the scheme in mixed case, after other colons",
         R"(<svg xmlns:x="http://www.w3.org/1999/xlink"><image x:href="dAtA:image/png;base64,iVBO"/></svg>)", false},
        {"colons in names and values only", R"(<svg xmlns:i="urn:x" i:label="a:b"><rect/></svg>:)", true},
        {"an entity that could spell a text element", R"(<!DOCTYPE svg [<!ENTITY t "&#60;&#116;ext>">]><svg/>)",
         false},
        {"UTF-16", Utf16Le(shapes), false},
        {"gzip", std::string("\x1f\x8b\x08\x00", 4) + "anything", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is passed along because some of these documents contain zero bytes.
        EXPECT_EQ(c.textFree, platform::svg::DrawsNoText(reinterpret_cast<const std::uint8_t*>(c.document.data()),
                                                          c.document.size()));
    }
}

} // namespace
