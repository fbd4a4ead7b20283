// Drawing into BGRA targets: exact colours of simple shapes, the current transform, the viewport
// fit, and the failures EndDraw reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "GraphicsSupport.h"

namespace {

using namespace graphics_test;

// Shapes and SVG documents are drawn into small bitmaps, read back with ReadPixels and compared as
// whole 32-bit values, so a difference of one in one channel fails. Most document tests go through
// DrawOverBlue, which clears to blue and draws under a given transform, and state the expected
// result as rows of letters for Picture. Tests of fills and of drawing state call the context
// directly. There the order matters: a target is set, BeginDraw opens the drawing, and a failure
// inside it appears only in the status of EndDraw.
constexpr std::uint32_t kRed = 0xFFFF0000;  // as 0xAARRGGBB
constexpr std::uint32_t kBlue = 0xFF0000FF;

// One character per pixel, rows top to bottom in memory: R red, anything else blue.
std::vector<std::uint32_t> Picture(const std::vector<std::string>& rows)
{
    std::vector<std::uint32_t> pixels;
    for (const std::string& row : rows)
        for (const char c : row)
            pixels.push_back(c == 'R' ? kRed : kBlue);
    return pixels;
}

// Google Test makes a new fixture for each test, so the target, the transform and any error left
// on the context do not carry over.
class Drawing : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, which is why the tests use context
    // without checking it.
    void SetUp() override { ASSERT_TRUE(context); }

    // Background blue, then the document under the transform; EndDraw's status.
    HRESULT DrawOverBlue(ID2D1Bitmap1* target, const std::string& svg, D2D1_SIZE_F viewport,
                         const D2D1_MATRIX_3X2_F& transform)
    {
        const ComPtr<ID2D1SvgDocument> document = LoadDocument(context.Get(), svg, viewport);
        // ASSERT cannot be used in a function that returns a value. With a null document the
        // drawing goes on and EndDraw reports the failure.
        EXPECT_TRUE(document);
        Clear(context.Get(), target, 0x0000FF);
        context->SetTarget(target);
        context->BeginDraw();
        // A Direct2D context keeps its transform after EndDraw, so each drawing sets its own
        // rather than inheriting the last one.
        context->SetTransform(transform);
        context->DrawSvgDocument(document.Get());
        return context->EndDraw(nullptr, nullptr);
    }

    // Member initialisers run before SetUp, so the context exists by the time it is checked there.
    ComPtr<ID2D1DeviceContext5> context = MakeDeviceContext();
};

// Only the top half is painted, so the picture differs from its own vertical mirror.
const std::string kTopHalfRed = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                                "<rect x=\"0\" y=\"0\" width=\"4\" height=\"2\" fill=\"#ff0000\"/></svg>";

TEST_F(Drawing, FillRectangleGivesTheExactColorEverywhere)
{
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 5, 3);
    Clear(context.Get(), target.Get(), 0x123456);
    // 5 x 3 gives 15 pixels; the colour is passed without alpha and comes back opaque.
    EXPECT_EQ(std::vector<std::uint32_t>(15, 0xFF123456), ReadPixels(context.Get(), target.Get()));
}

