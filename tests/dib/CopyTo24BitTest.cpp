// The 32-to-24-bit copy.
#include <vector>

#include <gtest/gtest.h>

#include "DIBTestSupport.h"
#include "dib/CDIBFactory.h"

namespace {

class CopyTo24Bit : public testing::Test
{
protected:
    // The copy takes its destination from the installed factory, so without this the tests would
    // get empty handles; the last test removes the factory to show it.
    void SetUp() override { EnsureDIBFactory(); }
    void TearDown() override { ReleaseDIBFactory(); }

    // A 32-bit image whose pixel (r, j) holds r * 16 + j * 4 + k in byte k.
    static CDIBPtr MakeSource(std::int32_t width, std::int32_t height)
    {
        CDIBPtr dib = GetDIBFactory()->GetDIB(width, height, 32, 0, nullptr, false);
        // The view is a local, so its reader share ends when this function returns. The tests that
        // expect a reader count of 0 after copying rely on that.
        const std::optional<DIB_LockedBits> view = dib->LockBits(dib);
        const DIBRowFunctor row = view->GetRowFunctor();
        // Row 1, pixel 2 holds 24, 25, 26, 27, for example, and a copy must keep the first three.
        // The sizes used here stay far below 255, so no value wraps.
        for (int r = 0; r < height; ++r)
            for (int j = 0; j < width; ++j)
                for (int k = 0; k < 4; ++k)
                    row(r)[4 * j + k] = static_cast<BYTE>(r * 16 + j * 4 + k);
        return dib;
    }

    struct Progress
    {
        std::vector<std::pair<std::int32_t, std::int32_t>> calls;
        // Rows count from 0, so -1 matches none and the copy runs to its end.
        std::int32_t cancelAt = -1;
        static std::int32_t Report(void* userData, std::int32_t row, std::int32_t count)
        {
            auto* self = static_cast<Progress*>(userData);
            // The call is recorded before the answer is chosen, so the row that cancels is in the
            // list too.
            self->calls.emplace_back(row, count);
            return row == self->cancelAt ? 0 : 1;
        }
    };
};

TEST_F(CopyTo24Bit, OnePixelDropsTheFourthByte)
{
    CDIBPtr source = GetDIBFactory()->GetDIB(1, 1, 32, 0, nullptr, false);
    {
        // The inner block ends the view, and with it the lock, before the copy starts.
        const std::optional<DIB_LockedBits> view = source->LockBits(source);
        BYTE* pixel = view->GetRowFunctor()(0);
        pixel[0] = 10;
        pixel[1] = 20;
        pixel[2] = 30;
        pixel[3] = 40;
    }
    const CDIBPtr copy = CopyTo24BitDIB(source, nullptr, nullptr);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy.GetShareCount(), 1);
    EXPECT_EQ(copy->GetStride(), 4u);
    const BYTE* row = copy->GetBits();
    // Only three bytes are compared: the row is 4 bytes long and the last one is filler, not pixel
    // data.
    EXPECT_EQ((std::vector<BYTE>{row[0], row[1], row[2]}), (std::vector<BYTE>{10, 20, 30}));
}

TEST_F(CopyTo24Bit, EveryRowAndTheCallbackInOrder)
{
    const CDIBPtr source = MakeSource(5, 3);
    // 5 pixels take 20 bytes, padded to 32 in the source. The copy needs 15, padded to 16, so the
    // two images must be walked with different strides.
    EXPECT_EQ(source->GetStride(), 32u);
    Progress progress;
    const CDIBPtr copy = CopyTo24BitDIB(source, &Progress::Report, &progress);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetWidth(), 5);
    EXPECT_EQ(copy->GetHeight(), 3);
    EXPECT_EQ(copy->GetBitCount(), 24);
    EXPECT_EQ(copy->GetHeader()->biCompression, BI_RGB);
    EXPECT_EQ(copy->GetHeader()->biClrUsed, 0u);
    EXPECT_EQ(copy->GetStride(), 16u);
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(copy->GetBits()[16 * r + 3 * j + k], r * 16 + j * 4 + k) << r << "," << j << "," << k;
    // The second number is the image height, the same in each call; the first is the row, counted
    // from 0.
    EXPECT_EQ(progress.calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 3}, {1, 3}, {2, 3}}));
    // Both shares are given back; the source is as before.
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*source), 0);
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*copy), 0);
    EXPECT_EQ(source.GetShareCount(), 1);
}

