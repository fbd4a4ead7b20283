// Readiness, locked views, row-pointer functors and the release of every storage alternative.
#include <cstring>
#include <filesystem>
#include <variant>

#include <gtest/gtest.h>

#include "DIBTestSupport.h"
#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "platform/GlobalMemory.h"

namespace {

namespace fs = std::filesystem;

// Row r lies at bits + 12 r, so the last one, 99, is at 1188. An index outside 0 to 99 gives null
// instead of a pointer beyond the pixels.
TEST(RowFunctor, ContiguousRowsAndBounds)
{
    // 24 bits x 4 pixels: 12-byte rows.
    CDIBPtr dib = CDIBTestAccess::Create(4, 100, 24);
    const std::optional<DIB_LockedBits> view = dib->LockBits(dib);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetStride(), 12u);
    BYTE* const bits = dib->GetBits();
    const DIBRowFunctor row = view->GetRowFunctor();
    EXPECT_EQ(row(0), bits);
    EXPECT_EQ(row(1), bits + 12);
    EXPECT_EQ(row(99), bits + 1188);
    EXPECT_EQ(row(-1), nullptr);
    EXPECT_EQ(row(100), nullptr);
}

TEST(RowFunctor, ChunkedRowsAndBounds)
{
    // One block would need 1000 x 6000 = 6,000,000 bytes and is refused. A chunk within the limit
    // holds 699 rows, 4,194,000 bytes, which leaves 301 for the second.
    const ScopedAllocationFilter filter(4'194'304);
    CDIBPtr dib = CDIBTestAccess::Create(1000, 1000, 48, 0, nullptr, false, true);
    ASSERT_TRUE(dib->IsChunked());
    const auto& chunks = std::get<DIB_ChunkList>(dib->GetStorage()).chunks;
    BYTE* const base0 = chunks[0].GetBase();
    BYTE* const base1 = chunks[1].GetBase();
    const std::optional<DIB_LockedBits> view = dib->LockBits(dib);
    ASSERT_TRUE(view);
    // Chunked pixels have no common start address, so a caller must go through the functor or the
    // chunk list, which is the image's own and not a copy.
    EXPECT_EQ(view->GetBits(), nullptr);
    EXPECT_EQ(view->GetChunks(), &chunks);
    const DIBRowFunctor row = view->GetRowFunctor();
    EXPECT_EQ(row(0), base0);
    // Row 698 is the last of the first chunk, at 698 x 6000; row 999 is number 300 within the
    // second, at 300 x 6000.
    EXPECT_EQ(row(698), base0 + 4'188'000);
    EXPECT_EQ(row(699), base1);
    EXPECT_EQ(row(999), base1 + 1'800'000);
    EXPECT_EQ(row(1000), nullptr);
    EXPECT_EQ(row(-1), nullptr);
}

// Even rows within the height give null here: the functor must not add an offset such as 5 x 16 to
// a null base.
TEST(RowFunctor, NoStorageGivesNullForEveryRow)
{
    const DIBRowFunctor row = CDIBTestAccess::RowFunctor(nullptr, 10, 16, nullptr);
    EXPECT_EQ(row(0), nullptr);
    EXPECT_EQ(row(5), nullptr);
}

TEST(LockedBits, ViewDescribesTheImage)
{
    CDIBPtr dib = CDIBTestAccess::Create(5, 3, 8);
    const std::optional<DIB_LockedBits> view = dib->LockBits(dib);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetBits(), dib->GetBits());
    EXPECT_EQ(view->GetWidth(), 5);
    EXPECT_EQ(view->GetHeight(), 3);
    EXPECT_EQ(view->GetBitCount(), 8);
    EXPECT_EQ(view->GetStride(), 8u);
    EXPECT_EQ(view->GetPixelFormat(), 72);
    EXPECT_EQ(view->GetColorTable(), dib->GetColorTable());
    EXPECT_EQ(view->GetChunks(), nullptr);
    // A living view accounts for one reader share and one more handle to the image, next to the
    // test's own.
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 1);
    EXPECT_EQ(dib.GetShareCount(), 2);

    CDIBPtr bgra = CDIBTestAccess::Create(5, 3, 32);
    // The temporary view ends with this statement. A 32-bit image has no colour table, so the view
    // reports null.
    EXPECT_EQ(bgra->LockBits(bgra)->GetColorTable(), nullptr);
}

