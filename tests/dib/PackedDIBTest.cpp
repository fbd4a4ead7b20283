// Export of a CDIB as a packed DIB in a fixed global block.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "DIBTestSupport.h"
#include "platform/GlobalMemory.h"

namespace {

// Fills every byte of every row, filler included, with a pattern of its position.
void FillRows(CDIBPtr& dib)
{
    // The view holds a reader share until this function returns, so the rows are filled under the
    // lock and the share is given back before the caller exports the image.
    const std::optional<DIB_LockedBits> view = dib->LockBits(dib);
    ASSERT_TRUE(view);
    const DIBRowFunctor row = view->GetRowFunctor();
    // Byte i of row r gets (r * 31 + i + 1) mod 256, so row 1 starts with 32; a shifted or swapped
    // row shows up in the comparison.
    for (int r = 0; r < view->GetHeight(); ++r)
        for (std::uint32_t i = 0; i < view->GetStride(); ++i)
            row(r)[i] = static_cast<BYTE>(r * 31 + static_cast<int>(i) + 1);
}

// Repeats the formula of FillRows and must change with it. Rows come in memory order, so a
// bottom-up and a top-down image expect the same bytes.
std::vector<BYTE> ExpectedRows(int height, std::uint32_t stride)
{
    std::vector<BYTE> rows;
    for (int r = 0; r < height; ++r)
        for (std::uint32_t i = 0; i < stride; ++i)
            rows.push_back(static_cast<BYTE>(r * 31 + static_cast<int>(i) + 1));
    return rows;
}

// The block and its owner: frees it the way a host does.
struct Block
{
    explicit Block(HGLOBAL h) : handle(h) {}
    ~Block() { GlobalFree(handle); }
    // A fixed block has no lock count, so no GlobalUnlock has to follow.
    const BYTE* Bytes() const { return static_cast<const BYTE*>(GlobalLock(handle)); }
    BITMAPINFOHEADER Header() const
    {
        BITMAPINFOHEADER header;
        std::memcpy(&header, Bytes(), sizeof header);
        return header;
    }
    std::vector<BYTE> Range(std::size_t offset, std::size_t length) const
    {
        return std::vector<BYTE>(Bytes() + offset, Bytes() + offset + length);
    }
    HGLOBAL handle;
};

// The image size field is expected to be 0 for every compression used here, and both colour fields
// carry the same count.
void ExpectHeader(const BITMAPINFOHEADER& h, LONG width, LONG height, WORD bits, DWORD compression, DWORD colors)
{
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, width);
    EXPECT_EQ(h.biHeight, height);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, bits);
    EXPECT_EQ(h.biCompression, compression);
    EXPECT_EQ(h.biSizeImage, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, colors);
    EXPECT_EQ(h.biClrImportant, colors);
}

TEST(PackedDIB, Rgb24ThreeByTwo)
{
    CDIBPtr dib = CDIBTestAccess::Create(3, 2, 24);
    FillRows(dib);
    const Block block(dib->CreatePackedDIB());
    ASSERT_NE(block.handle, nullptr);
    // At least, not exactly: GlobalSize may report a block rounded up. A row is 3 x 3 = 9 bytes,
    // padded to 12.
    EXPECT_GE(GlobalSize(block.handle), 64u); // 40 + 12 x 2
    ExpectHeader(block.Header(), 3, 2, 24, BI_RGB, 0);
    // Rows byte for byte, their three filler bytes included.
    EXPECT_EQ(block.Range(40, 24), ExpectedRows(2, 12));
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 0);
}

TEST(PackedDIB, Gray8CarriesItsTable)
{
    CDIBPtr dib = CDIBTestAccess::Create(3, 2, 8);
    FillRows(dib);
    const Block block(dib->CreatePackedDIB());
    ASSERT_NE(block.handle, nullptr);
    EXPECT_GE(GlobalSize(block.handle), 40u + 1024 + 4 * 2);
    ExpectHeader(block.Header(), 3, 2, 8, BI_RGB, 256);
    for (std::size_t i = 0; i < 256; ++i) {
        const auto level = static_cast<BYTE>(i);
        // Entry i is the grey level i in blue, green and red with a zero fourth byte; entry 5 sits
        // at offset 60 and reads 5, 5, 5, 0.
        EXPECT_EQ(block.Range(40 + 4 * i, 4), (std::vector<BYTE>{level, level, level, 0})) << i;
    }
    EXPECT_EQ(block.Range(40 + 1024, 8), ExpectedRows(2, 4));
}

// Five pixels take 20 bytes but the row is 32 long, and the export keeps that padding: 2 x 32 = 64
// bytes right behind the 40-byte header.
TEST(PackedDIB, Bgra32KeepsItsPaddedRows)
{
    CDIBPtr dib = CDIBTestAccess::Create(5, 2, 32);
    FillRows(dib);
    const Block block(dib->CreatePackedDIB());
    ASSERT_NE(block.handle, nullptr);
    ExpectHeader(block.Header(), 5, 2, 32, CDIB_COMPRESSION_32BPP, 0);
    EXPECT_EQ(block.Range(40, 64), ExpectedRows(2, 32));
}

// The header keeps -3, while the view has to report 3 rows, or FillRows would fill nothing. A row
// is 2 x 3 = 6 bytes, padded to 8.
TEST(PackedDIB, NegativeHeightKeepsSignAndMemoryOrder)
{
    CDIBPtr dib = CDIBTestAccess::Create(2, -3, 24);
    FillRows(dib);
    const Block block(dib->CreatePackedDIB());
    ASSERT_NE(block.handle, nullptr);
    ExpectHeader(block.Header(), 2, -3, 24, BI_RGB, 0);
    EXPECT_EQ(block.Range(40, 24), ExpectedRows(3, 8));
}

TEST(PackedDIB, ChunkListExportsInTheSameLayout)
{
    // 64 bits x 3: 24-byte rows (4.8 MB in one block, refused), 32 bytes in chunks of 131,072
    // rows; 200,000 rows make two chunks.
    const ScopedAllocationFilter filter(4'194'304);
    // A full chunk is 131,072 x 32 = 4,194,304 bytes, exactly the limit, which the filter still
    // grants; the second holds the other 68,928 rows.
    CDIBPtr dib = CDIBTestAccess::Create(3, 200'000, 64, 0, nullptr, false, true);
    ASSERT_TRUE(dib->IsChunked());
    FillRows(dib);
    const Block block(dib->CreatePackedDIB());
    ASSERT_NE(block.handle, nullptr);
    ExpectHeader(block.Header(), 3, 200'000, 64, CDIB_COMPRESSION_DEEP, 0);
    // The exported rows have the 32-byte stride of the chunks and run on across the chunk boundary
    // without a gap.
    EXPECT_EQ(block.Range(40, 32u * 200'000), ExpectedRows(200'000, 32));
}

TEST(PackedDIB, PixelsThatCannotBeMadeReadyGiveNull)
{
    CDIBPtr dib = CDIBTestAccess::Create(2, 2, 24);
    CDIBTestAccess::ReplaceStorage(*dib, DIB_Storage{}, nullptr, false);
    EXPECT_EQ(dib->CreatePackedDIB(), nullptr); // the block made for it is freed (leak checker)
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 0);
}

} // namespace
