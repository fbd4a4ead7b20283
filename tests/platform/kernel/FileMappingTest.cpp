/*
 * Exercises file handles, mapping handles and mapped views against a real temporary file. The
 * usual path is to create the file with known bytes, map it, change or read it through the view,
 * then release everything and look at the file or the descriptor count. Views and handles have
 * separate lifetimes, so they are released by separate calls and in differing orders. Other tests
 * pin the refusals: empty files, wrong kinds of handle, and handles that were already closed.
 */
#include "platform/FileMapping.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Gdi.h"
#include "platform/LastError.h"

namespace {

namespace fs = std::filesystem;

// Widens byte by byte, which is right for ASCII only; a temporary folder with other characters in
// its path would give a wrong name.
std::u16string ToUtf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Counts the entries of /proc/self/fd. The descriptor that the listing itself opens is counted
// too, so the result is meant for comparing with another call, where that extra one cancels out.
std::size_t OpenDescriptors()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// A fresh path in the temporary folder, removed again at the end of the test.
class FileMapping : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together keep runs at the same time, and tests within a run, on
        // different files.
        m_path = fs::temp_directory_path() /
                 ("glyphora-kernel-" + std::to_string(::getpid()) + "-" + info->name() + ".bin");
        // Clears what an interrupted run with the same process id may have left. Removing a
        // missing file is no error, which TearDown relies on too after the test that deletes the
        // file itself.
        fs::remove(m_path);
    }
    void TearDown() override { fs::remove(m_path); }

    std::u16string WidePath() const { return ToUtf16(m_path.string()); }
    std::string ReadBack() const
    {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Creates or truncates the test's file, writes the bytes and hands the open handle to the
    // caller, who must close it. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    HANDLE CreateWithBytes(const std::string& bytes)
    {
        const HANDLE file = CreateFileW(WidePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_TEMPORARY, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_EQ(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr), TRUE);
        EXPECT_EQ(written, bytes.size());
        return file;
    }

    fs::path m_path;
};

TEST_F(FileMapping, WholeFileViewReadsAndWritesTheFile)
{
    const HANDLE file = CreateWithBytes("0123456789");
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    // Offset 0 and length 0 ask for the whole mapping. The view holds the file's ten bytes and no
    // terminator, so the string below is built with an explicit length.
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 10), "0123456789");
    view[0] = 'X';
    view[9] = 'Y';
    // The view outlives both handles, as on Windows.
    EXPECT_EQ(CloseHandle(mapping), TRUE);
    EXPECT_EQ(CloseHandle(file), TRUE);
    // Written after both handles are closed, and still expected in the file: the digits 0, 1 and 9
    // become X, Z and Y, giving XZ2345678Y.
    view[1] = 'Z';
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(ReadBack(), "XZ2345678Y");
    EXPECT_EQ(UnmapViewOfFile(view), FALSE); // already gone
}

TEST_F(FileMapping, OpenExistingAndDelete)
{
    CloseHandle(CreateWithBytes("abc"));
    const HANDLE again = CreateFileW(WidePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    // CREATE_ALWAYS truncates.
    CloseHandle(CreateWithBytes(""));
    EXPECT_EQ(ReadBack(), "");

    EXPECT_EQ(DeleteFileW(WidePath().c_str()), TRUE);
    EXPECT_FALSE(fs::exists(m_path));
    // Resetting the code first shows that the failing call set it, rather than an earlier one.
    SetLastError(0);
    EXPECT_EQ(DeleteFileW(WidePath().c_str()), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(CreateFileW(WidePath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileMapping, RefusalsAndBadHandles)
{
    // An empty file has nothing to map.
    const HANDLE file = CreateWithBytes("");
    // Size 0 means the file's current size, which is 0 here.
    EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    // Named mappings are not provided.
    EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 16, u"name"), nullptr);
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_EQ(CloseHandle(file), FALSE); // closed once only
    EXPECT_EQ(CloseHandle(nullptr), FALSE);
    EXPECT_EQ(CloseHandle(INVALID_HANDLE_VALUE), FALSE);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    // A file handle is not a mapping.
    const HANDLE other = CreateWithBytes("data");
    EXPECT_EQ(MapViewOfFile(other, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    CloseHandle(other);
}

TEST_F(FileMapping, GivenSizeExtendsTheFile)
{
    const HANDLE file = CreateWithBytes("ab");
    // The size is passed as a high and a low half, so 0 and 4096 mean 4096 bytes, more than the
    // two in the file.
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 'a');
    // The last byte of the grown part reads as zero, and reaching it shows that the view covers
    // the new size.
    EXPECT_EQ(view[4095], '\0');
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
    // The growth belongs to the file and stays after the view and handles are gone.
    EXPECT_EQ(fs::file_size(m_path), 4096u);
}

TEST_F(FileMapping, ClosedHandlesAndRefusalsLeaveNoDescriptorOpen)
{
    // Taken before the first handle exists. Three rounds follow, each including a refused call, so
    // a descriptor lost on either path raises the final count.
    const std::size_t before = OpenDescriptors();
    for (int round = 0; round < 3; ++round) {
        const HANDLE file = CreateWithBytes("0123456789");
        const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        ASSERT_NE(mapping, nullptr);
        void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        // Refused: a read-only mapping cannot grow the file.
        EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 100, nullptr), nullptr);
        EXPECT_EQ(CloseHandle(mapping), TRUE);
        EXPECT_EQ(CloseHandle(file), TRUE);
        // The view goes last here, so whatever keeps it alive after CloseHandle must also be
        // released by the unmap.
        EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    }
    const HANDLE empty = CreateWithBytes("");
    EXPECT_EQ(CreateFileMappingW(empty, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(CloseHandle(empty), TRUE);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileMapping, KernelAndGdiHandlesAreNotEachOthers)
{
    const HANDLE file = CreateWithBytes("abc");
    const HBITMAP bitmap = CreateBitmap(1, 1, 1, 8, nullptr);
    ASSERT_NE(bitmap, nullptr);
    // Each release call has to recognise foreign handles and leave them alone; a wrongly accepted
    // one would make the proper release at the end fail.
    EXPECT_EQ(DeleteObject(file), FALSE);
    EXPECT_EQ(CloseHandle(bitmap), FALSE);
    EXPECT_EQ(CreateFileMappingW(bitmap, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    // Both still open, and released by their own calls.
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
}

} // namespace
