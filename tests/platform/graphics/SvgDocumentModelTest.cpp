// The document model: which root attributes are present and what they read as.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "GraphicsSupport.h"

namespace {

using graphics_test::LoadDocument;
using graphics_test::MakeDeviceContext;

// The attribute text goes in unescaped, so a test can pass character references or odd spacing,
// but must write correct XML quoting itself.
std::string SvgWithRoot(const std::string& attributes)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes + "/>";
}

// Holds the document together with its root element, so the document is not released while a test
// reads from the element.
struct Root
{
    ComPtr<ID2D1SvgDocument> document;
    ComPtr<ID2D1SvgElement> element;
};

// The function returns a value, so it can't use ASSERT macros. It records failures and still
// returns, and each caller must assert root.element before using it.
Root Open(ID2D1DeviceContext5* context, const std::string& bytes)
{
    Root root;
    // Starts as a failure, so a loader that never wrote the status would not pass as S_OK.
    HRESULT hr = E_FAIL;
    root.document = LoadDocument(context, bytes, {2000.0f, 2000.0f}, &hr);
    EXPECT_EQ(S_OK, hr) << bytes;
    if (root.document)
        root.document->GetRoot(root.element.ReleaseAndGetAddressOf());
    EXPECT_TRUE(root.element) << bytes;
    return root;
}

// The float an attribute reads as, or empty when the read fails.
std::optional<float> ReadFloat(ID2D1SvgElement* element, const char16_t* name)
{
    // No test expects this value, so a read that reports success without writing the float shows
    // up as a mismatch.
    float value = -12345.0f;
    if (FAILED(element->GetAttributeValue(name, D2D1_SVG_ATTRIBUTE_POD_TYPE_FLOAT, &value, sizeof value)))
        return std::nullopt;
    return value;
}

// The read fills all four numbers or fails as a whole, so a malformed viewBox comes back as an
// empty optional, not as a partly filled box.
std::optional<D2D1_SVG_VIEWBOX> ReadViewBox(ID2D1SvgElement* element)
{
    D2D1_SVG_VIEWBOX box{};
    if (FAILED(element->GetAttributeValue(u"viewBox", D2D1_SVG_ATTRIBUTE_POD_TYPE_VIEWBOX, &box, sizeof box)))
        return std::nullopt;
    return box;
}

class DocumentModel : public ::testing::Test
{
protected:
    // Without a context the test body is skipped, so the tests pass context.Get() on unchecked.
    void SetUp() override { ASSERT_TRUE(context); }
    ComPtr<ID2D1DeviceContext5> context = MakeDeviceContext();
};

struct LengthCase
{
    // Becomes the last part of the gtest name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    const char* text;       // the width attribute's value as written
    std::optional<float> pixels; // empty: the read fails
};
// gtest finds this overload by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

// Absolute units convert at 96 pixels to the inch: 2in is 192, and 2.54cm, 25.4mm, 72pt and 6pc
// are one inch each, so 96. Percentages, em, ex and auto are valid but have no size here, so they
// read successfully as 0, while malformed text makes the read fail. The character references
// decode to "3" and "0", which with the literal "0" gives 300. 1e39 is beyond the largest float,
// about 3.4e38.
const LengthCase kLengthCases[] = {
    {"Plain", "300", 300.0f},
    {"Fraction", "300.9", 300.9f},
    {"Pixels", "300px", 300.0f},
    {"Inches", "2in", 192.0f},
    {"Centimetres", "2.54cm", 96.0f},
    {"Millimetres", "25.4mm", 96.0f},
    {"Points", "72pt", 96.0f},
    {"Picas", "6pc", 96.0f},
    {"UnitCaseIgnored", "1IN", 96.0f},
    {"Exponent", "1.5e2", 150.0f},
    {"LeadingDot", ".5", 0.5f},
    {"SurroundingSpace", "  42\t", 42.0f},
    {"Negative", "-20", -20.0f},
    {"PercentHasNoSize", "50%", 0.0f},
    {"EmHasNoSize", "2em", 0.0f},
    {"ExHasNoSize", "3ex", 0.0f},
    {"AutoHasNoSize", "auto", 0.0f},
    {"CharacterReference", "&#51;&#x30;0", 300.0f},
    {"NotANumber", "wide", std::nullopt},
    {"UnknownUnit", "12furlongs", std::nullopt},
    {"SpaceBeforeUnit", "12 px", std::nullopt},
    {"Empty", "", std::nullopt},
    {"TrailingDot", "1.", std::nullopt},
    {"TwoNumbers", "1 2", std::nullopt},
    {"TooLargeForFloat", "1e39", std::nullopt},
    {"InfinityIsNoNumber", "inf", std::nullopt},
};