// The handle passed in is the one a view keeps its image alive with, so it has to refer to the
// very image being locked. A wrong or empty handle is turned down without leaving a share on
// either image.
TEST(LockedBits, RefusesAHandleToAnotherImage)
{
    CDIBPtr one = CDIBTestAccess::Create(2, 2, 24);
    CDIBPtr other = CDIBTestAccess::Create(2, 2, 24);
    EXPECT_FALSE(one->LockBits(other));
    EXPECT_FALSE(one->LockBits(CDIBPtr()));
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*one), 0);
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*other), 0);
}

// Both forms of the readiness check, the view and the mapping call fail alike, and none of them
// may keep a reader share or a handle after failing.
TEST(Readiness, NoStorageAtAllIsNeverReady)
{
    CDIBPtr dib = CDIBTestAccess::Create(2, 2, 24);
    CDIBTestAccess::ReplaceStorage(*dib, DIB_Storage{}, nullptr, false);
    EXPECT_FALSE(CDIBTestAccess::EnsureReady(*dib));
    EXPECT_FALSE(CDIBTestAccess::EnsureReady(*dib, dib));
    EXPECT_FALSE(dib->LockBits(dib));
    EXPECT_FALSE(dib->MapBits());
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 0); // no share left behind
    EXPECT_EQ(dib.GetShareCount(), 1);
}

TEST(Readiness, AlignedChunkWithoutMemoryEndsTheWait)
{
    const ScopedAllocationFilter filter(4'194'304);
    CDIBPtr dib = CDIBTestAccess::Create(1000, 1000, 48, 0, nullptr, false, true);
    // An aligned chunk without memory has no file that could be mapped, so another round of
    // mapping would change nothing.
    std::get<DIB_ChunkList>(CDIBTestAccess::Storage(*dib)).chunks[1].Release();
    EXPECT_FALSE(dib->LockBits(dib)); // instead of mapping for ever
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 0);
}

TEST(Readiness, ChunkedFlagWithoutChunkListIsAnInvariantBreach)
{
    CDIBPtr dib = CDIBTestAccess::Create(2, 2, 24);
    BYTE* const bits = dib->GetBits();
    // The same storage and address go back in, and the flag alone changes. It then promises a
    // chunk list the variant does not hold, and asking for one throws.
    DIB_Storage storage = std::move(CDIBTestAccess::Storage(*dib));
    CDIBTestAccess::ReplaceStorage(*dib, std::move(storage), bits, true);
    EXPECT_THROW(dib->LockBits(dib), std::bad_variant_access);
    EXPECT_THROW(dib->CreatePackedDIB(), std::bad_variant_access);
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 0); // the share taken before the test is released
}

TEST(Readiness, ValuelessChunkIsAnInvariantBreach)
{
    // A block whose replacement threw is valueless.
    struct Throws
    {
        operator DIB_AlignedBlock() const { throw 1; }
    };
    DIB_Chunk chunk;
    try {
        // The old block is destroyed before the new one is built, so the throwing conversion can
        // leave the variant with no value. The assertion below makes sure that it did.
        chunk.block.emplace<DIB_AlignedBlock>(Throws{});
    } catch (int) {
    }
    ASSERT_TRUE(chunk.block.valueless_by_exception());
    EXPECT_THROW(chunk.GetBase(), std::bad_variant_access);
    std::vector<DIB_Chunk> chunks;
    chunks.push_back(std::move(chunk));
    // Moving a valueless chunk into the list keeps it valueless. The throw comes while the functor
    // is being made, before a row is asked for.
    EXPECT_THROW(CDIBTestAccess::RowFunctor(nullptr, 1, 16, &chunks), std::bad_variant_access);
}

// A 24-bit 4 x 3 image (12-byte rows) whose pixels are moved into a temporary file.
class MappedFileStorage : public testing::Test
{
protected:
    void SetUp() override
    {
        // Three rows of 12 bytes make the 36 bytes of the file, which is tagged with the name of
        // the running test. The null address leaves the image unready until the file is mapped.
        m_dib = CDIBTestAccess::Create(4, 3, 24);
        TemporaryPixelFile file = MakeTemporaryPixelFile(
            testing::UnitTest::GetInstance()->current_test_info()->name(), 36);
        m_path = file.path;
        CDIBTestAccess::ReplaceStorage(*m_dib, DIB_MappedFile(file.file, file.widePath), nullptr, false);
    }
    // The image goes first: Windows deletes no file that is still mapped.
    void TearDown() override
    {
        m_dib.Release();
        // In some tests the file is already gone with the image; removing a missing file is no
        // error.
        fs::remove(m_path);
    }

