#include "platform/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LastError.h"

namespace {

// Suites named GlobalMemoryStandIn pin the stand-in's own contract, which Windows does not share;
// the others hold on Windows too (the Windows build runs them against the real calls).
TEST(GlobalMemory, FixedBlockHandleIsItsAddress)
{
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalLock(block), block);
    EXPECT_GE(GlobalSize(block), 100u);
    std::memset(GlobalLock(block), 0xAB, 100);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemoryStandIn, FixedBlockIsAPlainMallocBlock)
{
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 100);
    ASSERT_NE(block, nullptr);
    // No lock count: FALSE, "not locked any more" (Windows answers TRUE for a fixed block).
    EXPECT_EQ(GlobalUnlock(block), FALSE);
    // A host that knows nothing of GlobalFree releases the block with free().
    std::free(block);
}

TEST(GlobalMemory, ZeroInitClearsTheBlock)
{
    // Dirty the heap first so that a block which is not cleared is likely to show it.
    for (int i = 0; i < 4; ++i) {
        void* dirty = std::malloc(4096);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0x5A, 4096);
        std::free(dirty);
    }
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 4096);
    ASSERT_NE(block, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    std::vector<unsigned char> zeros(4096, 0);
    EXPECT_EQ(std::memcmp(bytes, zeros.data(), zeros.size()), 0);
    GlobalFree(block);
}

// Only fixed blocks exist here; Windows also hands out moveable ones.
TEST(GlobalMemoryStandIn, RefusesMoveableAndOtherFlags)
{
    for (const UINT flags : {0x0002u /* moveable */, 0x0042u, 0x2000u}) {
        SetLastError(0);
        EXPECT_EQ(GlobalAlloc(flags, 16), nullptr) << flags;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(GlobalMemory, NullHandleAndEmptyRequest)
{
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GlobalSize(nullptr), 0u);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    const HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
    EXPECT_NE(empty, nullptr); // distinct from failure
    GlobalFree(empty);
}

} // namespace