// A fill of the whole target in its own pixels (a page's background) is written without cairo;
// any other goes through cairo. Both store a channel as cairo rounds it (through 16 bits), which
// is neither round(255 v) (0.1 -> 26, 0.7 -> 178) nor floor(256 v) (0.5625 -> 144, 0.0039 -> 0).
TEST_F(Drawing, AWholeTargetFillRoundsAsAnyOtherFill)
{
    // Each expected byte is the upper half of round(65535 v). For 0.5625, 65535 v is 36863.4, so
    // 36863, and 36863 / 256 gives 143, which is 0x8F. For 0.0039 it is 256, which gives 1.
    const struct
    {
        D2D1_COLOR_F color;
        std::uint32_t pixel; // 0xAARRGGBB
    } cases[] = {
        {{0.1f, 0.7f, 0.99f, 1.0f}, 0xFF19B3FD},
        {{0.5625f, 0.0039f, 0.998f, 1.0f}, 0xFF8F01FF},
    };
    for (const auto& c : cases) {
        ComPtr<ID2D1SolidColorBrush> brush;
        ASSERT_EQ(S_OK, context->CreateSolidColorBrush(c.color, nullptr, brush.ReleaseAndGetAddressOf()));
        const ComPtr<ID2D1Bitmap1> whole = MakeTarget(context.Get(), 4, 2);
        context->SetTarget(whole.Get());
        context->BeginDraw();
        // Needed from the second round on, because the scaled fill of the round before leaves a
        // scale of 2 on the context.
        context->SetTransform(D2D1::IdentityMatrix());
        // The rectangle runs half a pixel past the 4-pixel width; it still covers the whole target
        // and must count as a full fill.
        context->FillRectangle(D2D1::RectF(0, 0, 4.5f, 2), brush.Get());
        ASSERT_EQ(S_OK, context->EndDraw(nullptr, nullptr));
        const ComPtr<ID2D1Bitmap1> scaled = MakeTarget(context.Get(), 4, 2);
        context->SetTarget(scaled.Get());
        context->BeginDraw();
        // 2 x 1 scaled by 2 covers the same 4 x 2 pixels, but not in the target's own pixels, so
        // this fill goes through cairo.
        context->SetTransform(D2D1::Matrix3x2F(2, 0, 0, 2, 0, 0));
        context->FillRectangle(D2D1::RectF(0, 0, 2, 1), brush.Get());
        ASSERT_EQ(S_OK, context->EndDraw(nullptr, nullptr));
        EXPECT_EQ(std::vector<std::uint32_t>(8, c.pixel), ReadPixels(context.Get(), whole.Get()));
        EXPECT_EQ(std::vector<std::uint32_t>(8, c.pixel), ReadPixels(context.Get(), scaled.Get()));
    }
}

TEST_F(Drawing, FillRectangleHonoursTheTransform)
{
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 4, 4);
    Clear(context.Get(), target.Get(), 0x0000FF);
    ComPtr<ID2D1SolidColorBrush> red;
    ASSERT_EQ(S_OK, context->CreateSolidColorBrush(Opaque(0xFF0000), nullptr, red.ReleaseAndGetAddressOf()));
    // The target set by Clear is still current, so there is no SetTarget here.
    context->BeginDraw();
    context->SetTransform(D2D1::Matrix3x2F(2, 0, 0, 2, 2, 0)); // scale by 2, then 2 to the right
    context->FillRectangle(D2D1::RectF(0, 0, 1, 1), red.Get());
    ASSERT_EQ(S_OK, context->EndDraw(nullptr, nullptr));
    // x becomes 2x + 2 and y becomes 2y, so the unit square lands on columns 2 and 3 of rows 0 and
    // 1.
    EXPECT_EQ(Picture({"BBRR", "BBRR", "BBBB", "BBBB"}), ReadPixels(context.Get(), target.Get()));
}

TEST_F(Drawing, DocumentDrawsWithExactColors)
{
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 4, 4);
    ASSERT_EQ(S_OK, DrawOverBlue(target.Get(), kTopHalfRed, {4, 4}, D2D1::IdentityMatrix()));
    EXPECT_EQ(Picture({"RRRR", "RRRR", "BBBB", "BBBB"}), ReadPixels(context.Get(), target.Get()));
}

TEST_F(Drawing, FlipTransformPutsTheTopOfThePictureInTheLastRows)
{
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 4, 4);
    // y becomes 4 - y: the red band from 0 to 2 moves to between 2 and 4. Without the offset of 4
    // the whole picture would fall above the target.
    ASSERT_EQ(S_OK, DrawOverBlue(target.Get(), kTopHalfRed, {4, 4}, D2D1::Matrix3x2F(1, 0, 0, -1, 0, 4)));
    EXPECT_EQ(Picture({"BBBB", "BBBB", "RRRR", "RRRR"}), ReadPixels(context.Get(), target.Get()));
}

