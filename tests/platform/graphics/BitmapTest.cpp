// Bitmaps: the formats offered, the device's size limit, staging copies and mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "GraphicsSupport.h"
#include "platform/IdleMemory.h"

namespace {

using namespace graphics_test;

// The two flags go together: a bitmap made with CPU_READ but without CANNOT_DRAW is refused, as
// CpuReadNeedsCannotDrawAndIsNoTarget checks.
constexpr D2D1_BITMAP_OPTIONS kStaging = D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW;

// The fields left at zero include both DPI values, which Direct2D takes as its default of 96, so
// one pixel is one device-independent unit and GetSize gives the pixel counts.
D2D1_BITMAP_PROPERTIES1 Properties(DXGI_FORMAT format, D2D1_BITMAP_OPTIONS options,
                                   D2D1_ALPHA_MODE alpha = D2D1_ALPHA_MODE_PREMULTIPLIED)
{
    D2D1_BITMAP_PROPERTIES1 properties{};
    properties.pixelFormat = {format, alpha};
    properties.bitmapOptions = options;
    return properties;
}

// GoogleTest builds a new fixture object for each test, so each gets its own context from the
// member initialiser before SetUp runs. A fatal failure in SetUp skips the test body, so the
// bodies use the context without checking it.
class Bitmaps : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(context); }

    // ReleaseAndGetAddressOf drops whatever the caller's pointer held before the call is made. A
    // test can therefore reuse one pointer after a success and still expect it to be empty after a
    // refusal. Without data the bitmap gets no initial pixels.
    HRESULT Create(D2D1_SIZE_U size, const D2D1_BITMAP_PROPERTIES1& properties, ComPtr<ID2D1Bitmap1>& bitmap,
                   const void* data = nullptr, UINT32 pitch = 0)
    {
        return context->CreateBitmap(size, data, pitch, properties, bitmap.ReleaseAndGetAddressOf());
    }

    ComPtr<ID2D1DeviceContext5> context = MakeDeviceContext();
};

struct FormatCase
{
    // Also the suffix of the generated test name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there.
    const char* name;
    DXGI_FORMAT format;
    // Must match the format: the test derives its row length, source pitch and comparison length
    // from it.
    UINT32 bytesPerPixel;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

const FormatCase kFormats[] = {
    {"BGRA8", DXGI_FORMAT_B8G8R8A8_UNORM, 4},  {"RGBA16", DXGI_FORMAT_R16G16B16A16_UNORM, 8},
    {"A8", DXGI_FORMAT_A8_UNORM, 1},           {"RGBA32Float", DXGI_FORMAT_R32G32B32A32_FLOAT, 16},
    {"RGBA8", DXGI_FORMAT_R8G8B8A8_UNORM, 4},
};

class BitmapFormats : public Bitmaps, public ::testing::WithParamInterface<FormatCase>
{
};

// Worked through for BGRA8: a row is 3 * 4 = 12 bytes and the pitch 17, so the source is 34 bytes
// counting up from 1, and its second row starts with 18. An upload that ignored the pitch would
// start that row with 13, and the comparison would fail.
TEST_P(BitmapFormats, InitialDataComesBackThroughAStagingMap)
{
    const FormatCase& c = GetParam();
    constexpr UINT32 kWidth = 3, kHeight = 2;
    const UINT32 rowBytes = kWidth * c.bytesPerPixel;
    const UINT32 pitch = rowBytes + 5; // the source's rows need not be packed
    std::vector<BYTE> data(std::size_t{pitch} * kHeight);
    // The longest source, RGBA32Float, is 2 * 53 = 106 bytes, so the values do not wrap and no two
    // bytes are alike.
    std::iota(data.begin(), data.end(), BYTE{1});

    ComPtr<ID2D1Bitmap1> source;
    ASSERT_EQ(S_OK, Create({kWidth, kHeight}, Properties(c.format, D2D1_BITMAP_OPTIONS_NONE), source, data.data(), pitch));
    EXPECT_EQ(c.format, source->GetPixelFormat().format);
    EXPECT_EQ(D2D1_ALPHA_MODE_PREMULTIPLIED, source->GetPixelFormat().alphaMode);
    EXPECT_EQ(3.0f, source->GetSize().width);
    EXPECT_EQ(2.0f, source->GetSize().height);

    const ComPtr<ID2D1Bitmap1> staging = CopyToStaging(context.Get(), source.Get());
    ASSERT_TRUE(staging);
    D2D1_MAPPED_RECT mapped{};
    ASSERT_EQ(S_OK, staging->Map(D2D1_MAP_OPTIONS_READ, &mapped));
    EXPECT_GE(mapped.pitch, rowBytes);
    // The mapped pitch may be larger than a packed row and differ from the source's, so each side
    // steps by its own pitch and only the pixel bytes are compared, not the padding.
    for (UINT32 y = 0; y < kHeight; ++y)
        EXPECT_EQ(0, std::memcmp(data.data() + y * pitch, mapped.bits + y * mapped.pitch, rowBytes)) << "row " << y;
    EXPECT_EQ(S_OK, staging->Unmap());
}
INSTANTIATE_TEST_SUITE_P(Formats, BitmapFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& row) { return std::string(row.param.name); });

