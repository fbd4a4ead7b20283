// The fast row conversion of the 24-bit copy against the plain one, at every width around its
// block size, and never past the end of the row.
#include <gtest/gtest.h>

#include <vector>

#include "PixelRows.h"

namespace {

TEST(PixelRows, FastPathMatchesThePlainOneAndStopsAtTheRowEnd)
{
    for (std::int32_t width = 0; width <= 37; ++width) {
        std::vector<BYTE> source(static_cast<std::size_t>(width) * 4);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<BYTE>(i * 13 + 7);
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
        std::vector<BYTE> fast(rowBytes + 16, 0xEE), plain(rowBytes + 16, 0xEE);
        dib_detail::DropFourthBytes(source.data(), fast.data(), width);
        dib_detail::DropFourthBytesPlain(source.data(), plain.data(), width);
        EXPECT_EQ(plain, fast) << "width " << width;
        for (std::size_t i = rowBytes; i < fast.size(); ++i)
            ASSERT_EQ(0xEE, fast[i]) << "byte " << i << " past a row of width " << width << " written";
        if (width > 0) {
            EXPECT_EQ(source[0], fast[0]);
            EXPECT_EQ(source[source.size() - 2], fast[rowBytes - 1]) << "last red byte";
        }
    }
}

} // namespace