    const DIB_MappedFile& Mapped() const { return std::get<DIB_MappedFile>(m_dib->GetStorage()); }

    CDIBPtr m_dib;
    fs::path m_path;
};

TEST_F(MappedFileStorage, MappedOnDemandAndKeptMapped)
{
    EXPECT_EQ(Mapped().GetMapping(), nullptr);
    EXPECT_EQ(Mapped().GetView(), nullptr);
    EXPECT_EQ(m_dib->GetBits(), nullptr);
    {
        const std::optional<DIB_LockedBits> view = m_dib->LockBits(m_dib);
        ASSERT_TRUE(view);
        EXPECT_NE(Mapped().GetMapping(), nullptr);
        ASSERT_NE(Mapped().GetView(), nullptr);
        EXPECT_EQ(view->GetBits(), Mapped().GetView());
        EXPECT_EQ(m_dib->GetBits(), Mapped().GetView());
        const DIBRowFunctor row = view->GetRowFunctor();
        // Row 2 starts at 2 x 12 = 24, and each byte of the file is its offset mod 251.
        EXPECT_EQ(row(2)[0], 24); // the file's byte 24
        row(0)[0] = 0xEE;
    }
    // The view has ended, yet the mapping stays in place; ending a lock does not unmap the file.
    BYTE* const firstView = Mapped().GetView();
    // A second lock finds it ready: same view, and what was written is there.
    const std::optional<CDIBReaderLockGuard> share = CDIBTestAccess::EnsureReady(*m_dib);
    ASSERT_TRUE(share);
    EXPECT_EQ(Mapped().GetView(), firstView);
    EXPECT_EQ(m_dib->GetBits()[0], 0xEE);
}

TEST_F(MappedFileStorage, LastReleaseDeletesTheFile)
{
    // Mapping first makes the release deal with a live view as well as the file, which is the
    // harder order to get right on Windows.
    ASSERT_TRUE(m_dib->MapBits());
    EXPECT_TRUE(fs::exists(m_path));
    m_dib.Release();
    EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(MappedFileStorage, LockedViewKeepsTheImageAlive)
{
    std::optional<DIB_LockedBits> view = m_dib->LockBits(m_dib);
    ASSERT_TRUE(view);
    EXPECT_EQ(m_dib.GetShareCount(), 2);
    // From here the view's own handle is the last one, so the mapping must still be readable: row
    // 1 starts with byte 12. Resetting the view then releases the image and deletes the file.
    m_dib.Release(); // every other handle gone
    EXPECT_TRUE(fs::exists(m_path));
    EXPECT_EQ(view->GetDIB().GetShareCount(), 1);
    EXPECT_EQ(view->GetRowFunctor()(1)[0], 12);
    view.reset();
    EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(MappedFileStorage, FileThatCannotBeMappedIsNeverReady)
{
    // No file at all.
    CDIBTestAccess::ReplaceStorage(*m_dib, DIB_MappedFile(INVALID_HANDLE_VALUE, TEXT("")), nullptr, false);
    EXPECT_FALSE(m_dib->MapBits());
    EXPECT_FALSE(m_dib->LockBits(m_dib));
    // An empty file has nothing to map.
    TemporaryPixelFile empty = MakeTemporaryPixelFile("empty", 0);
    // Replacing the storage drops the previous mapped file object. A mapping of zero length cannot
    // be made, so the lock is refused just as without a file.
    CDIBTestAccess::ReplaceStorage(*m_dib, DIB_MappedFile(empty.file, empty.widePath), nullptr, false);
    EXPECT_FALSE(m_dib->LockBits(m_dib));
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*m_dib), 0);
    m_dib.Release();
    // The storage deletes its file on release even though it was never mapped.
    EXPECT_FALSE(fs::exists(empty.path));
}