// The accepted bitmap comes first so that the pointer is filled; the refusals after it must leave
// it empty. RGBA16 is refused here only as a target, since the format table above creates it
// without that option.
TEST_F(Bitmaps, OnlyPremultipliedBgraIsATargetAndUnknownFormatsAreRefused)
{
    ComPtr<ID2D1Bitmap1> bitmap;
    EXPECT_EQ(S_OK, Create({2, 2}, Properties(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_BITMAP_OPTIONS_TARGET), bitmap));
    EXPECT_EQ(D2DERR_UNSUPPORTED_PIXEL_FORMAT,
              Create({2, 2}, Properties(DXGI_FORMAT_R16G16B16A16_UNORM, D2D1_BITMAP_OPTIONS_TARGET), bitmap));
    EXPECT_FALSE(bitmap);
    EXPECT_EQ(D2DERR_UNSUPPORTED_PIXEL_FORMAT,
              Create({2, 2}, Properties(static_cast<DXGI_FORMAT>(10), D2D1_BITMAP_OPTIONS_NONE), bitmap));
    EXPECT_FALSE(bitmap);
}

TEST_F(Bitmaps, CpuReadNeedsCannotDrawAndIsNoTarget)
{
    ComPtr<ID2D1Bitmap1> bitmap;
    EXPECT_TRUE(FAILED(Create({2, 2}, Properties(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_BITMAP_OPTIONS_CPU_READ), bitmap)));
    EXPECT_TRUE(FAILED(Create({2, 2}, Properties(DXGI_FORMAT_B8G8R8A8_UNORM, kStaging | D2D1_BITMAP_OPTIONS_TARGET),
                              bitmap)));
    EXPECT_FALSE(bitmap);
}

