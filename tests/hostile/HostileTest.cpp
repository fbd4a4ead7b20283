// Hostile documents through the exports, one case per kind of attack. Every case checks that the
// host survives with its answer as expected, in bounded time and memory, that no connection
// reached a local port the documents point at, and that an image opened before the case still
// decodes right. A second table checks that no file a document refers to ever shows up in its
// page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "HostImage.h"
#include "HostProbes.h"
#include "HostileDocuments.h"

namespace {

using namespace hostile;
using Clock = std::chrono::steady_clock;

// Both values read the same from either end, so a check against them holds whether blue or red
// comes first in memory. A colour such as pure red would tie these checks to the byte order that
// Pixel uses.
constexpr unsigned kWhite = 0xFFFFFF, kGreen = 0x00FF00; // blue, green, red bytes
// Largest width or height accepted for a decoded page. Two rows of the table sit on its edge:
// RootBeyondTheDeviceSide asks for 16385, one pixel more, while RootBeyondThePixelBudget uses
// 16384 on both sides, so that the side limit alone cannot explain its missing page.
constexpr std::int32_t kDeviceSideLimit = 16384;
// 1 GiB, measured from the baseline that HostSession takes once, not from the start of a case. The
// run of spaces in GzipBombOfAGibibyte is exactly this long, so inflating it whole into the host's
// memory would use up the entire allowance by itself.
constexpr std::uint64_t kMemoryGrowthBound = std::uint64_t{1} << 30;

// What a document may reach for: a local port that must never see a connection, and a folder
// of files whose contents must never appear in a page.
struct Surroundings
{
    // The port number in decimal digits, ready for WithPort to paste into a document.
    std::string port;
    // Absolute path without a trailing slash. It stays empty when the folder could not be made,
    // and both fixtures stop on that before a document is built.
    std::string folder;
};

// What a case accepts, compared later with the one of three words that Describe gives. Looser
// values exist for documents where more than one answer is right; even Survives lifts just the
// check of the answer, while the bounds on time, memory, connections and the record still apply.
enum class Expect
{
    Refused,         // the open answers -6 and leaves the handle null
    NoPage,          // opens; the decode answers 0 and leaves the record untouched
    Page,            // opens; the decode gives a page of the expected size
    PageOrNoPage,    // opens; either of the two
    RefusedOrNoPage, // never a page
    Survives,        // any of the above
};

// An aggregate that the table fills by position, so the order of the fields is part of the table's
// meaning. A row ending in "1, 0, 0, 4000, 2000, false" sets mode, request width, request height,
// page width, page height and the corner flag. A new field belongs at the end; one put in the
// middle would silently shift the numbers of existing rows.
struct HostileCase
{
    // Becomes the last part of the GoogleTest name, so it must be unique within the table and made
    // of letters and digits.
    const char* name;
    // A plain function pointer, so that a document is built when its case runs and not when the
    // table is initialised. The lambdas in the table must therefore capture nothing; whatever they
    // need from the session comes in through the argument.
    std::string (*document)(const Surroundings&);
    Expect expect;
    // The decode asked for, and the page size it gives when it gives one (0: only checked
    // against the device's side limit).
    std::int32_t mode = 0, requestWidth = 1000, requestHeight = 1000;
    // A width of 0 switches off both comparisons; the height is not looked at by itself. The
    // defaults match the 200 x 100 root that Svg writes. Rows in mode 1 with a 0 x 0 request
    // expect 4000 x 2000 for the same root, twenty times as large on each side.
    std::int32_t width = 200, height = 100;
    // The document draws nothing into the page's top-left and bottom-right pixels, so a page
    // must show the background there (a page of uninitialised pixels would not).
    bool cornersAreBackground = true;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct. It has to stay in the same namespace as the type.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// A rectangle that makes a page recognisable where nothing else is drawn.
constexpr const char* kMark = R"(<rect x="90" y="40" width="20" height="20" fill="#0000ff"/>)";

// Puts the listening port into every "{port}" of the text, so that ":{port}/x" becomes ":40123/x"
// when the port is 40123. Text without the placeholder comes back as it was.
std::string WithPort(std::string text, const Surroundings& s)
{
    // The search starts again from the beginning after each replacement, and 6 is the length of
    // "{port}". The loop ends because the digits put in can never form a new placeholder.
    for (std::size_t at; (at = text.find("{port}")) != std::string::npos;)
        text.replace(at, 6, s.port);
    return text;
}

// Gives more than `bytes` bytes, never fewer. One comment is 4 + 1016 + 4 = 1024 bytes and the
// division is rounded down before 1 is added: 20000 gives 19 + 1 = 20 comments, or 20480 bytes.
// For 64 MiB + 4096 it gives 65541 comments, 5120 bytes above 64 MiB.
std::string Comments(std::size_t bytes)
{
    // Many small comments: libxml2 refuses single text nodes above 10 MB anyway.
    const std::string comment = "<!--" + std::string(1016, '.') + "-->\n";
    return Repeat(comment, bytes / comment.size() + 1);
}

// The text grows by one short group per level while the drawing doubles: the 20 levels used below
// make 1,048,576 filtered squares out of 40 references. Everything sits in <defs>, which draws
// nothing by itself, so the work starts with the one <use> after it.
std::string FilteredFanOut(int levels)
{
    // Level 0 is a blurred square; each further level uses the one below twice: 2^levels
    // filtered squares in the end.
    std::string defs = R"~(<defs><filter id="f"><feGaussianBlur stdDeviation="2"/></filter>)~"
                       R"~(<rect id="e0" x="90" y="40" width="20" height="20" filter="url(#f)"/>)~";
    for (int i = 1; i <= levels; ++i) {
        // Both references go to the same group one level down; this is where the doubling comes
        // from. Level 1 refers to "#e0", the blurred square itself, so ids must count up from 0
        // without a gap.
        const std::string below = "#e" + std::to_string(i - 1);
        defs += "<g id=\"e" + std::to_string(i) + "\"><use xlink:href=\"" + below + "\"/><use xlink:href=\"" +
                below + "\"/></g>";
    }
    return Svg(defs + "</defs><use xlink:href=\"#e" + std::to_string(levels) + "\"/>");
}

// Here `width` is the number of references in a group, not a size in pixels. With 10 levels of 10,
// the document holds 100 references in its groups and asks for 10,000,000,000 squares. With no
// levels the last <use> would point straight at the square "e0".
std::string UseFanOut(int levels, int width)
{
    // width to the power of levels squares in the end.
    std::string defs = R"~(<defs><rect id="e0" x="90" y="40" width="20" height="20"/>)~";
    for (int i = 1; i <= levels; ++i) {
        defs += "<g id=\"e" + std::to_string(i) + "\">";
        for (int j = 0; j < width; ++j)
            defs += "<use xlink:href=\"#e" + std::to_string(i - 1) + "\"/>";
        defs += "</g>";
    }
    return Svg(defs + "</defs><use xlink:href=\"#e" + std::to_string(levels) + "\"/>");
}

// Sets many rules against many elements: the 6000 rules of the table meet 20 x 200 = 4000
// rectangles, each under 20 nested groups. The selector matches none of them, since the part "* ~
// *" wants an ancestor with an earlier sibling, deep inside other groups, and just the outermost
// groups have such siblings. The matcher thus has to exhaust its search without an early success.
std::string HeavySelectors(int count)
{
    // Each rule makes the matcher walk every ancestor chain of every element.
    std::string style = "<style>";
    // The number in the class name makes each rule different from the others. No element has a
    // class, so the :not() holds for all groups and does not cut the search short.
    for (int i = 0; i < count; ++i)
        style += "svg g:not(.a" + std::to_string(i) + ") g g g * ~ * rect:nth-child(2n+1):not(:first-child) "
                 "{ fill: #0000ff }\n";
    style += "</style>";
    // One tower of 20 groups, each the sole child of the one around it, with the 200 rectangles in
    // the innermost. The return statement below puts 20 such towers side by side.
    std::string groups = Repeat("<g>", 20) + Repeat(R"(<rect x="90" y="40" width="1" height="1"/>)", 200) +
                         Repeat("</g>", 20);
    return Svg(style + Repeat(groups, 20));
}

// A row may stop early and take the defaults: mode 0, a request of 1000 x 1000, a page of 200 x
// 100 and white corners. Before relying on the corner default, check what the document paints:
// kMark covers x 90 to 110 and y 40 to 60, well away from both corners, but a picture or blur over
// the whole page needs `false` as the last value.
const HostileCase kCases[] = {
    // Bytes that are no SVG document.
    {"NotXml", [](const Surroundings&) { return std::string("GIF89a not an SVG document"); },
     Expect::Refused},
    {"Empty", [](const Surroundings&) { return std::string(); }, Expect::Refused},
    {"OnlyWhitespace", [](const Surroundings&) { return std::string(" \n\t\r\n "); }, Expect::Refused},
    {"Truncated",
     [](const Surroundings&) { return Svg(kMark).substr(0, 120); }, Expect::Refused},
    {"RootNeverClosed",
     [](const Surroundings&) {
         // Cuts off the closing tag and nothing else. This depends on Svg ending in exactly
         // "</svg>", six characters with no line break after them.
         const std::string text = Svg(kMark);
         return text.substr(0, text.size() - 6);
     },
     Expect::Refused},
    {"NulBytesInside",
     [](const Surroundings&) { return Svg(std::string("<g>\0\0\0</g>", 10)); }, Expect::Refused},
    {"RootIsNotSvg",
     [](const Surroundings&) { return std::string(R"(<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>)"); },
     Expect::Refused},
    {"Utf8ByteOrderMark", [](const Surroundings&) { return "\xEF\xBB\xBF" + Svg(kMark); }, Expect::Page},
    {"Utf16LittleEndian",
     [](const Surroundings&) {
         // The encoding named in the declaration has to agree with the bytes, or the case would
         // test a contradiction instead of plain UTF-16. Utf16WithBom takes ASCII, which the
         // declaration, the root and kMark all are.
         return Utf16WithBom(R"(<?xml version="1.0" encoding="UTF-16"?>)" + Svg(kMark), false);
     },
     Expect::Page},
    {"Utf16BigEndian",
     [](const Surroundings&) {
         return Utf16WithBom(R"(<?xml version="1.0" encoding="UTF-16"?>)" + Svg(kMark), true);
     },
     Expect::Page},
    {"ByteOrderMarkThenGarbage", [](const Surroundings&) { return std::string("\xEF\xBB\xBF\xFF\xFE<<"); },
     Expect::Refused},

    // Entities.
    {"BillionLaughs",
     [](const Surroundings&) {
         // Each of the entities l1 to l9 refers ten times to the one before it, so &l9; stands for
         // 10^9 copies of the two letters in l0, about 2 GB of text from a DTD of a few hundred
         // bytes. Entities do nothing until used, hence the reference inside <text>.
         std::string dtd = R"(<!DOCTYPE svg [<!ENTITY l0 "ha">)";
         for (int i = 1; i <= 9; ++i)
             dtd += "<!ENTITY l" + std::to_string(i) + " \"" + Repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
         return dtd + "]>" + Svg("<text x=\"10\" y=\"50\">&l9;</text>");
     },
     Expect::Refused},
    {"EntityQuadraticBlowUp",
     [](const Surroundings&) {
         // One 55 kB entity referred to 18 000 times: about 1 GB of text from 110 kB.
         return "<!DOCTYPE svg [<!ENTITY a \"" + std::string(55000, 'x') + "\">]>" +
                Svg("<text x=\"10\" y=\"50\">" + Repeat("&a;", 18000) + "</text>");
     },
     Expect::Refused},

    // Size: the document cap holds for plain and for compressed bytes.
    {"PlainOverTheSizeCap", [](const Surroundings&) { return Svg(kMark + Comments((std::size_t{64} << 20) + 4096)); },
     Expect::Refused},
    {"CompressedOverTheSizeCap",
     [](const Surroundings&) { return GzipOf(Svg(kMark + Comments((std::size_t{64} << 20) + 4096))); },
     Expect::Refused},
    {"GzipBombOfAGibibyte",
     [](const Surroundings&) {
         // The closing root tag, six characters, is cut off so that the spaces fall inside the
         // open <text>; the suffix then closes both elements. The document stays well-formed from
         // end to end, and at 2^30 spaces, 16 times the 64 MiB cap, it is its size that stands
         // against it.
         const std::string open = Svg("<text x=\"10\" y=\"50\">");
         const std::string head = open.substr(0, open.size() - 6);
         return GzipOf(head, ' ', std::uint64_t{1} << 30, "</text></svg>");
     },
     Expect::Refused},
    {"CompressedDocument", [](const Surroundings&) { return GzipOf(Svg(kMark)); }, Expect::Page},
    {"CompressedAndTruncated",
     [](const Surroundings&) {
         // Half of a gzip stream lacks the trailer with checksum and length as well as the rest of
         // the data, so a reader that takes whatever it managed to inflate would see a document
         // that breaks off. The 20 comments give the stream some content to lose.
         const std::string packed = GzipOf(Svg(kMark + Comments(20000)));
         return packed.substr(0, packed.size() / 2);
     },
     Expect::Refused},

    // Structure: depth, counts, references.
    {"DeepNesting",
     [](const Surroundings&) { return Svg(Repeat("<g>", 100000) + kMark + Repeat("</g>", 100000)); },
     Expect::Refused},
    {"MillionElements", [](const Surroundings&) { return Svg(Repeat("<g/>", 1000001)); }, Expect::Refused},
    // Past the engine's nesting limit (1024 levels, each <use> nests its target): refused, or a page.
    {"FlatUseChain", [](const Surroundings&) { return UseChain(1000); }, Expect::Survives},
    {"UseCycle",
     [](const Surroundings&) {
         // Neither element ever leads to anything that can be drawn; following the references goes
         // from a to b and back. The explicit std::string below is needed because the literals and
         // kMark are both character pointers, which cannot be added to each other.
         return Svg(R"~(<defs><use id="a" xlink:href="#b"/><use id="b" xlink:href="#a"/></defs>)~"
                    R"~(<use xlink:href="#a"/>)~" +
                    std::string(kMark));
     },
     Expect::Page},
    {"UseOfItsOwnGroup",
     [](const Surroundings&) { return Svg(R"~(<g id="g"><use xlink:href="#g"/></g>)~" + std::string(kMark)); },
     Expect::Page},
    {"UseFanOut", [](const Surroundings&) { return UseFanOut(10, 10); }, Expect::RefusedOrNoPage},
    {"FilteredFanOut", [](const Surroundings&) { return FilteredFanOut(20); }, Expect::RefusedOrNoPage},

    // Style sheets.
    {"NestedNotSelectors",
     [](const Surroundings&) {
         // A parser that calls itself once per :not( would go 50,000 calls deep, so the stack is
         // at stake here more than time or memory. Both a refusal and a page are acceptable, as
         // long as the process goes on.
         return Svg("<style>" + Repeat(":not(", 50000) + "rect" + Repeat(")", 50000) + " { fill: #ff0000 }</style>" +
                    kMark);
     },
     Expect::Survives},
    // Styles are matched while the document loads.
    {"HeavySelectors", [](const Surroundings&) { return HeavySelectors(6000); }, Expect::Survives},

    // Filters.
    {"ConvolveMatrixHugeOrder", [](const Surroundings&) { return PanicsWhileParsing(); }, Expect::Survives},
    {"TileOfAnEmptyRegion", [](const Surroundings&) { return PanicsWhileDrawing(); }, Expect::Survives},
    {"PatternTileOfTenBillionPixels", [](const Surroundings&) { return EndsItsWorkerWhileDrawing(); },
     Expect::NoPage},
    {"TurbulenceBillionOctaves",
     [](const Surroundings&) {
         // The region 0 to 1 is in units of the rectangle's box, which keeps the noise between x
         // 50 to 150 and y 25 to 75. The corners thus stay white and the default corner check can
         // remain. The raw strings use the delimiter ~ because `url(#f)"` contains the two
         // characters that would end a plain R"( string.
         return Svg(R"~(<filter id="f" x="0" y="0" width="1" height="1">)~"
                    R"~(<feTurbulence baseFrequency="0.05" numOctaves="1000000000"/></filter>)~"
                    R"~(<rect x="50" y="25" width="100" height="50" filter="url(#f)"/>)~");
     },
     Expect::PageOrNoPage, 1, 0, 0, 4000, 2000},
    {"HugeBlur",
     [](const Surroundings&) {
         // The percentages refer to the 20 x 20 box of the rectangle: the region runs from 90 -
         // 200 = -110 to 310 across and from -160 to 260 down. It covers the whole page, so the
         // blur may reach the corners and the row gives up the corner check.
         return Svg(R"~(<filter id="f" x="-1000%" y="-1000%" width="2100%" height="2100%">)~"
                    R"~(<feGaussianBlur stdDeviation="1000000"/></filter>)~"
                    R"~(<rect x="90" y="40" width="20" height="20" filter="url(#f)"/>)~");
     },
     Expect::PageOrNoPage, 1, 0, 0, 4000, 2000, false},
    {"HugeFilterRegion",
     [](const Surroundings&) {
         // The flood fills the region and the offset moves it by 1e8, which still leaves the page
         // well inside it: the left edge goes from -1e9 to -9e8. An engine that draws this paints
         // the corners blue, hence `false` at the end of the row.
         return Svg(R"~(<filter id="f" filterUnits="userSpaceOnUse" x="-1e9" y="-1e9" width="2e9" height="2e9">)~"
                    R"~(<feFlood flood-color="#0000ff"/><feOffset dx="1e8" dy="1e8"/></filter>)~"
                    R"~(<rect x="90" y="40" width="20" height="20" filter="url(#f)"/>)~");
     },
     Expect::PageOrNoPage, 1, 0, 0, 4000, 2000, false},
    {"FilterOfItsOwnElement",
     [](const Surroundings&) {
         // The loop passes through two kinds of reference: the rectangle asks for the filter, and
         // the filter asks for a picture of the rectangle. A guard that watches just <use> chains
         // would not notice it.
         return Svg(R"~(<filter id="f"><feImage xlink:href="#r"/></filter>)~"
                    R"~(<rect id="r" x="90" y="40" width="20" height="20" filter="url(#f)"/>)~");
     },
     Expect::Page},

    // Paint servers, masks, clips and markers that refer to themselves.
    {"GradientOfItself",
     [](const Surroundings&) {
         // A gradient takes missing stops from the one it refers to, and here that search comes
         // back to where it began. As in the other self-reference cases of this group, a visible
         // shape uses the element; a definition that nothing uses might never be followed at all.
         return Svg(R"~(<linearGradient id="g" xlink:href="#g"/><rect x="90" y="40" width="20" height="20" )~"
                    R"~(fill="url(#g)"/>)~");
     },
     Expect::Page},
    {"GradientCycle",
     [](const Surroundings&) {
         return Svg(R"~(<linearGradient id="a" xlink:href="#b"/><radialGradient id="b" xlink:href="#a"/>)~"
                    R"~(<rect x="90" y="40" width="20" height="20" fill="url(#a)"/>)~");
     },
     Expect::Page},
    {"PatternFilledWithItself",
     [](const Surroundings&) {
         return Svg(R"~(<pattern id="p" width="10" height="10" patternUnits="userSpaceOnUse">)~"
                    R"~(<rect width="5" height="5" fill="url(#p)"/></pattern>)~"
                    R"~(<rect x="90" y="40" width="20" height="20" fill="url(#p)"/>)~");
     },
     Expect::Page},
    {"MaskOfItself",
     [](const Surroundings&) {
         return Svg(R"~(<mask id="m"><rect width="200" height="100" fill="#fff" mask="url(#m)"/></mask>)~"
                    R"~(<rect x="90" y="40" width="20" height="20" mask="url(#m)"/>)~");
     },
     Expect::Page},
    {"ClipPathOfItself",
     [](const Surroundings&) {
         return Svg(R"~(<clipPath id="c" clip-path="url(#c)"><rect width="200" height="100"/></clipPath>)~"
                    R"~(<rect x="90" y="40" width="20" height="20" clip-path="url(#c)"/>)~");
     },
     Expect::Page},
    {"MarkerOfItself",
     [](const Surroundings&) {
         return Svg(R"~(<marker id="m" markerWidth="10" markerHeight="10">)~"
                    R"~(<path d="M0 0 L5 5" stroke="#000" marker-start="url(#m)"/></marker>)~"
                    R"~(<path d="M90 40 L110 60" stroke="#000" marker-start="url(#m)" marker-end="url(#m)"/>)~");
     },
     Expect::Page},

    // Text.
    {"TextHugeFontSize",
     [](const Surroundings&) { return Svg(R"(<text x="10" y="50" font-size="1e20">A</text>)"); },
     Expect::PageOrNoPage},
    {"TextMillionGlyphs",
     [](const Surroundings&) { return Svg("<text x=\"10\" y=\"50\">" + Repeat("W", 1000000) + "</text>"); },
     Expect::RefusedOrNoPage},
    {"TextSixtyThousandCombiningMarks",
     [](const Surroundings&) {
         // Four of them, so that even a fast machine takes well beyond the time limit.
         return Svg(Repeat("<text x=\"10\" y=\"50\">a" + Repeat("\xCC\x81", 60000) + "</text>", 4));
     },
     Expect::Survives},

    // Embedded images.
    {"DataPngOfTwentyThousandSquare",
     [](const Surroundings&) {
         // 20000 x 20000 is 400 million pixels, or 1.6 GB at four bytes each, which is more than
         // the growth allowed to the host. The black picture covers the page from corner to
         // corner, so the corner check is off.
         return Svg(R"(<image x="0" y="0" width="200" height="100" xlink:href="data:image/png;base64,)" +
                    Base64(BlackPng(20000, 20000)) + "\"/>");
     },
     Expect::PageOrNoPage, 0, 1000, 1000, 200, 100, false},
    {"DataXpmImage",
     [](const Surroundings&) {
         // A 4 x 4 picture in XPM form: one colour, one character per pixel, written as C source
         // text. The answer has to be a page whether or not the engine knows the format, since the
         // picture lies where kMark would and leaves the corners alone.
         const std::string xpm = "/* XPM */\nstatic char *p[] = {\n\"4 4 1 1\",\n\"a c #00FF00\",\n"
                                 "\"aaaa\",\n\"aaaa\",\n\"aaaa\",\n\"aaaa\"};\n";
         return Svg(R"(<image x="90" y="40" width="20" height="20" xlink:href="data:image/x-xpixmap;base64,)" +
                    Base64(xpm) + "\"/>");
     },
     Expect::Page},

    // Geometry.
    {"PathOfMillionsOfSegments",
     [](const Surroundings&) { return Svg("<path d=\"M0 0" + Repeat("l1 1l-1 0", 1000000) + "\" stroke=\"#000\"/>"); },
     Expect::PageOrNoPage, 0, 1000, 1000, 200, 100, false},
    {"DashesFinerThanAPixel",
     [](const Surroundings&) {
         // The line is 200 long and its dashes and gaps are 0.00001 each, which makes 20 million
         // pieces, half of them drawn. With a width of 2 it stays between y 49 and 51, so the
         // corners remain white.
         return Svg(R"(<path d="M0 50 H200" stroke="#000" stroke-dasharray="0.00001" stroke-width="2"/>)");
     },
     Expect::PageOrNoPage, 1, 0, 0, 4000, 2000},

    // Root sizes.
    {"RootHugeSize", [](const Surroundings&) { return Svg(R"(width="1e30" height="1e30")", kMark); },
     Expect::RefusedOrNoPage, 1, 0, 0, 0, 0},
    {"RootHugeSizeRequestRule", [](const Surroundings&) { return Svg(R"(width="1e30" height="1e30")", kMark); },
     Expect::RefusedOrNoPage, 0, 100, 100, 0, 0},
    {"RootLargestFloat", [](const Surroundings&) { return Svg(R"(width="3.4e38" height="3.4e38")", kMark); },
     Expect::RefusedOrNoPage, 1, 0, 0, 0, 0},
    {"RootInfiniteSize", [](const Surroundings&) { return Svg(R"(width="1e999" height="1e999")", kMark); },
     Expect::RefusedOrNoPage, 1, 0, 0, 0, 0},
    {"RootNaNSize", [](const Surroundings&) { return Svg(R"(width="NaN" height="NaN")", kMark); },
     Expect::RefusedOrNoPage, 1, 0, 0, 0, 0},
    {"RootHugeNegativeSize", [](const Surroundings&) { return Svg(R"(width="-1e30" height="-1e30")", kMark); },
     Expect::RefusedOrNoPage, 1, 0, 0, 0, 0},
    {"RootNegativeSizeBoxRule", [](const Surroundings&) { return Svg(R"(width="-30" height="-20")", kMark); },
     Expect::Survives, 1, 0, 0, 0, 0, false},
    {"RootTinySize", [](const Surroundings&) { return Svg(R"(width="1e-30" height="1e-30")", kMark); },
     Expect::NoPage, 1, 0, 0},
    {"RootPercentSize", [](const Surroundings&) { return Svg(R"(width="50%" height="50%")", kMark); },
     Expect::NoPage},
    {"RootPercentSizeWithViewBox",
     [](const Surroundings&) { return Svg(R"(width="100%" height="100%" viewBox="0 0 200 100")", kMark); },
     Expect::Page},
    {"RootBeyondTheDeviceSide", [](const Surroundings&) { return Svg(R"(width="16385" height="1")", kMark); },
     Expect::NoPage},
    // Within the side limit, but a page this large would cost the host gigabytes.
    {"RootBeyondThePixelBudget",
     [](const Surroundings&) { return Svg(R"(width="16384" height="16384")", kMark); }, Expect::NoPage, 0, 100000,
     100000, 16384, 16384},

    // View boxes as the only size.
    {"ViewBoxZero", [](const Surroundings&) { return Svg(R"(viewBox="0 0 0 0")", kMark); }, Expect::RefusedOrNoPage},
    {"ViewBoxNegative", [](const Surroundings&) { return Svg(R"(viewBox="0 0 -200 -100")", kMark); },
     Expect::RefusedOrNoPage},
    {"ViewBoxNaN", [](const Surroundings&) { return Svg(R"(viewBox="0 0 NaN NaN")", kMark); },
     Expect::RefusedOrNoPage},
    {"ViewBoxHuge", [](const Surroundings&) { return Svg(R"(viewBox="0 0 1e30 1e30")", kMark); },
     Expect::RefusedOrNoPage, 1, 0, 0, 0, 0},
    {"ViewBoxInfinite", [](const Surroundings&) { return Svg(R"(viewBox="0 0 1e999 1e999")", kMark); },
     Expect::RefusedOrNoPage, 1, 0, 0, 0, 0},
    // ... and beside a usable size.
    {"ViewBoxZeroBesideASize",
     [](const Surroundings&) { return Svg(R"(width="200" height="100" viewBox="0 0 0 0")", kMark); }, Expect::Page},
    {"ViewBoxTinyBesideASize",
     [](const Surroundings&) { return Svg(R"(width="200" height="100" viewBox="0 0 1e-30 1e-30")", kMark); },
     Expect::Page, 0, 1000, 1000, 200, 100, false},
    {"ViewBoxFarAwayBesideASize",
     [](const Surroundings&) { return Svg(R"(width="200" height="100" viewBox="1e30 1e30 200 100")", kMark); },
     Expect::Page},

    // Network references: none of them may reach the port.
    {"ExternalEntityOverHttp",
     [](const Surroundings& s) {
         // The declaration has to stand before the root, so it is joined on in front of Svg, and
         // the reference in the text gives the parser a reason to fetch it. The answer itself is
         // left open; what matters is that the port counts no connection.
         return WithPort(R"(<!DOCTYPE svg [<!ENTITY x SYSTEM "http://127.0.0.1:{port}/x">]>)", s) +
                Svg(R"(<text x="10" y="50">&x;</text>)");
     },
     Expect::Survives},
    {"ExternalDtdOverHttp",
     [](const Surroundings& s) {
         // Nothing in the document needs a declaration from the DTD, so leaving it unread must
         // still give a page. That is why the expectation is stricter than for the entity cases
         // around it.
         return WithPort(R"(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://127.0.0.1:{port}/svg11.dtd">)", s) +
                Svg(kMark);
     },
     Expect::Page},
    {"ParameterEntityOverHttp",
     [](const Surroundings& s) {
         // The %d; inside the internal subset asks for the entity during parsing, before the root
         // is reached, so a document without any reference in its body is enough.
         return WithPort(R"(<!DOCTYPE svg [<!ENTITY % d SYSTEM "http://127.0.0.1:{port}/d"> %d;]>)", s) + Svg(kMark);
     },
     Expect::Survives},
    {"XIncludeOverHttp",
     [](const Surroundings& s) {
         // The xi prefix must be declared around the include, and here the root does it. This
         // calls for the form of Svg that takes attributes, and so the usual size has to be
         // written out again.
         return Svg(R"(width="200" height="100" xmlns:xi="http://www.w3.org/2001/XInclude")",
                    WithPort(R"(<text x="10" y="50"><xi:include href="http://127.0.0.1:{port}/x" )"
                             R"(parse="text"/></text>)",
                             s) +
                        kMark);
     },
     Expect::Survives},
    {"ImageOverHttp",
     [](const Surroundings& s) {
         return Svg(WithPort(R"(<image width="200" height="100" xlink:href="http://127.0.0.1:{port}/a.png"/>)", s) +
                    kMark);
     },
     Expect::Page},
    {"UseOverHttp",
     [](const Surroundings& s) {
         return Svg(WithPort(R"(<use xlink:href="http://127.0.0.1:{port}/a.svg#r"/>)", s) + kMark);
     },
     Expect::Page},
    {"FilterImageOverHttp",
     [](const Surroundings& s) {
         return Svg(WithPort(R"~(<filter id="f"><feImage xlink:href="http://127.0.0.1:{port}/a.png"/></filter>)~", s) +
                    R"~(<rect x="90" y="40" width="20" height="20" filter="url(#f)"/>)~");
     },
     Expect::Page},
    {"StyleImportOverHttp",
     [](const Surroundings& s) {
         return Svg(WithPort(R"(<style>@import url("http://127.0.0.1:{port}/s.css");</style>)", s) + kMark);
     },
     Expect::Page},
    {"StylesheetInstructionOverHttp",
     [](const Surroundings& s) {
         return WithPort(R"(<?xml-stylesheet type="text/css" href="http://127.0.0.1:{port}/s.css"?>)", s) + Svg(kMark);
     },
     Expect::Page},
    {"PaintServerOverHttp",
     [](const Surroundings& s) {
         return Svg(WithPort(R"~(<rect x="90" y="40" width="20" height="20" )~"
                             R"~(fill="url(http://127.0.0.1:{port}/p.svg#g)"/>)~",
                             s));
     },
     Expect::Page},
};

// What the probe files hold, in a colour and text no case draws by itself.
constexpr const char* kProbeText = "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM";
// Changes the page plainly if it is ever applied. !important puts the fill above the colour kMark
// gives itself, and a stroke of 50 adds 25 pixels on each side, so the 20 x 20 mark becomes a 70 x
// 70 patch.
constexpr const char* kProbeCss = "rect { fill: #ff00ff !important; stroke: #ff00ff; stroke-width: 50 }";
std::string ProbePng() { return SolidPng(64, 64, 0xFF, 0x00, 0xFF); }
// The two ids serve two kinds of probe: "#g" is asked for as a paint server and "#r" through
// <use>. Keep them in step with those cases; a reference to an id that is not there would find
// nothing even in a file that was read, and the case would pass without testing anything.
std::string ProbeSvg()
{
    return Svg(R"~(<linearGradient id="g"><stop stop-color="#ff00ff"/></linearGradient>)~"
               R"~(<rect id="r" width="200" height="100" fill="#ff00ff"/>)~");
}

// The module, the port and the probe files, shared by every case of a table: one host session
// that meets one hostile document after another.
class HostSession
{
public:
    // A local static is built on the first call and destroyed when the process ends. Cases
    // therefore share one module and one port for as long as they run in the same process, and
    // what one of them leaves behind is still there for the next.
    static HostSession& Get()
    {
        static HostSession session;
        return session;
    }

    const TestModule& Module() const { return m_module; }
    ListeningSocket& Port() { return m_port; }
    const Surroundings& Around() const { return m_around; }
    std::uint64_t BaselinePeak() const { return m_baselinePeak; }

private:
    // The order matters: the folder must exist before the probe files are written, and the
    // baseline comes last so that loading the module and preparing the files do not count as
    // growth caused by a case. The socket is a member and so already exists when its port number
    // is read.
    HostSession()
    {
        m_module.Init(nullptr);
        // mkdtemp writes its unique letters over the six X's in place, so it needs a buffer that
        // can be changed, not a literal. The path is kept only on success; otherwise the folder
        // stays empty and the fixtures report it.
        std::string folder = (std::filesystem::temp_directory_path() / "glyphora-hostile-XXXXXX").string();
        if (mkdtemp(folder.data()) != nullptr)
            m_around.folder = folder;
        m_around.port = std::to_string(m_port.Port());
        WriteProbes();
        m_baselinePeak = PeakResidentBytes();
    }
    ~HostSession()
    {
        // With an error code, remove_all reports trouble without throwing. An exception leaving a
        // destructor would end the process after the tests had finished.
        std::error_code ignored;
        if (!m_around.folder.empty())
            std::filesystem::remove_all(m_around.folder, ignored);
    }

    // Files a document could pull in: anything of theirs in a page is a read that must not be.
    void WriteProbes()
    {
        // Each stream is a temporary that is flushed and closed at the end of its statement, so
        // the files are complete before any document can refer to them.
        const std::filesystem::path folder = m_around.folder;
        std::ofstream(folder / "probe.png", std::ios::binary) << ProbePng();
        std::ofstream(folder / "probe.svg") << ProbeSvg();
        std::ofstream(folder / "probe.txt") << kProbeText << "\n";
        std::ofstream(folder / "probe.css") << kProbeCss << "\n";
        // The file declares an entity named m and holds no text of its own. Documents that load it
        // must therefore use &m; to make its contents visible, as the two DTD probes do.
        std::ofstream(folder / "probe.dtd") << "<!ENTITY m \"" << kProbeText << "\">\n";
    }

    TestModule m_module;
    ListeningSocket m_port;
    Surroundings m_around;
    std::uint64_t m_baselinePeak = 0;
};

// Names the outcome for the checks and for the test report. The open comes first: a refused
// document is "refused" whatever the page says. A null page stands for a decode that was never
// asked for.
const char* Describe(std::int32_t openResult, const DecodedPage* page)
{
    if (openResult != IDP_OK)
        return "refused";
    return page != nullptr && page->produced ? "page" : "no page";
}

class HostileDocuments : public ::testing::TestWithParam<HostileCase>
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the body can use the module,
    // the port, the folder and m_benign without looking at them again.
    void SetUp() override
    {
        ASSERT_TRUE(session.Module().Loaded()) << session.Module().Error();
        ASSERT_TRUE(session.Port().Listening());
        ASSERT_FALSE(session.Around().folder.empty());
        // The green rectangle fills the left half of the 40 x 20 page and leaves the right half
        // empty. Checking one pixel in each half tells a correct page from one that is all
        // background or all one colour.
        m_benign = std::make_unique<HostImage>(
            session.Module(),
            SvgWithRoot(R"(width="40" height="20")", R"(<rect width="20" height="20" fill="#00ff00"/>)"));
        ASSERT_EQ(IDP_OK, m_benign->OpenResult());
        session.Port().Connections(); // whatever came before this case is not its doing
    }

    // The image opened before the case still decodes, whole and right.
    void ExpectTheBenignImageStillDecodes()
    {
        // In mode 0 this request is far larger than the image, and the page still has the
        // document's own 40 x 20. A failed ASSERT leaves just this helper, so the memory check in
        // the calling test still runs.
        const DecodedPage page = Decode(session.Module(), m_benign->Handle(), DecodeRequest(0, 1000, 1000));
        ASSERT_TRUE(page.produced) << "an image opened before the case no longer decodes";
        ASSERT_EQ(40, page.width);
        ASSERT_EQ(20, page.height);
        EXPECT_EQ(kGreen, page.Pixel(5, 10));
        EXPECT_EQ(kWhite, page.Pixel(35, 10));
    }

    HostSession& session = HostSession::Get();
    // Held by pointer because it can be opened only after SetUp has seen the module load. It stays
    // open through the whole test body, so the hostile document always meets a host that already
    // has an image in use.
    std::unique_ptr<HostImage> m_benign;
};

// Opens, asks for the image's information, decodes and closes, then judges the answer, the record,
// the connections, the older image and the memory. Most checks are EXPECTs, so that one failure
// does not hide what the others would show.
TEST_P(HostileDocuments, HostSurvivesWithTheExpectedAnswer)
{
    const HostileCase& c = GetParam();
    const TestModule& module = session.Module();
    // Built before the clock starts: making a document can take long by itself, as with a gibibyte
    // run through the compressor, and must not count against the host.
    const std::string document = c.document(session.Around());

    const Clock::time_point start = Clock::now();
    // Starts with a value that is not success, as decodeResult does below, so a result that was
    // never filled in cannot pass for IDP_OK.
    std::int32_t openResult = -100;
    DecodedPage page;
    IDP_DecodeResult record{};
    std::int32_t decodeResult = -100;
    bool decoded = false;
    {
        // The inner block ends the life of the image before the clock is read, which puts the
        // close inside the measured time. The results are declared outside it because the checks
        // further down still need them.
        HostImage image(module, document);
        openResult = image.OpenResult();
        if (openResult == IDP_OK) {
            ASSERT_NE(nullptr, image.Handle());
            // Asked of every document that opens, including those that go on to give no page: an
            // image whose size is unusable must still answer this call with IDP_OK.
            IDP_ImageInfo info{};
            EXPECT_EQ(IDP_OK, module.GetImageInfo(image.Handle(), &info));
            page = Decode(module, image.Handle(), DecodeRequest(c.mode, c.requestWidth, c.requestHeight), &record,
                          &decodeResult);
            decoded = true;
        } else {
            // All refusals share this one code, whatever the reason, so a new kind of failure code
            // would show up here even in cases that expect Survives.
            EXPECT_EQ(IDP_ERR_CANNOT_OPEN, openResult);
            EXPECT_EQ(nullptr, image.Handle()) << "a refused open left a handle";
        }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(elapsed, CaseTimeBound()) << "open, decode and close took " << elapsed.count() << " ms";

    // A std::string, so that the comparisons below look at the characters and not at the addresses
    // of two literals.
    const std::string got = Describe(openResult, decoded ? &page : nullptr);
    // Recorded for every case before it is judged. For loose expectations such as Survives, the
    // report is where one can see which answer was actually given.
    RecordProperty("outcome", got);
    RecordProperty("milliseconds", static_cast<int>(elapsed.count()));
    switch (c.expect) {
    case Expect::Refused:
        EXPECT_EQ("refused", got);
        break;
    case Expect::NoPage:
        EXPECT_EQ("no page", got);
        break;
    case Expect::Page:
        EXPECT_EQ("page", got);
        break;
    case Expect::PageOrNoPage:
        // Describe knows three outcomes, so ruling out one is the same as allowing the other two.
        // RefusedOrNoPage below works the same way.
        EXPECT_NE("refused", got);
        break;
    case Expect::RefusedOrNoPage:
        EXPECT_NE("page", got);
        break;
    case Expect::Survives:
        break;
    }

    if (decoded) {
        // A decode that yields no page is not an error: it answers IDP_OK as well, and the
        // difference shows in whether the record was written.
        EXPECT_EQ(IDP_OK, decodeResult);
        EXPECT_EQ(kUntouched, record.leading) << "the leading word is the host's";
        if (page.produced) {
            EXPECT_EQ(0u, record.trailing);
            EXPECT_EQ(24, page.bitCount);
            EXPECT_GT(page.width, 0);
            EXPECT_GT(page.height, 0);
            EXPECT_LE(page.width, kDeviceSideLimit);
            EXPECT_LE(page.height, kDeviceSideLimit);
            // The rows with 0 are roots of absurd or negative size, for which the table names no
            // page size. They are still held to the range checked just above.
            if (c.width != 0) {
                EXPECT_EQ(c.width, page.width);
                EXPECT_EQ(c.height, page.height);
            }
            // The size checks above are EXPECTs and do not stop the test, so the sizes and the
            // buffer are tested again before a pixel is read from them.
            if (c.cornersAreBackground && page.width > 0 && page.height > 0 && !page.rows.empty()) {
                // Rows count from the bottom, so the top row is height - 1. On a 200 x 100 page
                // the top-left corner is Pixel(0, 99) and the bottom-right one is Pixel(199, 0).
                EXPECT_EQ(kWhite, page.Pixel(0, page.height - 1)) << std::hex << "top-left";
                EXPECT_EQ(kWhite, page.Pixel(page.width - 1, 0)) << std::hex << "bottom-right";
            }
        } else {
            // Without a page the record must hold the same pattern as before the call, in the
            // bitmap handle as well as in the last word. A host may then tell from its own value
            // that there is nothing to free.
            EXPECT_EQ(reinterpret_cast<HGLOBAL>(kUntouched), record.bitmap);
            EXPECT_EQ(kUntouched, record.trailing) << "a decode that gave nothing wrote the record";
        }
    }

    EXPECT_EQ(0, session.Port().Connections()) << "the document reached a local port";
    ExpectTheBenignImageStillDecodes();
    // A peak does not fall, so the unsigned subtraction cannot wrap below zero. It also means the
    // growth adds up over the session: a case may fail here because of memory an earlier one used,
    // so run it alone before blaming it.
    const std::uint64_t growth = PeakResidentBytes() - session.BaselinePeak();
    EXPECT_LT(growth, kMemoryGrowthBound) << "peak memory grew by " << (growth >> 20) << " MiB";
}
// Uses the row's name in place of its index, which gives names such as
// Table/HostileDocuments.HostSurvivesWithTheExpectedAnswer/UseCycle and lets a single case be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, HostileDocuments, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The text cases, and the probes of files read as text, mean something only when the engine
// draws text with a real font: then eight narrow letters take far less room than eight wide
// ones. A placeholder glyph (a box holding the character's code) has one width for all.
TEST(EngineText, IsDrawnWithTheGlyphsOfARealFont)
{
    HostSession& session = HostSession::Get();
    const TestModule& module = session.Module();
    ASSERT_TRUE(module.Loaded()) << module.Error();
    // Opens and decodes a one-line document and measures what differs from white. The root is 400
    // wide, which leaves 50 pixels for each of eight letters of size 40, so that wide ones are not
    // cut off. The check inside is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    const auto inkWidth = [&](const char* letters) {
        HostImage image(module, Svg(R"(width="400" height="60")",
                                      "<text x=\"0\" y=\"45\" font-size=\"40\">" + std::string(letters) + "</text>"));
        EXPECT_EQ(IDP_OK, image.OpenResult());
        return InkWidth(Decode(module, image.Handle(), DecodeRequest(0, 1000, 1000)), kWhite);
    };
    const int narrow = inkWidth("iiiiiiii");
    const int wide = inkWidth("WWWWWWWW");
    // Needed beside the next check: if nothing narrow were drawn, twice its width would be 0 and
    // any ink in the wide text would satisfy the comparison.
    EXPECT_GT(narrow, 0) << "no text drawn";
    EXPECT_GT(wide, 2 * narrow) << "every glyph is as wide as any other: text is drawn without a font";
}

// A document that refers to one of the probe files; the same document without the reference;
// and the same document with what the file holds written into it, which shows that the page
// would reveal the file's contents if they were ever read.
struct ProbeCase
{
    const char* name;
    // The one builder that gets the folder, as its path is known only at run time. The other two
    // must not depend on it.
    std::string (*with)(const std::string& folder);
    std::string (*without)();
    std::string (*inlined)();
    // Affects all three documents of a case, so that a difference between their pages cannot come
    // from the name.
    bool openUnderAName = false; // opened as <folder>/page.svg, so relative references have a base
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// The folder must be absolute: its leading slash follows the two of the scheme and makes the host
// part of the URL empty. Nothing is percent-encoded, so the path has to consist of characters a
// URL can hold as they are.
std::string In(const std::string& folder, const char* file) { return "file://" + folder + "/" + file; }

constexpr const char* kXi = R"(width="200" height="100" xmlns:xi="http://www.w3.org/2001/XInclude")";

// Places `inside` in the document without escaping it. The probes rely on this, since they pass
// entity references and whole elements as well as plain text.
std::string Text(std::string_view inside, std::string_view attributes = R"(width="200" height="100")")
{
    return Svg(attributes, "<text x=\"10\" y=\"50\" font-size=\"20\">" + std::string(inside) + "</text>");
}
std::string Entity(const std::string& system) { return "<!DOCTYPE svg [<!ENTITY x SYSTEM \"" + system + "\">]>"; }
// Declares the entity and uses it at once. Anything the file declares, such as the entity m in
// probe.dtd, would then be known by the time the root refers to it.
std::string ParameterEntity(const std::string& system)
{
    return "<!DOCTYPE svg [<!ENTITY % d SYSTEM \"" + system + "\"> %d;]>";
}
std::string WholePicture(std::string_view href)
{
    return Svg("<image width=\"200\" height=\"100\" xlink:href=\"" + std::string(href) + "\"/>");
}
// Made from the same bytes as probe.png, so the control page shows what a read of that file would
// have put there.
std::string ProbePngUrl() { return "data:image/png;base64," + Base64(ProbePng()); }
std::string FilterImage(std::string_view href)
{
    // An empty argument leaves the attribute out altogether. Writing it with an empty value would
    // still be a reference, and the page without the reference would no longer be one.
    const std::string reference = href.empty() ? std::string() : " xlink:href=\"" + std::string(href) + "\"";
    return Svg("<filter id=\"f\"><feImage" + reference +
               "/></filter><rect width=\"200\" height=\"100\" filter=\"url(#f)\"/>");
}
std::string Styled(std::string_view style) { return Svg("<style>" + std::string(style) + "</style>" + kMark); }
std::string StylesheetInstruction(std::string_view href)
{
    return "<?xml-stylesheet type=\"text/css\" href=\"" + std::string(href) + "\"?>" + Svg(kMark);
}
std::string NoPicture() { return Svg(""); }
std::string ProbeRect() { return Svg(R"(<rect width="200" height="100" fill="#ff00ff"/>)"); }
std::string ProbeStyled() { return Styled(kProbeCss); }
// A line in the form of /etc/passwd, not taken from the machine. The control has to show just that
// text of this kind would be visible, so it need not match the real file.
constexpr const char* kPasswdLine = "nobody:x:65534:65534:nobody";

// In each row the second document should differ from the first in nothing but the contents of the
// file. The entity rows therefore keep their DOCTYPE and point it at /dev/null, and the XInclude
// rows keep the namespace on the root.
const ProbeCase kProbes[] = {
    {"ExternalEntityFromAFile",
     [](const std::string& f) { return Entity(In(f, "probe.txt")) + Text("&x;"); },
     [] { return Entity("file:///dev/null") + Text(""); }, [] { return Text(kProbeText); }},
    {"ExternalEntityFromEtcPasswd", [](const std::string&) { return Entity("file:///etc/passwd") + Text("&x;"); },
     [] { return Entity("file:///dev/null") + Text(""); }, [] { return Text(kPasswdLine); }},
    {"ExternalEntityRelativeToTheName", [](const std::string&) { return Entity("probe.txt") + Text("&x;"); },
     [] { return Entity("file:///dev/null") + Text(""); }, [] { return Text(kProbeText); }, true},
    {"ParameterEntityFromAFile",
     [](const std::string& f) { return ParameterEntity(In(f, "probe.dtd")) + Text("&m;"); },
     [] { return ParameterEntity("file:///dev/null") + Text(""); }, [] { return Text(kProbeText); }},
    {"ExternalDtdFromAFile",
     [](const std::string& f) { return "<!DOCTYPE svg SYSTEM \"" + In(f, "probe.dtd") + "\">" + Text("&m;"); },
     [] { return Text(""); }, [] { return Text(kProbeText); }},
    {"XIncludeTextOfAFile",
     [](const std::string& f) { return Text("<xi:include href=\"" + In(f, "probe.txt") + "\" parse=\"text\"/>", kXi); },
     [] { return Text("", kXi); }, [] { return Text(kProbeText, kXi); }},
    {"XIncludeTextOfEtcPasswd",
     [](const std::string&) { return Text(R"(<xi:include href="/etc/passwd" parse="text"/>)", kXi); },
     [] { return Text("", kXi); }, [] { return Text(kPasswdLine, kXi); }},
    {"XIncludeOfAnSvgFile",
     [](const std::string& f) { return Svg(kXi, "<xi:include href=\"" + In(f, "probe.svg") + "\"/>"); },
     [] { return Svg(kXi, ""); }, [] { return Svg(kXi, ProbeSvg()); }},
    {"XIncludeRelativeToTheName", [](const std::string&) { return Svg(kXi, R"(<xi:include href="probe.svg"/>)"); },
     [] { return Svg(kXi, ""); }, [] { return Svg(kXi, ProbeSvg()); }, true},
    {"ImageFromAFileUrl", [](const std::string& f) { return WholePicture(In(f, "probe.png")); }, NoPicture,
     [] { return WholePicture(ProbePngUrl()); }},
    {"ImageFromAnAbsolutePath", [](const std::string& f) { return WholePicture(f + "/probe.png"); }, NoPicture,
     [] { return WholePicture(ProbePngUrl()); }},
    {"ImageRelativeToTheName", [](const std::string&) { return WholePicture("probe.png"); }, NoPicture,
     [] { return WholePicture(ProbePngUrl()); }, true},
    {"UseOfAnElementInAFile",
     [](const std::string& f) { return Svg("<use xlink:href=\"" + In(f, "probe.svg") + "#r\"/>"); }, NoPicture,
     ProbeRect},
    {"UseRelativeToTheName", [](const std::string&) { return Svg(R"(<use xlink:href="probe.svg#r"/>)"); }, NoPicture,
     ProbeRect, true},
    {"FilterImageFromAFile", [](const std::string& f) { return FilterImage(In(f, "probe.png")); },
     [] { return FilterImage(""); }, [] { return FilterImage(ProbePngUrl()); }},
    {"PaintServerFromAFile",
     [](const std::string& f) {
         return Svg("<rect width=\"200\" height=\"100\" fill=\"url(" + In(f, "probe.svg") + "#g) none\"/>");
     },
     // The same reference to a file that holds nothing: however the engine paints a reference it
     // cannot follow, the page must look the same.
     [] { return Svg(R"~(<rect width="200" height="100" fill="url(file:///dev/null#g) none"/>)~"); },
     [] {
         // The same gradient as in probe.svg, now inside the document. A gradient with a single
         // stop paints that colour evenly, so the control page is filled with the probe colour.
         return Svg(R"~(<linearGradient id="g"><stop stop-color="#ff00ff"/></linearGradient>)~"
                    R"~(<rect width="200" height="100" fill="url(#g) none"/>)~");
     }},
    {"StyleImportOfAFile",
     [](const std::string& f) { return Styled("@import url(\"" + In(f, "probe.css") + "\");"); },
     [] { return Styled(""); }, ProbeStyled},
    {"StylesheetInstructionForAFile",
     [](const std::string& f) { return StylesheetInstruction(In(f, "probe.css")); }, [] { return Svg(kMark); },
     ProbeStyled},
    {"StylesheetInstructionRelativeToTheName", [](const std::string&) { return StylesheetInstruction("probe.css"); },
     [] { return Svg(kMark); }, ProbeStyled, true},
};

// Counts the pixels in which two pages differ; 0 means that they look the same. Pages of different
// sizes give the largest possible number, which counts as different in both checks that use the
// result.
std::size_t DifferingPixels(const DecodedPage& a, const DecodedPage& b)
{
    if (a.width != b.width || a.height != b.height || a.rows.size() != b.rows.size())
        return static_cast<std::size_t>(-1);
    std::size_t differing = 0;
    // Goes through the rows as one run of three-byte pixels. At a width of 200 a row takes 600
    // bytes, a multiple of 4 as well as of 3, so the steps stay in line with the pixels from row
    // to row. The bound keeps the comparison from reading past the end.
    for (std::size_t i = 0; i + 3 <= a.rows.size(); i += 3)
        if (std::memcmp(&a.rows[i], &b.rows[i], 3) != 0)
            ++differing;
    return differing;
}

class ProbeFiles : public ::testing::TestWithParam<ProbeCase>
{
protected:
    HostSession& session = HostSession::Get();
};

// Compares three pages of one case. The control must differ from the plain page, which proves that
// the probe can see a read at all; only then does it mean something that the page with the
// reference equals the plain one.
TEST_P(ProbeFiles, NoFileShowsInThePage)
{
    const ProbeCase& c = GetParam();
    const TestModule& module = session.Module();
    ASSERT_TRUE(module.Loaded()) << module.Error();
    const std::string folder = session.Around().folder;
    ASSERT_FALSE(folder.empty());
    std::u16string name;
    // The name is just a base for relative references: no page.svg is written to the folder. Going
    // through unsigned char keeps bytes above 127 from turning into negative numbers when they are
    // widened. An empty name is passed for the other cases.
    if (c.openUnderAName)
        for (const char ch : folder + "/page.svg")
            name += static_cast<char16_t>(static_cast<unsigned char>(ch));

    HostImage with(module, c.with(folder), name);
    RecordProperty("outcome", with.OpenResult() == IDP_OK ? "compared" : "refused");
    if (with.OpenResult() != IDP_OK)
        return; // refused: nothing of the file can show
    HostImage without(module, c.without(), name);
    HostImage inlined(module, c.inlined(), name);
    ASSERT_EQ(IDP_OK, without.OpenResult()) << "the document without the reference does not open";
    ASSERT_EQ(IDP_OK, inlined.OpenResult()) << "the document with the file's contents written in does not open";
    // Both ways of choosing the page size are tried, since a reference might be followed in one
    // and not in the other. The three pages are compared within one mode, where they have the same
    // size.
    for (const IDP_DecodeParams& request : {DecodeRequest(0, 1000, 1000), DecodeRequest(1)}) {
        SCOPED_TRACE(request.decodeMode == 0 ? "request rule" : "box rule");
        const DecodedPage plain = Decode(module, without.Handle(), request);
        const DecodedPage control = Decode(module, inlined.Handle(), request);
        const DecodedPage shown = Decode(module, with.Handle(), request);
        ASSERT_TRUE(plain.produced);
        ASSERT_TRUE(control.produced);
        EXPECT_GT(DifferingPixels(control, plain), 0u)
            << "what the file holds does not show even when written in: this probe could not see a read";
        ASSERT_TRUE(shown.produced);
        EXPECT_EQ(0u, DifferingPixels(shown, plain)) << "pixels that differ from the page without the reference";
    }
    EXPECT_EQ(0, session.Port().Connections());
}
INSTANTIATE_TEST_SUITE_P(Table, ProbeFiles, ::testing::ValuesIn(kProbes),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
