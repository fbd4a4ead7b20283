/*
 * Checks that bitmaps are created only for supported shapes and that DeleteObject accepts a live
 * bitmap once, refusing null, stale and foreign pointers.
 */
#include "platform/Gdi.h"

#include <gtest/gtest.h>

namespace {

TEST(Gdi, BitmapIsDeletedOnce)
{
    // Two pixels of 8 bits fill one 16-bit aligned row, so two rows take 4 bytes.
    const unsigned char rows[4] = {1, 2, 3, 4};
    const HBITMAP bitmap = CreateBitmap(2, 2, 1, 8, rows);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
    EXPECT_EQ(DeleteObject(bitmap), FALSE); // no longer an object
    EXPECT_EQ(DeleteObject(nullptr), FALSE);
    int notAnObject = 0;
    EXPECT_EQ(DeleteObject(&notAnObject), FALSE);
}

TEST(Gdi, CreateBitmapRefusesWhatItCannotHold)
{
    struct Request
    {
        int width, height;
        UINT planes, bits;
    };
    // Each request spoils one value of an otherwise plain 1x1, one-plane, 8-bit bitmap.
    for (const Request r : {Request{0, 1, 1, 8}, Request{1, 0, 1, 8}, Request{-1, 1, 1, 8}, Request{1, 1, 2, 8},
                            Request{1, 1, 1, 7}, Request{40000, 1, 1, 8}}) {
        EXPECT_EQ(CreateBitmap(r.width, r.height, r.planes, r.bits, nullptr), nullptr)
            << r.width << "x" << r.height << " planes " << r.planes << " bits " << r.bits;
    }
    // Null bits are allowed: the bitmap is created without initial content.
    const HBITMAP blank = CreateBitmap(3, 1, 1, 1, nullptr);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(DeleteObject(blank), TRUE);
}

} // namespace