struct SizeCase
{
    const char* name;
    D2D1_SIZE_U size;
    bool accepted;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// The limit is inclusive: 16384 passes and 16385 does not, on either side alone. The other side is
// 1 so that the largest accepted bitmap needs only 16384 * 4 bytes. 0xFFFFFF9C is -100 stored in
// 32 unsigned bits, 4294967196, and so counts as too large. A zero side is accepted.
const SizeCase kSizes[] = {
    {"WidestRow", {16384, 1}, true},       {"HighestColumn", {1, 16384}, true}, {"TooWide", {16385, 1}, false},
    {"TooHigh", {1, 16385}, false},         {"Empty", {0, 0}, true},            {"NoWidth", {0, 5}, true},
    {"NegativeAsUnsigned", {0xFFFFFF9Cu, 10}, false},
};

class BitmapSizes : public Bitmaps, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(BitmapSizes, TheDeviceLimitIs16384PixelsASide)
{
    const SizeCase& c = GetParam();
    ComPtr<ID2D1Bitmap1> bitmap;
    const HRESULT hr = Create(c.size, Properties(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_BITMAP_OPTIONS_TARGET), bitmap);
    if (c.accepted) {
        EXPECT_EQ(S_OK, hr);
        ASSERT_TRUE(bitmap);
        // The size is reported as asked for, even when empty: 0 x 5 keeps its height of 5.
        EXPECT_EQ(c.size.width, bitmap->GetPixelSize().width);
        EXPECT_EQ(c.size.height, bitmap->GetPixelSize().height);
    } else {
        EXPECT_EQ(D2DERR_MAX_TEXTURE_SIZE_EXCEEDED, hr);
        EXPECT_FALSE(bitmap);
    }
}
INSTANTIATE_TEST_SUITE_P(Sizes, BitmapSizes, ::testing::ValuesIn(kSizes),
                         [](const auto& row) { return std::string(row.param.name); });

// There are no pixels to look at, so only the results count: copying, mapping and unmapping must
// succeed with both sides zero.
TEST_F(Bitmaps, AnEmptyBitmapCopiesAndMaps)
{
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 0, 0);
    ASSERT_TRUE(target);
    const ComPtr<ID2D1Bitmap1> staging = CopyToStaging(context.Get(), target.Get());
    ASSERT_TRUE(staging);
    D2D1_MAPPED_RECT mapped{};
    EXPECT_EQ(S_OK, staging->Map(D2D1_MAP_OPTIONS_READ, &mapped));
    EXPECT_EQ(S_OK, staging->Unmap());
}

TEST_F(Bitmaps, StagingCopiesShareTheTargetUntilItIsDrawnAgain)
{
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 3, 2);
    Clear(context.Get(), target.Get(), 0x112233);
    const ComPtr<ID2D1Bitmap1> first = CopyToStaging(context.Get(), target.Get());
    const ComPtr<ID2D1Bitmap1> second = CopyToStaging(context.Get(), target.Get());
    ASSERT_TRUE(first && second);
    D2D1_MAPPED_RECT a{}, b{};
    ASSERT_EQ(S_OK, first->Map(D2D1_MAP_OPTIONS_READ, &a));
    ASSERT_EQ(S_OK, second->Map(D2D1_MAP_OPTIONS_READ, &b));
    EXPECT_EQ(a.bits, b.bits) << "a whole-bitmap copy takes the target's pixels without copying them";

    // Drawing again while shared leaves the copies as they were.
    Clear(context.Get(), target.Get(), 0x445566);
    std::uint32_t pixel = 0;
    // One row down and two 4-byte pixels along is the last pixel of the 3 x 2 bitmap. The first
    // copy is still mapped, so its pointer must go on showing the old colour after the target is
    // cleared again.
    std::memcpy(&pixel, a.bits + a.pitch + 8, 4);
    EXPECT_EQ(0xFF112233u, pixel);
    EXPECT_EQ(std::vector<std::uint32_t>(6, 0xFF445566u), ReadPixels(context.Get(), target.Get()));
    first->Unmap();
    second->Unmap();
}

TEST_F(Bitmaps, PartialCopiesLandAtTheDestinationPoint)
{
    const std::vector<BYTE> data = {1, 2, 3, 4, 5, 6, 7, 8, 9}; // 3 x 3 A8
    ComPtr<ID2D1Bitmap1> source, staging;
    ASSERT_EQ(S_OK, Create({3, 3}, Properties(DXGI_FORMAT_A8_UNORM, D2D1_BITMAP_OPTIONS_NONE), source, data.data(), 3));
    ASSERT_EQ(S_OK, Create({3, 3}, Properties(DXGI_FORMAT_A8_UNORM, kStaging), staging));
    const D2D1_POINT_2U at{1, 1};
    // Right and bottom are exclusive, so this takes the 2 x 2 block 1, 2, 4, 5 from the source's
    // top left corner.
    const D2D1_RECT_U rect{0, 0, 2, 2};
    ASSERT_EQ(S_OK, staging->CopyFromBitmap(&at, source.Get(), &rect));
    D2D1_MAPPED_RECT mapped{};
    ASSERT_EQ(S_OK, staging->Map(D2D1_MAP_OPTIONS_READ, &mapped));
    const std::vector<BYTE> rows = {mapped.bits[0],
                                    mapped.bits[1],
                                    mapped.bits[2],
                                    mapped.bits[mapped.pitch],
                                    mapped.bits[mapped.pitch + 1],
                                    mapped.bits[mapped.pitch + 2],
                                    mapped.bits[2 * mapped.pitch],
                                    mapped.bits[2 * mapped.pitch + 1],
                                    mapped.bits[2 * mapped.pitch + 2]};
    // The block lands one pixel in and one down, giving the rows 0 0 0, 0 1 2 and 0 4 5. The zeros
    // are staging pixels the copy must not touch.
    EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 0, 1, 2, 0, 4, 5}), rows);
    staging->Unmap();
}

