// Creation of a CDIB: header record, colour table, stride, pixel-format code, size limits and the
// storage each request gets.
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "DIBTestSupport.h"

namespace {

struct StrideCase
{
    WORD bits;
    std::int32_t width;
    std::uint32_t stride;
    bool wideStride;
};

class StrideTable : public testing::TestWithParam<StrideCase>
{
};

TEST_P(StrideTable, StrideAndWideFlag)
{
    const StrideCase& t = GetParam();
    const CDIBPtr dib = CDIBTestAccess::Create(t.width, 2, t.bits);
    EXPECT_EQ(dib->GetStride(), t.stride);
    EXPECT_EQ(dib->HasWideStride(), t.wideStride);
    EXPECT_FALSE(dib->IsChunked());
    if (t.bits == 32) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dib->GetBits()) % 16, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrideTable,
    testing::Values(
        // 32-bit rows are padded to 16 bytes; the flag tells when that is more than width x 4.
        StrideCase{32, 3, 16, true}, StrideCase{32, 4, 16, false}, StrideCase{32, 5, 32, true},
        StrideCase{32, 8, 32, false},
        // Every other depth keeps the standard DIB stride and never sets the flag.
        StrideCase{24, 1, 4, false}, StrideCase{24, 3, 12, false}, StrideCase{24, 5, 16, false},
        StrideCase{1, 1, 4, false}, StrideCase{1, 33, 8, false}, StrideCase{4, 9, 8, false},
        StrideCase{8, 3, 4, false}, StrideCase{16, 3, 8, false}, StrideCase{48, 1, 8, false},
        StrideCase{64, 1, 8, false}, StrideCase{64, 3, 24, false}));

struct FormatCase
{
    const char* name;
    WORD bits;
    std::int32_t colorCount;
    std::vector<RGBQUAD> palette; // empty: none
    bool privateFlag;
    std::int32_t formatCode;
    DWORD compression;
    DWORD clrUsed;
    std::int32_t colorCountInUse;
};

class FormatTable : public testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatTable, HeaderFieldsAndPixelFormatCode)
{
    const FormatCase& t = GetParam();
    const CDIBPtr dib = CDIBTestAccess::Create(7, 3, t.bits, t.colorCount, t.palette.empty() ? nullptr : t.palette.data(),
                                               t.privateFlag);
    const BITMAPINFOHEADER& header = *dib->GetHeader();
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 7);
    EXPECT_EQ(header.biHeight, 3);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, t.bits);
    EXPECT_EQ(header.biCompression, t.compression);
    EXPECT_EQ(header.biSizeImage, 0u);
    EXPECT_EQ(header.biXPelsPerMeter, 0);
    EXPECT_EQ(header.biYPelsPerMeter, 0);
    EXPECT_EQ(header.biClrUsed, t.clrUsed);
    EXPECT_EQ(header.biClrImportant, t.clrUsed);
    EXPECT_EQ(dib->GetPixelFormat(), t.formatCode);
    EXPECT_EQ(dib->GetColorCount(), t.colorCountInUse);
    EXPECT_EQ(dib->GetColorTable() != nullptr, t.colorCountInUse != 0);
}