TEST(MappedFileChunk, ChunkFileIsMappedWithTheRest)
{
    const ScopedAllocationFilter filter(4'194'304);
    CDIBPtr dib = CDIBTestAccess::Create(1000, 1000, 48, 0, nullptr, false, true);
    TemporaryPixelFile file = MakeTemporaryPixelFile("chunk", 1'806'000);
    DIB_Chunk& last = std::get<DIB_ChunkList>(CDIBTestAccess::Storage(*dib)).chunks[1];
    // The second chunk swaps its memory for a file. Size and rows must fit the file and the row
    // length: 301 rows x 6000 bytes = 1,806,000.
    last.Release();
    last.block.emplace<DIB_MappedFile>(file.file, file.widePath);
    last.size = 1'806'000;
    last.rows = 301;
    {
        const std::optional<DIB_LockedBits> view = dib->LockBits(dib);
        ASSERT_TRUE(view);
        const BYTE* const mapped = std::get<DIB_MappedFile>(last.block).GetView();
        ASSERT_NE(mapped, nullptr);
        const DIBRowFunctor row = view->GetRowFunctor();
        // Row 699 is the first of the file-backed chunk. Row 700 begins at file offset 6000, whose
        // byte is 6000 mod 251 = 227.
        EXPECT_EQ(row(699), mapped);
        EXPECT_EQ(row(700)[0], 6000 % 251);
    }
    EXPECT_TRUE(fs::exists(file.path));
    dib.Release();
    EXPECT_FALSE(fs::exists(file.path));
}

TEST(StorageRelease, GdiBitmapIsDeleted)
{
    CDIBPtr dib = CDIBTestAccess::Create(2, 2, 24);
    const HBITMAP bitmap = CreateBitmap(2, 2, 1, 24, nullptr);
    ASSERT_NE(bitmap, nullptr);
    CDIBTestAccess::ReplaceStorage(*dib, DIB_GdiBitmap(bitmap), nullptr, false);
    dib.Release();
    // The raw handle was kept aside to ask again: deleting a bitmap that no longer exists returns
    // FALSE.
    EXPECT_EQ(DeleteObject(bitmap), FALSE); // already deleted by the release
}

TEST(StorageRelease, GlobalBlockIsUnlockedAndFreed)
{
    // The leak checker of the sanitizer build sees a block that is not freed.
    CDIBPtr dib = CDIBTestAccess::Create(2, 2, 24);
    // Two pixels are 6 bytes, padded to 8, so two rows need 16 bytes and row 1 starts at bits + 8.
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
    ASSERT_NE(block, nullptr);
    auto* bits = static_cast<BYTE*>(GlobalLock(block));
    CDIBTestAccess::ReplaceStorage(*dib, DIB_GlobalBlock(block), bits, false);
    const std::optional<DIB_LockedBits> view = dib->LockBits(dib);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetRowFunctor()(1), bits + 8);
}

TEST(StorageRelease, SharedBitsGiveBackTheirShareAndHandle)
{
    CDIBPtr owner = CDIBTestAccess::Create(2, 2, 24);
    CDIBPtr borrower = CDIBTestAccess::Create(2, 2, 24);
    DIB_SharedBits shared;
    shared.dib = owner;
    shared.lock = CDIBLock(owner);
    CDIBTestAccess::ReplaceStorage(*borrower, std::move(shared), owner->GetBits(), false);
    // The three handles are the test's own, the one in the shared storage and the one inside its
    // lock. The moved-from object must not count as a fourth.
    EXPECT_EQ(owner.GetShareCount(), 3);
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*owner), 1);
    {
        const std::optional<DIB_LockedBits> view = borrower->LockBits(borrower);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->GetBits(), owner->GetBits());
    }
    // Releasing the borrower has to end the owner's reader share as well as both borrowed handles,
    // or the owner could neither be mapped again nor freed.
    borrower.Release();
    EXPECT_EQ(owner.GetShareCount(), 1);
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*owner), 0);
}

TEST(CDIBLock, MovedFromLockReleasesNothing)
{
    CDIBPtr dib = CDIBTestAccess::Create(2, 2, 24);
    std::optional<CDIBLock> kept;
    {
        CDIBLock lock(dib);
        EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 1);
        EXPECT_EQ(dib.GetShareCount(), 2);
        // The move hands over the reader share and the handle together, so both counts must be
        // unchanged when the emptied lock goes out of scope.
        kept.emplace(std::move(lock));
        EXPECT_FALSE(lock.OwnsLock());
    }
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 1);
    EXPECT_EQ(dib.GetShareCount(), 2);
    kept.reset();
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 0);
    EXPECT_EQ(dib.GetShareCount(), 1);

    std::optional<CDIBReaderLockGuard> guard = CDIBTestAccess::EnsureReady(*dib);
    ASSERT_TRUE(guard);
    {
        // The share moves into this guard and ends with the block. The optional still contains the
        // emptied guard, and destroying it must not take the count below zero.
        CDIBReaderLockGuard taken(std::move(*guard));
    }
    guard.reset(); // the moved-from guard
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 0);
}

} // namespace