TEST_F(Bitmaps, CopiesOutsideEitherBitmapOrBetweenFormatsFail)
{
    ComPtr<ID2D1Bitmap1> a8, bgra, staging;
    ASSERT_EQ(S_OK, Create({2, 2}, Properties(DXGI_FORMAT_A8_UNORM, D2D1_BITMAP_OPTIONS_NONE), a8));
    ASSERT_EQ(S_OK, Create({2, 2}, Properties(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_BITMAP_OPTIONS_NONE), bgra));
    ASSERT_EQ(S_OK, Create({2, 2}, Properties(DXGI_FORMAT_A8_UNORM, kStaging), staging));
    // Its right edge of 3 lies past the 2-pixel-wide source.
    const D2D1_RECT_U tooWide{0, 0, 3, 2};
    // A null rectangle means the whole source, so 2 pixels placed at x = 1 would end at 3, past
    // the 2-pixel-wide destination.
    const D2D1_POINT_2U offset{1, 0};
    EXPECT_TRUE(FAILED(staging->CopyFromBitmap(nullptr, a8.Get(), &tooWide)));
    EXPECT_TRUE(FAILED(staging->CopyFromBitmap(&offset, a8.Get(), nullptr)));
    EXPECT_TRUE(FAILED(staging->CopyFromBitmap(nullptr, bgra.Get(), nullptr)));
    EXPECT_TRUE(FAILED(staging->CopyFromBitmap(nullptr, nullptr, nullptr)));
    // The same pair copies when the arguments fit, so the failures above come from the arguments
    // and not from the bitmaps.
    EXPECT_EQ(S_OK, staging->CopyFromBitmap(nullptr, a8.Get(), nullptr));
}

TEST_F(Bitmaps, OnlyCpuReadBitmapsMapAndOnlyOnceAtATime)
{
    const ComPtr<ID2D1Bitmap1> target = MakeTarget(context.Get(), 2, 2);
    D2D1_MAPPED_RECT mapped{};
    EXPECT_TRUE(FAILED(target->Map(D2D1_MAP_OPTIONS_READ, &mapped)));
    const ComPtr<ID2D1Bitmap1> staging = CopyToStaging(context.Get(), target.Get());
    ASSERT_TRUE(staging);
    EXPECT_TRUE(FAILED(staging->Map(D2D1_MAP_OPTIONS_WRITE, &mapped)));
    // The refused write map must not count as a mapping, so there is nothing to unmap yet.
    EXPECT_TRUE(FAILED(staging->Unmap())) << "not mapped";
    ASSERT_EQ(S_OK, staging->Map(D2D1_MAP_OPTIONS_READ, &mapped));
    EXPECT_TRUE(FAILED(staging->Map(D2D1_MAP_OPTIONS_READ, &mapped))) << "already mapped";
    // The refused second map leaves the first in force, so one Unmap still succeeds.
    EXPECT_EQ(S_OK, staging->Unmap());
}