const std::vector<RGBQUAD> kOneColored = {{0, 0, 0, 0}, {9, 9, 9, 0}, {1, 2, 3, 0}, {255, 255, 255, 0}};
const std::vector<RGBQUAD> kGrayPair = {{0, 0, 0, 7}, {200, 200, 200, 7}};

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTable,
    testing::Values(
        FormatCase{"Gray8", 8, 0, {}, false, 72, BI_RGB, 256, 256},
        FormatCase{"Gray4", 4, 0, {}, false, 68, BI_RGB, 16, 16},
        FormatCase{"Gray1", 1, 0, {}, false, 65, BI_RGB, 2, 2},
        // The count is ignored for a palette-less depth of 8 bits or fewer.
        FormatCase{"Gray8IgnoresCount", 8, 5, {}, false, 72, BI_RGB, 256, 256},
        FormatCase{"Palette8OneColored", 8, 4, kOneColored, false, 136, BI_RGB, 4, 4},
        FormatCase{"Palette8Gray", 8, 2, kGrayPair, false, 72, BI_RGB, 2, 2},
        FormatCase{"Palette4OneColored", 4, 4, kOneColored, false, 132, BI_RGB, 4, 4},
        FormatCase{"Rgb16", 16, 0, {}, false, 37, BI_RGB, 0, 0},
        FormatCase{"Rgb24", 24, 0, {}, false, 40, BI_RGB, 0, 0},
        FormatCase{"Rgb24Private", 24, 0, {}, true, 80, CDIB_COMPRESSION_PRIVATE, 0, 0},
        FormatCase{"Gray8Private", 8, 0, {}, true, 80, CDIB_COMPRESSION_PRIVATE, 256, 256},
        // 32, 48 and 64 bits carry their own code whatever the private flag says.
        FormatCase{"Bgra32", 32, 0, {}, false, 296, CDIB_COMPRESSION_32BPP, 0, 0},
        FormatCase{"Bgra32Private", 32, 0, {}, true, 296, CDIB_COMPRESSION_32BPP, 0, 0},
        FormatCase{"Deep48", 48, 0, {}, false, 0, CDIB_COMPRESSION_DEEP, 0, 0},
        FormatCase{"Deep64", 64, 0, {}, false, 48, CDIB_COMPRESSION_DEEP, 0, 0},
        FormatCase{"Deep64Private", 64, 0, {}, true, 48, CDIB_COMPRESSION_DEEP, 0, 0},
        // Odd depths: no code; the table follows 2^depth.
        FormatCase{"Odd2", 2, 0, {}, false, 0, BI_RGB, 4, 4},
        FormatCase{"Rgb24WithCount", 24, 3, {}, false, 40, BI_RGB, 3, 3}),
    CaseName<FormatCase>);

std::vector<BYTE> Levels(const CDIB& dib)
{
    std::vector<BYTE> levels;
    const RGBQUAD* table = dib.GetColorTable();
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(dib.GetHeader()->biClrUsed); ++i) {
        EXPECT_EQ(table[i].rgbBlue, table[i].rgbGreen);
        EXPECT_EQ(table[i].rgbGreen, table[i].rgbRed);
        EXPECT_EQ(table[i].rgbReserved, 0);
        levels.push_back(table[i].rgbRed);
    }
    return levels;
}

TEST(CDIBColorTable, GrayRampsWithoutPalette)
{
    std::vector<BYTE> ramp256(256);
    for (int i = 0; i < 256; ++i)
        ramp256[static_cast<std::size_t>(i)] = static_cast<BYTE>(i);
    std::vector<BYTE> ramp16;
    for (int i = 0; i < 16; ++i)
        ramp16.push_back(static_cast<BYTE>(17 * i));
    EXPECT_EQ(Levels(*CDIBTestAccess::Create(2, 2, 8)), ramp256);
    EXPECT_EQ(Levels(*CDIBTestAccess::Create(2, 2, 4)), ramp16);
    EXPECT_EQ(Levels(*CDIBTestAccess::Create(2, 2, 1)), (std::vector<BYTE>{0, 255}));
    // A count on a deeper image: the ramp spans the entries, 127.5 rounding up.
    EXPECT_EQ(Levels(*CDIBTestAccess::Create(2, 2, 24, 3)), (std::vector<BYTE>{0, 128, 255}));
    EXPECT_EQ(Levels(*CDIBTestAccess::Create(2, 2, 24, 1)), (std::vector<BYTE>{0}));
}