TEST_F(Drawing, ScaledDocumentFillsTheScaledViewport)
{
    // Viewport 4 x 4 drawn at scale 2 into 8 x 8: the red half covers the top four rows.
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 8, 8);
    ASSERT_EQ(S_OK, DrawOverBlue(target.Get(), kTopHalfRed, {4, 4}, D2D1::Matrix3x2F(2, 0, 0, 2, 0, 0)));
    const std::vector<std::uint32_t> pixels = ReadPixels(context.Get(), target.Get());
    ASSERT_EQ(64u, pixels.size());
    // The first four rows of 8 pixels are indices 0 to 31.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(i < 32 ? kRed : kBlue, pixels[i]) << "pixel " << i;
}

TEST_F(Drawing, ContentIsFittedIntoTheViewportKeepingItsAspect)
{
    // A 2 x 1 view box in a 4 x 4 viewport: scaled by 2 and centred vertically (xMidYMid meet).
    const std::string wide = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 1\">"
                             "<rect width=\"2\" height=\"1\" fill=\"#f00\"/></svg>";
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 4, 4);
    // The scale is the smaller of 4 / 2 and 4 / 1, so 2. The content is then 2 high, and half of
    // the 2 rows left over goes above it: red fills rows 1 and 2.
    ASSERT_EQ(S_OK, DrawOverBlue(target.Get(), wide, {4, 4}, D2D1::IdentityMatrix()));
    EXPECT_EQ(Picture({"BBBB", "RRRR", "RRRR", "BBBB"}), ReadPixels(context.Get(), target.Get()));

    const std::string stretched = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 1\" "
                                  "preserveAspectRatio=\"none\"><rect width=\"2\" height=\"1\" fill=\"#f00\"/></svg>";
    // Without the aspect rule the width is scaled by 2 and the height by 4, so red covers
    // everything. The target can be used again because DrawOverBlue clears it first.
    ASSERT_EQ(S_OK, DrawOverBlue(target.Get(), stretched, {4, 4}, D2D1::IdentityMatrix()));
    EXPECT_EQ(std::vector<std::uint32_t>(16, kRed), ReadPixels(context.Get(), target.Get()));
}

// A masked square draws through an offscreen surface; every mirror or quarter turn must still
// put it where the transform says.
struct MirrorCase
{
    const char* name;
    D2D1_MATRIX_3X2_F transform;
    std::vector<std::string> picture;
};
// Google Test finds this overload by argument type and prints the case's name in place of the
// bytes of the struct.
void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

// The matrix arguments give x' = m11 x + m21 y + dx and y' = m12 x + m22 y + dy. For QuarterTurn
// that is x' = 4 - y and y' = x, so the square from (0, 0) to (2, 2) lands on columns 2 and 3 of
// rows 0 and 1. The offsets of 4 bring a mirrored picture back onto the target.
const MirrorCase kMirrorCases[] = {
    {"Identity", D2D1::Matrix3x2F(1, 0, 0, 1, 0, 0), {"RR..", "RR..", "....", "...."}},
    {"VerticalFlip", D2D1::Matrix3x2F(1, 0, 0, -1, 0, 4), {"....", "....", "RR..", "RR.."}},
    {"HorizontalMirror", D2D1::Matrix3x2F(-1, 0, 0, 1, 4, 0), {"..RR", "..RR", "....", "...."}},
    {"HalfTurn", D2D1::Matrix3x2F(-1, 0, 0, -1, 4, 4), {"....", "....", "..RR", "..RR"}},
    {"QuarterTurn", D2D1::Matrix3x2F(0, 1, -1, 0, 4, 0), {"..RR", "..RR", "....", "...."}},
    {"DiagonalSwap", D2D1::Matrix3x2F(0, 1, 1, 0, 0, 0), {"RR..", "RR..", "....", "...."}},
};