// A kept target's memory lent for a host buffer: 1024 x 1024 targets (4 MiB), the buffer 3 MiB.
constexpr UINT32 kLentSide = 1024;
// 3145728 bytes, less than the 4194304 of one 1024 x 1024 target at 4 bytes a pixel, so a released
// target's block can hold the request.
constexpr SIZE_T kLentBytes = SIZE_T{3} << 20;

// Where a target's pixels live (a whole-bitmap staging copy shares them).
const BYTE* PixelsOf(ID2D1DeviceContext5* context, ID2D1Bitmap1* target)
{
    const ComPtr<ID2D1Bitmap1> staging = CopyToStaging(context, target);
    D2D1_MAPPED_RECT mapped{};
    if (!staging || FAILED(staging->Map(D2D1_MAP_OPTIONS_READ, &mapped)))
        return nullptr;
    // The pointer outlives both the mapping and the staging copy, so callers may only compare it
    // as an address, not read through it. Null means the copy or the map failed.
    staging->Unmap();
    return mapped.bits;
}

TEST_F(Bitmaps, AnIdleTargetsMemoryIsLentToOneHolderAndComesBackHoldingNothingOfTheBorrowers)
{
    const BYTE* idle = nullptr;
    {
        const ComPtr<ID2D1Bitmap1> first = MakeTarget(context.Get(), kLentSide, kLentSide);
        Clear(context.Get(), first.Get(), 0x102030);
        // A context holds a reference to its target, so without this the bitmap would outlive the
        // scope and its memory would not become idle.
        context->SetTarget(nullptr);
        idle = PixelsOf(context.Get(), first.Get());
        ASSERT_NE(idle, nullptr);
    }
    auto* lent = static_cast<BYTE*>(BorrowIdlePixelMemory(kLentBytes));
    ASSERT_EQ(lent, idle) << "the released target's memory, or the test shows nothing";
    EXPECT_EQ(nullptr, BorrowIdlePixelMemory(kLentBytes)) << "lent once only";

    // While lent, no target gets it, and what the borrower writes reaches no target.
    {
        const ComPtr<ID2D1Bitmap1> other = MakeTarget(context.Get(), kLentSide, kLentSide);
        Clear(context.Get(), other.Get(), 0x405060);
        context->SetTarget(nullptr);
        EXPECT_NE(PixelsOf(context.Get(), other.Get()), lent);
        // The pattern must not show in the live target, checked next, nor in the later target that
        // gets this block back.
        std::memset(lent, 0xA5, kLentBytes);
        EXPECT_EQ(std::vector<std::uint32_t>(std::size_t{kLentSide} * kLentSide, 0xFF405060u),
                  ReadPixels(context.Get(), other.Get()));
    }
    // The address of a local was never lent, so returning it must be refused.
    int unknown = 0;
    EXPECT_FALSE(ReturnPixelMemory(&unknown));
    EXPECT_TRUE(ReturnPixelMemory(lent));
    EXPECT_FALSE(ReturnPixelMemory(lent)) << "returned twice";

    // Back with the targets: the next one drawn into it shows only what it drew.
    const ComPtr<ID2D1Bitmap1> next = MakeTarget(context.Get(), kLentSide, kLentSide);
    ComPtr<ID2D1SolidColorBrush> brush;
    context->SetTarget(next.Get());
    context->BeginDraw();
    context->CreateSolidColorBrush(Opaque(0xFF0000), brush.ReleaseAndGetAddressOf());
    ASSERT_TRUE(brush);
    // There is deliberately no Clear in this drawing, as it would cover anything left in the
    // block. The rectangle covers just pixel (0, 0), so the other 1048575 must read as transparent
    // zero, not as the borrower's 0xA5 bytes or the first target's colour.
    context->FillRectangle(D2D1::RectF(0.0f, 0.0f, 1.0f, 1.0f), brush.Get());
    ASSERT_EQ(S_OK, context->EndDraw(nullptr, nullptr));
    context->SetTarget(nullptr);
    ASSERT_EQ(PixelsOf(context.Get(), next.Get()), lent) << "the returned memory, or the test shows nothing";
    std::vector<std::uint32_t> expected(std::size_t{kLentSide} * kLentSide, 0u);
    expected[0] = 0xFFFF0000u;
    EXPECT_EQ(expected, ReadPixels(context.Get(), next.Get()));
}