TEST(CDIBColorTable, PaletteIsCopiedEntryForEntry)
{
    const CDIBPtr dib = CDIBTestAccess::Create(2, 2, 8, 4, kOneColored.data());
    const RGBQUAD* table = dib->GetColorTable();
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table, kOneColored.data());
    for (std::size_t i = 0; i < kOneColored.size(); ++i) {
        EXPECT_EQ(table[i].rgbBlue, kOneColored[i].rgbBlue) << i;
        EXPECT_EQ(table[i].rgbGreen, kOneColored[i].rgbGreen) << i;
        EXPECT_EQ(table[i].rgbRed, kOneColored[i].rgbRed) << i;
    }
    // The reserved byte is copied too.
    EXPECT_EQ(CDIBTestAccess::Create(2, 2, 8, 2, kGrayPair.data())->GetColorTable()[1].rgbReserved, 7);
}

TEST(CDIBCreation, NegativeHeightKeepsItsSignInTheHeader)
{
    const CDIBPtr dib = CDIBTestAccess::Create(3, -10, 24);
    EXPECT_EQ(dib->GetHeight(), 10);
    EXPECT_EQ(dib->GetHeader()->biHeight, -10);
    EXPECT_NE(dib->GetBits(), nullptr);
    // A negative width is taken by its magnitude as well.
    EXPECT_EQ(CDIBTestAccess::Create(-3, 2, 24)->GetWidth(), 3);
}

struct RefusalCase
{
    const char* name;
    std::int32_t width;
    std::int32_t height;
    WORD bits;
    std::int32_t colorCount;
    bool withPalette;
};

