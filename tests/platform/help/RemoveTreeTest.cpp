// The removal the help's keeper and the hosts' signal handlers use: everything below a folder
// goes, nothing a link inside it points to does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/RemoveTree.h"

namespace {

namespace fs = std::filesystem;

class RemoveTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "glyphora-remove-tree.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_scratch = pattern;
        fs::create_directories(m_scratch / "outside" / "kept");
        Write(m_scratch / "outside" / "kept" / "file");
        Write(m_scratch / "outside" / "file");
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_scratch, ignored);
    }

    static void Write(const fs::path& path) { std::ofstream(path) << "kept\n"; }

    void ExpectOutsideKept() const
    {
        EXPECT_TRUE(fs::exists(m_scratch / "outside" / "kept" / "file"));
        EXPECT_TRUE(fs::exists(m_scratch / "outside" / "file"));
    }

    fs::path m_scratch;
};

TEST_F(RemoveTreeTest, RemovesEverythingBelowAndNothingALinkPointsTo)
{
    const fs::path tree = m_scratch / "tree";
    fs::create_directories(tree / "a" / "b" / "c");
    fs::create_directories(tree / "empty");
    // More entries than one read of the folder returns, so the listing is read again as it empties.
    for (int i = 0; i < 400; ++i)
        Write(tree / "a" / ("a-file-with-a-long-name-" + std::to_string(i)));
    Write(tree / "a" / "b" / "c" / "deep");
    fs::create_directory_symlink(m_scratch / "outside" / "kept", tree / "a" / "folder-link");
    fs::create_symlink(m_scratch / "outside" / "file", tree / "file-link");
    ASSERT_EQ(mkfifo((tree / "pipe").c_str(), 0600), 0);

    EXPECT_TRUE(platform::RemoveTree(tree.c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    ExpectOutsideKept();
}

TEST_F(RemoveTreeTest, ALinkIsRemovedItselfAndAMissingPathIsAlreadyGone)
{
    const fs::path link = m_scratch / "link";
    fs::create_directory_symlink(m_scratch / "outside", link);
    EXPECT_TRUE(platform::RemoveTree(link.c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    ExpectOutsideKept();
    EXPECT_TRUE(platform::RemoveTree((m_scratch / "no-such-thing").c_str()));
}

TEST_F(RemoveTreeTest, ATreeDeeperThanItGoesIsReportedNotHalfDone)
{
    fs::path deep = m_scratch / "deep";
    fs::path at = deep;
    for (int i = 0; i < 40; ++i)
        at /= "d";
    fs::create_directories(at);
    EXPECT_FALSE(platform::RemoveTree(deep.c_str()));
    EXPECT_TRUE(fs::exists(deep)); // what it could not reach keeps its parents
}

} // namespace