// Drawing already derives from the Google Test base class, so only the parameter interface is
// added; TestWithParam would bring in a second copy of that base.
class MirroredDrawing : public Drawing, public ::testing::WithParamInterface<MirrorCase>
{
};

TEST_P(MirroredDrawing, OffscreenContentLandsWhereTheTransformPutsIt)
{
    const MirrorCase& c = GetParam();
    // The mask is white over the whole picture, so it leaves the square's colour and extent alone
    // and only brings in the offscreen step.
    const std::string masked = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                               "<mask id=\"m\"><rect width=\"4\" height=\"4\" fill=\"white\"/></mask>"
                               "<rect width=\"2\" height=\"2\" fill=\"#f00\" mask=\"url(#m)\"/></svg>";
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 4, 4);
    ASSERT_EQ(S_OK, DrawOverBlue(target.Get(), masked, {4, 4}, c.transform));
    EXPECT_EQ(Picture(c.picture), ReadPixels(context.Get(), target.Get()));
}
// The case name becomes the suffix of the test name, so each must be unique and made of characters
// valid in a C++ identifier.
INSTANTIATE_TEST_SUITE_P(Transforms, MirroredDrawing, ::testing::ValuesIn(kMirrorCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Pages are stored bottom-up, so the decoder draws under a vertical mirror. Offscreen layers
// (a blur, a mask, group opacity) must come out as the upright picture with its rows reversed,
// pixel for pixel.
TEST_F(Drawing, AMirroredDrawingIsTheUprightOneUpsideDown)
{
    // The downward offset of 2 and the mask that ends at y = 10 are not symmetric from top to
    // bottom. A layer placed or filtered in target space instead of picture space would therefore
    // break the comparison.
    const std::string layered =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"16\">"
        "<filter id=\"f\"><feGaussianBlur stdDeviation=\"1.5\"/><feOffset dy=\"2\"/></filter>"
        "<mask id=\"m\"><rect width=\"24\" height=\"10\" fill=\"white\"/></mask>"
        "<circle cx=\"8\" cy=\"5\" r=\"4\" fill=\"#f00\" filter=\"url(#f)\"/>"
        "<g opacity=\"0.6\" mask=\"url(#m)\"><path d=\"M12 1 L23 15 L14 15 Z\" fill=\"#0a0\"/></g></svg>";
    const ComPtr<ID2D1Bitmap1> upright = MakeTarget(context.Get(), 24, 16);
    const ComPtr<ID2D1Bitmap1> mirrored = MakeTarget(context.Get(), 24, 16);
    ASSERT_EQ(S_OK, DrawOverBlue(upright.Get(), layered, {24, 16}, D2D1::IdentityMatrix()));
    // y becomes 16 - y, which maps row 0 to row 15 for a height of 16.
    ASSERT_EQ(S_OK, DrawOverBlue(mirrored.Get(), layered, {24, 16}, D2D1::Matrix3x2F(1, 0, 0, -1, 0, 16)));
    const std::vector<std::uint32_t> up = ReadPixels(context.Get(), upright.Get());
    const std::vector<std::uint32_t> down = ReadPixels(context.Get(), mirrored.Get());
    ASSERT_EQ(up.size(), down.size());
    std::vector<std::uint32_t> reversed;
    // The test compares before it decrements, so row takes the values 15 down to 0 and the
    // unsigned counter ends the loop cleanly. Each step appends one row of 24 pixels.
    for (std::size_t row = 16; row-- > 0;)
        reversed.insert(reversed.end(), up.begin() + static_cast<std::ptrdiff_t>(row * 24),
                        up.begin() + static_cast<std::ptrdiff_t>((row + 1) * 24));
    EXPECT_EQ(reversed, down);
}

TEST_F(Drawing, AbsoluteUnitsAreDrawnAt96PerInch)
{
    // 0.5in is 48 pixels at 96 per inch (45 at the 90 some engines default to).
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"1\">"
                            "<rect width=\"0.5in\" height=\"1\" fill=\"#f00\"/></svg>";
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 64, 1);
    ASSERT_EQ(S_OK, DrawOverBlue(target.Get(), svg, {64, 1}, D2D1::IdentityMatrix()));
    const std::vector<std::uint32_t> pixels = ReadPixels(context.Get(), target.Get());
    // Fatal on a mismatch, as the lines below index into the vector.
    ASSERT_EQ(64u, pixels.size());
    // 48 red pixels are columns 0 to 47, so these two pixels lie on either side of the edge.
    EXPECT_EQ(kRed, pixels[47]);
    EXPECT_EQ(kBlue, pixels[48]);
}

TEST_F(Drawing, EndDrawReportsADrawingFailureOnceAndTheNextDrawIsClean)
{
    // A document the context does not know cannot be drawn; the failure waits for EndDraw.
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 8, 8);
    context->SetTarget(target.Get());
    context->BeginDraw();
    // The call returns no status of its own, so the context has to remember the error until
    // EndDraw.
    context->DrawSvgDocument(nullptr);
    EXPECT_TRUE(FAILED(context->EndDraw(nullptr, nullptr)));
    // An empty drawing on the same target. It succeeds only if the EndDraw before it cleared the
    // remembered error.
    context->BeginDraw();
    EXPECT_EQ(S_OK, context->EndDraw(nullptr, nullptr));
}