class RefusalTable : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(RefusalTable, ThrowsMinusOneBeforeAnyPixelAllocation)
{
    const RefusalCase& t = GetParam();
    const ScopedAllocationFilter filter(UINT64_MAX); // lets everything through, records requests
    try {
        CDIBTestAccess::Create(t.width, t.height, t.bits, t.colorCount, t.withPalette ? kOneColored.data() : nullptr);
        ADD_FAILURE() << "created";
    } catch (std::int32_t code) {
        EXPECT_EQ(code, -1);
    }
    EXPECT_TRUE(filter.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTable,
    testing::Values(RefusalCase{"ZeroWidth", 0, 600, 32, 0, false}, RefusalCase{"ZeroHeight", 600, 0, 24, 0, false},
                    RefusalCase{"ZeroDepth", 4, 4, 0, 0, false},
                    RefusalCase{"MostNegativeWidth", INT_MIN, 1, 24, 0, false},
                    RefusalCase{"MostNegativeHeight", 1, INT_MIN, 8, 0, false},
                    // 536,870,912 x 4 = 2^31 bytes a row.
                    RefusalCase{"StrideOver2GiB", 536'870'912, 1, 32, 0, false},
                    RefusalCase{"StrideOver2GiB24", 715'827'883, 1, 24, 0, false},
                    // 2,147,483,644 x 1,073,741,830 > 2^61 - 1.
                    RefusalCase{"ImageOver2To61", 2'147'483'644, 1'073'741'830, 8, 0, false},
                    RefusalCase{"NegativeColorCount", 4, 4, 24, -1, false},
                    RefusalCase{"PaletteWithoutCount", 4, 4, 8, 0, true}),
    CaseName<RefusalCase>);

TEST(CDIBCreation, RowsJustUnderTheLimitReachTheAllocator)
{
    // Rows just under the stride limit are still requested (and refused here by the filter).
    const ScopedAllocationFilter filter(0);
    EXPECT_THROW(CDIBTestAccess::Create(2'147'483'644, 1, 8), std::int32_t);
    EXPECT_THROW(CDIBTestAccess::Create(536'870'908, 2, 32), std::int32_t);
    EXPECT_EQ(filter.Requests(), (std::vector<std::uint64_t>{2'147'483'644, 2 * 2'147'483'632ull}));
}

TEST(CDIBCreation, StorageByDepth)
{
    const CDIBPtr bgra = CDIBTestAccess::Create(5, 3, 32);
    ASSERT_TRUE(std::holds_alternative<DIB_AlignedBlock>(bgra->GetStorage()));
    EXPECT_EQ(std::get<DIB_AlignedBlock>(bgra->GetStorage()).Get(), bgra->GetBits());
    for (const WORD bits : std::initializer_list<WORD>{1, 8, 16, 24, 48, 64}) {
        const CDIBPtr dib = CDIBTestAccess::Create(5, 3, bits);
        ASSERT_TRUE(std::holds_alternative<DIB_HeapArray>(dib->GetStorage())) << bits;
        EXPECT_EQ(std::get<DIB_HeapArray>(dib->GetStorage()).get(), dib->GetBits());
    }
}

TEST(CDIBCreation, FailedAllocationsThrowMinusOne)
{
    const ScopedAllocationFilter filter(1000);
    for (const WORD bits : std::initializer_list<WORD>{32, 24, 64}) {
        try {
            CDIBTestAccess::Create(100, 100, bits);
            ADD_FAILURE() << bits;
        } catch (std::int32_t code) {
            EXPECT_EQ(code, -1) << bits;
        }
    }
}

// A large buffer given back serves the next image of about its size on the same thread, from
// the same kind of allocation, without being asked of the system again; a request the
// allocation filter refuses is refused even so.
TEST(CDIBCreation, ALargeBufferFreedServesTheNextOfItsSizeAndKind)
{
    const BYTE* bits32 = nullptr;
    const BYTE* bits24 = nullptr;
    {
        const CDIBPtr bgra = CDIBTestAccess::Create(2000, 1000, 32);
        const CDIBPtr rgb = CDIBTestAccess::Create(2000, 1000, 24);
        bits32 = bgra->GetBits();
        bits24 = rgb->GetBits();
    }
    // 6,000,000 bytes, as the 24-bit buffer: each kind serves only its own.
    EXPECT_NE(bits24, CDIBTestAccess::Create(1500, 1000, 32)->GetBits());
    EXPECT_EQ(bits24, CDIBTestAccess::Create(2000, 1000, 24)->GetBits());
    EXPECT_EQ(bits32, CDIBTestAccess::Create(1990, 1000, 32)->GetBits());
    // Far smaller: a fresh block, the large one kept.
    EXPECT_NE(bits32, CDIBTestAccess::Create(500, 1000, 32)->GetBits());
    EXPECT_EQ(bits32, CDIBTestAccess::Create(2000, 1000, 32)->GetBits());
    const ScopedAllocationFilter filter(1000);
    EXPECT_THROW(CDIBTestAccess::Create(2000, 1000, 32), std::int32_t);
}

TEST(CDIBCreation, RowFillerOfAReusedBufferHoldsNothingOfTheEarlierPicture)
{
    // 2001 pixels of 3 bytes: rows of 6004 bytes, 1 filler byte each.
    const BYTE* first = nullptr;
    {
        const CDIBPtr earlier = CDIBTestAccess::Create(2001, 1000, 24);
        first = earlier->GetBits();
        std::memset(earlier->GetBits(), 0xA5, std::size_t{6004} * 1000);
    }
    const CDIBPtr next = CDIBTestAccess::Create(2001, 1000, 24);
    ASSERT_EQ(first, next->GetBits()); // the kept buffer, or the test shows nothing
    for (std::size_t row = 0; row < 1000; ++row)
        ASSERT_EQ(next->GetBits()[row * 6004 + 6003], 0) << "row " << row;
}

TEST(CDIBCreation, ArrayAllocationTheSystemRefusesIsCaught)
{
    // 2^60 bytes: more than any address space; the allocator itself says no.
    EXPECT_THROW(CDIBTestAccess::Create(2'147'483'643, 536'870'912, 8), std::int32_t);
    EXPECT_THROW(CDIBTestAccess::Create(268'435'455, 536'870'912, 64, 0, nullptr, false, false), std::int32_t);
}

// 48 bits x 1,000 pixels: rows of 6,000 bytes (already a multiple of 16), 699 rows a chunk.
constexpr std::uint64_t kChunkRow = 6000;

TEST(CDIBChunks, DeepImageFallsBackToChunksOfWholeRows)
{
    const ScopedAllocationFilter filter(4'194'304); // the 6,000,000-byte block fails, chunks fit
    const CDIBPtr dib = CDIBTestAccess::Create(1000, 1000, 48, 0, nullptr, false, true);
    EXPECT_TRUE(dib->IsChunked());
    EXPECT_EQ(dib->GetBits(), nullptr);
    EXPECT_EQ(dib->GetStride(), kChunkRow);
    const auto& list = std::get<DIB_ChunkList>(dib->GetStorage());
    EXPECT_EQ(list.stride, kChunkRow);
    ASSERT_EQ(list.chunks.size(), 2u);
    EXPECT_EQ(list.chunks[0].rows, 699u);
    EXPECT_EQ(list.chunks[0].size, 4'194'000u);
    EXPECT_EQ(list.chunks[1].rows, 301u);
    EXPECT_EQ(list.chunks[1].size, 1'806'000u);
    for (const DIB_Chunk& chunk : list.chunks) {
        ASSERT_TRUE(std::holds_alternative<DIB_AlignedBlock>(chunk.block));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(chunk.GetBase()) % 16, 0u);
    }
    EXPECT_EQ(filter.Requests(), (std::vector<std::uint64_t>{6'000'000, 4'194'000, 1'806'000}));
}

TEST(CDIBChunks, ChunkRowsArePaddedTo16AndDivideEvenly)
{
    const ScopedAllocationFilter filter(4'194'304);
    // 64 bits x 3 = 24-byte rows, 32 in chunks; 4,194,304 / 32 = 131,072 rows, exactly 2 chunks.
    const CDIBPtr dib = CDIBTestAccess::Create(3, 262'144, 64, 0, nullptr, false, true);
    ASSERT_TRUE(dib->IsChunked());
    EXPECT_EQ(dib->GetStride(), 32u);
    const auto& list = std::get<DIB_ChunkList>(dib->GetStorage());
    ASSERT_EQ(list.chunks.size(), 2u);
    EXPECT_EQ(list.chunks[0].rows, 131'072u);
    EXPECT_EQ(list.chunks[1].rows, 131'072u);
    EXPECT_EQ(list.chunks[1].size, 4'194'304u);
}

struct NoFallbackCase
{
    const char* name;
    std::int32_t width;
    WORD bits;
    bool allowed;
    std::optional<int> chunksGranted;
};

class NoFallbackTable : public testing::TestWithParam<NoFallbackCase>
{
};

TEST_P(NoFallbackTable, CreationFails)
{
    const NoFallbackCase& t = GetParam();
    const ScopedAllocationFilter filter(4'194'304, t.chunksGranted);
    EXPECT_THROW(CDIBTestAccess::Create(t.width, 1000, t.bits, 0, nullptr, false, t.allowed), std::int32_t);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoFallbackTable,
    testing::Values(NoFallbackCase{"NotAllowed", 1000, 48, false, std::nullopt},
                    NoFallbackCase{"Only48And64Bits", 2000, 24, true, std::nullopt},
                    // A single row longer than 4 MiB cannot go in a chunk.
                    NoFallbackCase{"RowOver4MiB", 524'289, 64, true, std::nullopt},
                    // The second chunk's allocation fails; the first is released with the rest.
                    NoFallbackCase{"SecondChunkFails", 1000, 48, true, 1}),
    CaseName<NoFallbackCase>);

TEST(CDIBPtr, SharesAndRelease)
{
    CDIBPtr empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.GetShareCount(), 0);
    empty.Release(); // nothing to do

    CDIBPtr first = CDIBTestAccess::Create(2, 2, 24);
    EXPECT_EQ(first.GetShareCount(), 1);
    CDIB* const dib = first.Get();
    CDIBPtr copy = first;
    EXPECT_EQ(first.GetShareCount(), 2);
    CDIBPtr moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(moved.GetShareCount(), 2);
    first.Release();
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.Get(), dib); // the copy keeps it alive
    EXPECT_EQ(moved.GetShareCount(), 1);
    moved = moved; // self-assignment keeps the share
    EXPECT_EQ(moved.GetShareCount(), 1);
    moved.Reset(nullptr);
    EXPECT_FALSE(moved);
}

} // namespace