TEST_F(Bitmaps, MemoryAnOpenDocumentsWorkerSawIsLentOnlyForThatDocumentsOwnPage)
{
    const ComPtr<ID2D1SvgDocument> document = LoadDocument(
        context.Get(), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>", {4.0f, 4.0f});
    ASSERT_TRUE(document);
    // Letting go of the target at the end allows the page's memory to become idle once the page
    // itself is released.
    const auto draw = [&](ID2D1Bitmap1* target) {
        context->SetTarget(target);
        context->BeginDraw();
        context->DrawSvgDocument(document.Get());
        EXPECT_EQ(S_OK, context->EndDraw(nullptr, nullptr));
        context->SetTarget(nullptr);
    };
    const BYTE* seen = nullptr;
    {
        const ComPtr<ID2D1Bitmap1> page = MakeTarget(context.Get(), kLentSide, kLentSide);
        draw(page.Get());
        seen = PixelsOf(context.Get(), page.Get());
        ASSERT_NE(seen, nullptr);
    }
    // Every block lent now, each returned after.
    const auto lendable = [] {
        // Borrowing until null takes out every block on offer, so the one looked for is found
        // whatever the order. The blocks are held until the loop ends, or the same one could be
        // handed out again and again, and returned so that the next listing starts from the same
        // stock.
        std::vector<void*> blocks;
        while (void* block = BorrowIdlePixelMemory(kLentBytes))
            blocks.push_back(block);
        for (void* block : blocks)
            ReturnPixelMemory(block);
        return blocks;
    };
    // A page no worker draws (another picture's, as far as the memory knows) does not get it.
    const ComPtr<ID2D1Bitmap1> small = MakeTarget(context.Get(), 4, 4);
    // Only a plain clear, with no document drawn, so the block the document's page used must be
    // missing from the list although that page is gone.
    Clear(context.Get(), small.Get(), 0x102030);
    const std::vector<void*> forOther = lendable();
    EXPECT_EQ(forOther.end(), std::find(forOther.begin(), forOther.end(), seen));
    // The document's own next page does.
    draw(small.Get());
    const std::vector<void*> forOwn = lendable();
    EXPECT_NE(forOwn.end(), std::find(forOwn.begin(), forOwn.end(), seen));
}

TEST_F(Bitmaps, AStoreLentAndReturnedLeavesTheOtherKeptStoreKept)
{
    // Two pages' memory kept, one lent and returned: both are kept still.
    const BYTE* kept[2] = {};
    {
        // Both targets are alive together, so they cannot share one block, and both are released
        // together at the end of the scope.
        const ComPtr<ID2D1Bitmap1> pair[2] = {MakeTarget(context.Get(), kLentSide, kLentSide),
                                              MakeTarget(context.Get(), kLentSide, kLentSide)};
        for (int i = 0; i < 2; ++i) {
            Clear(context.Get(), pair[i].Get(), 0x102030);
            context->SetTarget(nullptr);
            kept[i] = PixelsOf(context.Get(), pair[i].Get());
        }
    }
    void* lent = BorrowIdlePixelMemory(kLentBytes);
    ASSERT_TRUE(lent == kept[0] || lent == kept[1]);
    ASSERT_TRUE(ReturnPixelMemory(lent));
    // Two borrows in a row must give both blocks, in either order. Had the return pushed the other
    // one out, one of these would be null or a different address.
    void* const again[2] = {BorrowIdlePixelMemory(kLentBytes), BorrowIdlePixelMemory(kLentBytes)};
    EXPECT_TRUE((again[0] == kept[0] && again[1] == kept[1]) || (again[0] == kept[1] && again[1] == kept[0]));
    // Handed back so that they do not stay lent after the test ends.
    for (void* block : again)
        ReturnPixelMemory(block);
}

} // namespace