TEST_F(CopyTo24Bit, NegativeHeightSourceGivesAPositiveHeightCopy)
{
    CDIBPtr source = GetDIBFactory()->GetDIB(2, -2, 32, 0, nullptr, false);
    const CDIBPtr copy = CopyTo24BitDIB(source, nullptr, nullptr);
    ASSERT_TRUE(copy);
    // The header field is read directly because `GetHeight()` gives the magnitude and would return
    // 2 for a height of -2 as well.
    EXPECT_EQ(copy->GetHeader()->biHeight, 2);
}

TEST_F(CopyTo24Bit, CallbackCancelsAtTheFirstRow)
{
    const CDIBPtr source = MakeSource(5, 3);
    Progress progress;
    progress.cancelAt = 0;
    EXPECT_FALSE(CopyTo24BitDIB(source, &Progress::Report, &progress));
    EXPECT_EQ(progress.calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 3}}));
    // Cancelling leaves the function early, and the source's reader share must be given back on
    // that path too.
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*source), 0);
    EXPECT_EQ(source.GetShareCount(), 1);
}

TEST_F(CopyTo24Bit, RefusedSources)
{
    EXPECT_FALSE(CopyTo24BitDIB(CDIBPtr(), nullptr, nullptr));
    const CDIBPtr rgb = GetDIBFactory()->GetDIB(2, 2, 24, 0, nullptr, false);
    Progress progress;
    EXPECT_FALSE(CopyTo24BitDIB(rgb, &Progress::Report, &progress));
    // Pixels that cannot be made ready.
    CDIBPtr unready = GetDIBFactory()->GetDIB(2, 2, 32, 0, nullptr, false);
    // The image keeps its 32-bit header but loses its pixels, so it passes the depth check and is
    // refused only when its bits are needed.
    CDIBTestAccess::ReplaceStorage(*unready, DIB_Storage{}, nullptr, false);
    EXPECT_FALSE(CopyTo24BitDIB(unready, &Progress::Report, &progress));
    // One recorder serves both calls above, so this covers the wrong depth and the unready pixels.
    // The flag below shows that no factory request failed on the way.
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_FALSE(GetDIBFactory()->HasAllocationFailed());
}

TEST_F(CopyTo24Bit, FactoryFailureGivesEmptyWithoutCallback)
{
    const CDIBPtr source = MakeSource(5, 3);
    const DebugLineCapture lines;
    // The filter comes after `MakeSource`, whose own allocation it would otherwise refuse. The
    // line reports 0 KB because 15 bytes x 3 rows is 45 bytes, less than one kilobyte.
    const ScopedAllocationFilter filter(0); // the destination cannot be allocated
    Progress progress;
    EXPECT_FALSE(CopyTo24BitDIB(source, &Progress::Report, &progress));
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_EQ(lines.Lines(),
              std::vector<WideString>{TEXT("CDIBFactory::GetDIB: DIB allocation failed (5 x 3 x 24 BPP - 0 KB)\n")});
}

TEST_F(CopyTo24Bit, NoFactoryNoCopy)
{
    const CDIBPtr source = MakeSource(2, 2);
    // The source is made first, as that needs the factory; the image itself stays alive through
    // its own handle.
    ReleaseDIBFactory();
    EXPECT_FALSE(CopyTo24BitDIB(source, nullptr, nullptr));
}

} // namespace