TEST_F(Drawing, DrawingOutsideBeginAndEndOrWithoutTargetIsAWrongState)
{
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 2, 2);
    ComPtr<ID2D1SolidColorBrush> red;
    ASSERT_EQ(S_OK, context->CreateSolidColorBrush(Opaque(0xFF0000), nullptr, red.ReleaseAndGetAddressOf()));
    EXPECT_EQ(D2DERR_WRONG_STATE, context->EndDraw(nullptr, nullptr)) << "no BeginDraw";

    context->SetTarget(nullptr);
    context->BeginDraw();
    // The brush is valid, so the missing target is the only cause of the failure reported below.
    context->FillRectangle(D2D1::RectF(0, 0, 2, 2), red.Get());
    EXPECT_EQ(D2DERR_WRONG_STATE, context->EndDraw(nullptr, nullptr)) << "no target";

    // A bitmap that is not a target cannot be one.
    D2D1_BITMAP_PROPERTIES1 staging{};
    staging.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    // The target option is left out, which is what makes this bitmap unfit for SetTarget; creating
    // it still succeeds.
    staging.bitmapOptions = D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW;
    ComPtr<ID2D1Bitmap1> readable;
    ASSERT_EQ(S_OK, context->CreateBitmap({2, 2}, nullptr, 0, staging, readable.ReleaseAndGetAddressOf()));
    context->SetTarget(readable.Get());
    context->BeginDraw();
    EXPECT_TRUE(FAILED(context->EndDraw(nullptr, nullptr)));
    ComPtr<ID2D1Image> current;
    // The target was null before the refused SetTarget, and it must still be null: the unfit
    // bitmap has not become current.
    context->GetTarget(current.ReleaseAndGetAddressOf());
    EXPECT_FALSE(current);
}

TEST_F(Drawing, TheContextWorksInPixelsWhenAsked)
{
    EXPECT_EQ(D2D1_UNIT_MODE_PIXELS, context->GetUnitMode());
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 300, 200);
    // GetSize answers in device-independent units, which equal pixels only at 96 dpi, so 300 x 200
    // also shows the resolution the target was made with.
    const D2D1_SIZE_F size = target->GetSize();
    EXPECT_EQ(300.0f, size.width);
    EXPECT_EQ(200.0f, size.height);
}

} // namespace