// The fixture supplies the context and the parameter interface supplies the row. DocumentModel
// already derives from Test, so TestWithParam would bring in a second Test base.
class LengthReads : public DocumentModel, public ::testing::WithParamInterface<LengthCase>
{
};

TEST_P(LengthReads, RootWidthReadsAsPixels)
{
    const LengthCase& c = GetParam();
    const Root root = Open(context.Get(), SvgWithRoot(std::string("width=\"") + c.text + "\" height=\"10\""));
    ASSERT_TRUE(root.element);
    // Presence does not depend on the value: the attribute counts as specified even in the rows
    // whose text can't be read as a length.
    EXPECT_TRUE(root.element->IsAttributeSpecified(u"width", nullptr));
    const std::optional<float> read = ReadFloat(root.element.Get(), u"width");
    // Must be fatal, because the comparison below dereferences both optionals.
    ASSERT_EQ(c.pixels.has_value(), read.has_value());
    if (c.pixels) {
        // Allows for the last-digit rounding of the unit conversions.
        EXPECT_FLOAT_EQ(*c.pixels, *read);
    }
}
// The row's name replaces the index in the test name, so a failure names the case, such as
// Units/LengthReads.RootWidthReadsAsPixels/Inches.
INSTANTIATE_TEST_SUITE_P(Units, LengthReads, ::testing::ValuesIn(kLengthCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(DocumentModel, AnAttributeNotWrittenIsNotSpecifiedAndReadsAsZero)
{
    // Engines may treat width and height as present on every root; the model must not.
    const Root root = Open(context.Get(), SvgWithRoot("width=\"300\""));
    ASSERT_TRUE(root.element);
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOL inherited = TRUE;
    EXPECT_TRUE(root.element->IsAttributeSpecified(u"width", &inherited));
    EXPECT_FALSE(inherited);
    EXPECT_FALSE(root.element->IsAttributeSpecified(u"height", nullptr));
    EXPECT_FALSE(root.element->IsAttributeSpecified(u"viewBox", nullptr));
    EXPECT_EQ(std::optional<float>(300.0f), ReadFloat(root.element.Get(), u"width"));
    // Reading an absent attribute succeeds with 0; it does not fail as malformed text does. Only
    // IsAttributeSpecified tells a missing height from a written "0".
    EXPECT_EQ(std::optional<float>(0.0f), ReadFloat(root.element.Get(), u"height"));
}

// Neither a different case nor a namespace prefix may match. The prefixed svg:width is not the
// plain width, although its prefix is bound to the SVG namespace, and viewbox is found only under
// the spelling it was written with.
TEST_F(DocumentModel, NamesMatchExactly)
{
    const Root root = Open(context.Get(), SvgWithRoot("xmlns:svg=\"http://www.w3.org/2000/svg\" viewbox=\"0 0 1 1\" svg:width=\"5\""));
    ASSERT_TRUE(root.element);
    EXPECT_FALSE(root.element->IsAttributeSpecified(u"viewBox", nullptr));
    EXPECT_FALSE(root.element->IsAttributeSpecified(u"width", nullptr));
    EXPECT_TRUE(root.element->IsAttributeSpecified(u"viewbox", nullptr));
}

// Both values are well formed, so the reads can fail only because of the type or size passed with
// them.
TEST_F(DocumentModel, WrongTypesAndSizesFail)
{
    const Root root = Open(context.Get(), SvgWithRoot("width=\"3\" viewBox=\"0 0 1 1\""));
    ASSERT_TRUE(root.element);
    // A double takes 8 bytes where the float type needs 4.
    double wide = 0;
    EXPECT_TRUE(FAILED(root.element->GetAttributeValue(u"width", D2D1_SVG_ATTRIBUTE_POD_TYPE_FLOAT, &wide, sizeof wide)));
    // Three floats are 12 bytes, one float short of a view box.
    float box[3] = {};
    EXPECT_TRUE(FAILED(root.element->GetAttributeValue(u"viewBox", D2D1_SVG_ATTRIBUTE_POD_TYPE_VIEWBOX, box, sizeof box)));
    float value = 0;
    // The size is right for a float here, so it is the type that must be refused.
    EXPECT_TRUE(FAILED(root.element->GetAttributeValue(u"width", static_cast<D2D1_SVG_ATTRIBUTE_POD_TYPE>(13), &value,
                                                       sizeof value)));
}

struct ViewBoxCase
{
    const char* name;
    const char* text;
    // Empty when the text is not four well-formed numbers and the read must fail.
    std::optional<D2D1_SVG_VIEWBOX> box;
};
void PrintTo(const ViewBoxCase& c, std::ostream* os) { *os << c.name; }

// Numbers are separated by white space, or by one comma with optional space around it; two commas
// in a row fail. In "640.5.5" a lenient number scanner would find 640.5 and .5, which makes four
// numbers, but nothing separates them, so the read must fail. Negative sizes are passed on, so the
// caller has to judge them.
const ViewBoxCase kViewBoxCases[] = {
    {"Spaces", "0 0 640 480", D2D1_SVG_VIEWBOX{0, 0, 640, 480}},
    {"Commas", "10,20,640,480", D2D1_SVG_VIEWBOX{10, 20, 640, 480}},
    {"CommasWithSpace", " 10 , 20\t640,\n480 ", D2D1_SVG_VIEWBOX{10, 20, 640, 480}},
    {"NumberForms", "-1.5e1 +0 .5 1E1", D2D1_SVG_VIEWBOX{-15, 0, 0.5f, 10}},
    {"NegativeSizePassesThrough", "0 0 -4 -3", D2D1_SVG_VIEWBOX{0, 0, -4, -3}},
    {"ThreeNumbers", "0 0 640", std::nullopt},
    {"FiveNumbers", "0 0 640 480 1", std::nullopt},
    {"TwoCommas", "0,,0,640,480", std::nullopt},
    {"NoSeparator", "0 0 640.5.5", std::nullopt},
    {"Units", "0 0 640px 480px", std::nullopt},
    {"Words", "none", std::nullopt},
    {"Empty", "", std::nullopt},
};

class ViewBoxReads : public DocumentModel, public ::testing::WithParamInterface<ViewBoxCase>
{
};

TEST_P(ViewBoxReads, RootViewBoxReadsAsFourNumbers)
{
    const ViewBoxCase& c = GetParam();
    // Only the viewBox is written, so no width or height can stand in for it.
    const Root root = Open(context.Get(), SvgWithRoot(std::string("viewBox=\"") + c.text + "\""));
    ASSERT_TRUE(root.element);
    const std::optional<D2D1_SVG_VIEWBOX> read = ReadViewBox(root.element.Get());
    // Fatal for the same reason as in the length test: the fields below are read through both
    // optionals.
    ASSERT_EQ(c.box.has_value(), read.has_value());
    if (c.box) {
        // The fields are compared one by one, so a failure shows which number was misread or
        // swapped.
        EXPECT_FLOAT_EQ(c.box->x, read->x);
        EXPECT_FLOAT_EQ(c.box->y, read->y);
        EXPECT_FLOAT_EQ(c.box->width, read->width);
        EXPECT_FLOAT_EQ(c.box->height, read->height);
    }
}
INSTANTIATE_TEST_SUITE_P(Forms, ViewBoxReads, ::testing::ValuesIn(kViewBoxCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The scanner must find the root start tag behind every kind of prolog and read it as XML does.
struct PrologCase
{
    const char* name;
    std::string bytes;
};
// Without this gtest would print the whole document for each row.
void PrintTo(const PrologCase& c, std::ostream* os) { *os << c.name; }

// The two attributes use different quotes and different values, so a scanner that knows one quote
// style or swaps the attributes is caught. The tag is left open, and users append the closing tag.
const char* const kRootTag = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"7\" height='8'>";

// Several rows hold decoys. An svg tag with width 1 inside a comment must not be taken for the
// root. In the internal subset, the "]" and ">" in a quoted entity value and the "]>" in a comment
// and in a processing instruction must not end the DOCTYPE early. The last row has line breaks,
// tabs and spaces around the equals signs, all of which XML allows.
const PrologCase kPrologCases[] = {
    {"Bare", std::string(kRootTag) + "</svg>"},
    {"ByteOrderMark", "\xEF\xBB\xBF" + std::string(kRootTag) + "</svg>"},
    {"DeclarationAndComment",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- <svg width=\"1\"> -->\n" + std::string(kRootTag) + "</svg>"},
    {"ProcessingInstruction", "<?xml-stylesheet href=\"a.css\"?>" + std::string(kRootTag) + "</svg>"},
    {"DoctypeWithExternalId",
     "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n" +
         std::string(kRootTag) + "</svg>"},
    {"DoctypeWithInternalSubset",
     "<!DOCTYPE svg [\n  <!ENTITY a \"x > ] y\">\n  <!-- ]> <svg width=\"1\"> -->\n  <?pi ]> ?>\n]>\n" +
         std::string(kRootTag) + "</svg>"},
    {"AttributesOnSeveralLines",
     "<svg\n   xmlns=\"http://www.w3.org/2000/svg\"\r\n   width = \"7\"\n\theight=\n'8'></svg>"},
};

class PrologScan : public DocumentModel, public ::testing::WithParamInterface<PrologCase>
{
};

TEST_P(PrologScan, RootAttributesAreFound)
{
    const Root root = Open(context.Get(), GetParam().bytes);
    ASSERT_TRUE(root.element);
    // A scanner caught by one of the decoys would read 1 here.
    EXPECT_EQ(std::optional<float>(7.0f), ReadFloat(root.element.Get(), u"width"));
    EXPECT_EQ(std::optional<float>(8.0f), ReadFloat(root.element.Get(), u"height"));
}
INSTANTIATE_TEST_SUITE_P(Prologs, PrologScan, ::testing::ValuesIn(kPrologCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(DocumentModel, Utf16DocumentsAreRead)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + std::string(kRootTag) + "</svg>";
    // The bytes FF FE are the byte order mark of little-endian UTF-16.
    std::string bytes = "\xFF\xFE";
    // The text is pure ASCII, so each character becomes its own byte followed by a zero high byte:
    // "<" is written as 3C 00.
    for (const char c : text) {
        bytes += c;
        bytes += '\0';
    }
    const Root root = Open(context.Get(), bytes);
    ASSERT_TRUE(root.element);
    EXPECT_EQ(std::optional<float>(7.0f), ReadFloat(root.element.Get(), u"width"));
}

TEST_F(DocumentModel, CompressedDocumentsAreReadToo)
{
    // A long comment before the root: the attributes come from the decompressed text, not from
    // the first bytes of the compressed ones.
    const std::string text = "<!--" + std::string(100000, 'x') + "-->" + std::string(kRootTag) + "</svg>";
    // The run of one letter compresses very well, so the gzip stream is far shorter than the text
    // before the root tag.
    const Root root = Open(context.Get(), graphics_test::Gzip(text));
    ASSERT_TRUE(root.element);
    EXPECT_EQ(std::optional<float>(7.0f), ReadFloat(root.element.Get(), u"width"));
}

TEST_F(DocumentModel, EntityReferencesInValuesAreDecoded)
{
    // Decoded, the view box is "0 0", a tab and "4 3", four numbers with valid separators.
    // Undecoded it would not be a list of numbers at all.
    const Root root = Open(context.Get(), SvgWithRoot("viewBox=\"0&#x20;0&#9;4&#32;3\" width=\"1&lt;\""));
    ASSERT_TRUE(root.element);
    const std::optional<D2D1_SVG_VIEWBOX> box = ReadViewBox(root.element.Get());
    ASSERT_TRUE(box);
    EXPECT_EQ(4.0f, box->width);
    EXPECT_EQ(3.0f, box->height);
    // "&lt;" is decoded before the value is read as a length, so the text to judge is "1<".
    EXPECT_FALSE(ReadFloat(root.element.Get(), u"width")) << "1< is not a length";
}

TEST_F(DocumentModel, BytesThatAreNotAnSvgDocumentFail)
{
    // In order: nothing, plain text, markup that breaks off inside a tag, well-formed XML whose
    // root is not svg, and the start of a gzip header followed by text. The last string gets an
    // explicit length because it contains a zero byte, at which it would otherwise end.
    for (const std::string& bytes : {std::string(), std::string("not xml at all"),
                                    std::string("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect"),
                                    std::string("<html xmlns=\"http://www.w3.org/1999/xhtml\"/>"),
                                    std::string("\x1F\x8B\x08\x00garbage", 12)}) {
        // Starts as success, so a loader that left the status unwritten would fail the check.
        HRESULT hr = S_OK;
        const ComPtr<ID2D1SvgDocument> document = LoadDocument(context.Get(), bytes, {10, 10}, &hr);
        EXPECT_TRUE(FAILED(hr)) << bytes;
        EXPECT_FALSE(document) << bytes;
    }
}

// A null stream is not an error: creation succeeds, and the document still has a root element,
// which carries no width.
TEST_F(DocumentModel, NoStreamGivesAnEmptyDocument)
{
    ComPtr<ID2D1SvgDocument> document;
    ASSERT_EQ(S_OK, context->CreateSvgDocument(nullptr, {10, 10}, document.ReleaseAndGetAddressOf()));
    ComPtr<ID2D1SvgElement> root;
    document->GetRoot(root.ReleaseAndGetAddressOf());
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->IsAttributeSpecified(u"width", nullptr));
}

TEST_F(DocumentModel, ViewportIsKeptAndValidated)
{
    const ComPtr<ID2D1SvgDocument> document = LoadDocument(context.Get(), SvgWithRoot(""), {2000, 2000});
    ASSERT_TRUE(document);
    EXPECT_EQ(2000.0f, document->GetViewportSize().width);
    EXPECT_EQ(S_OK, document->SetViewportSize({300, 200}));
    // A refused size must leave the stored one alone, so the last two lines still read 300 by 200.
    EXPECT_TRUE(FAILED(document->SetViewportSize({-1, 200})));
    // NaN compares false with every number, so a check written only as "less than zero" would let
    // it through.
    EXPECT_TRUE(FAILED(document->SetViewportSize({std::nanf(""), 200})));
    EXPECT_EQ(300.0f, document->GetViewportSize().width);
    EXPECT_EQ(200.0f, document->GetViewportSize().height);
}

} // namespace
