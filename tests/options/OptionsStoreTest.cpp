// The background-colour option: what the read takes from the store, what it reports, and the
// write of the dialog's OK.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "StoreFolder.h"
#include "options/BackgroundColor.h"
#include "options/OptionsStore.h"

namespace {

// Not white, so that "unchanged" cannot pass by the load-time default.
constexpr COLORREF kBefore = 0x00ABCDEF;
const std::string kSection = "[HKEY_CURRENT_USER\\Software\\Quelbrin Systems\\PlugIns\\Glyphora]\n";

class OptionsTest : public ::testing::Test
{
protected:
    void SetUp() override { StoreBackgroundColor(kBefore); }
    StoreFolder m_store;
};

struct Case
{
    const char* what;
    std::optional<std::string> store; // none: no store at all
    COLORREF expected;
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }
};

class OptionsRead : public OptionsTest, public ::testing::WithParamInterface<Case>
{
};

TEST_P(OptionsRead, TakesUpToFourStoredBytesAndReportsSuccess)
{
    if (GetParam().store)
        m_store.WriteStore(*GetParam().store);
    EXPECT_EQ(ReadOptions(), ERROR_SUCCESS);
    EXPECT_EQ(LoadBackgroundColor(), GetParam().expected);
    // The read leaves the key in place, creating it when it was missing.
    EXPECT_NE(m_store.ReadStore().find(kSection), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, OptionsRead,
    ::testing::Values(Case{"NoStore", std::nullopt, kBefore},
                      Case{"OtherKeyOnly", "[HKEY_CURRENT_USER\\Software\\Other]\n\"V\"=dword:00000001\n", kBefore},
                      Case{"KeyWithoutValue", kSection, kBefore},
                      Case{"DwordRed", kSection + "\"BackgroundColor\"=dword:000000ff\n", 0x000000FF},
                      Case{"DwordHighByteKept", kSection + "\"BackgroundColor\"=dword:12345678\n", 0x12345678},
                      Case{"ThreeBinaryBytes", kSection + "\"BackgroundColor\"=hex:10,20,30\n", 0x00302010},
                      Case{"ShortText", kSection + "\"BackgroundColor\"=\"a\"\n", 0x00000061},
                      Case{"EightBytes", kSection + "\"BackgroundColor\"=hex(b):01,02,03,04,05,06,07,08\n", kBefore},
                      Case{"DamagedValue", kSection + "\"BackgroundColor\"=dword:0000", kBefore}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.what); });

TEST_F(OptionsTest, ReadReportsAKeyThatCannotBeCreated)
{
    // Modes do not stop root, so the store is made impossible: a file where a folder must be.
    std::ofstream(m_store.Root() + "/file") << "x";
    ::setenv("XDG_CONFIG_HOME", (m_store.Root() + "/file/config").c_str(), 1);
    EXPECT_EQ(ReadOptions(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(LoadBackgroundColor(), kBefore);
    // The write fails quietly and leaves the colour in use.
    WriteOptions();
    EXPECT_EQ(LoadBackgroundColor(), kBefore);
}

TEST_F(OptionsTest, WriteStoresADwordThatTheNextReadBringsBack)
{
    {
        const TestKey key(KEY_WRITE);
        ASSERT_EQ(key.Set(u"Neighbour", Dword(5)), ERROR_SUCCESS);
    }
    StoreBackgroundColor(0x00302010);
    WriteOptions();
    EXPECT_NE(m_store.ReadStore().find(kSection + "\"Neighbour\"=dword:00000005\n"
                                                  "\"BackgroundColor\"=dword:00302010\n"),
              std::string::npos);

    // A colour picked and then cancelled is in use until the next read brings the stored one back.
    StoreBackgroundColor(0x000000FF);
    EXPECT_EQ(ReadOptions(), ERROR_SUCCESS);
    EXPECT_EQ(LoadBackgroundColor(), 0x00302010u);
}

class OptionsProcesses : public OptionsTest
{
};

TEST_F(OptionsProcesses, StoredColorOutlivesTheProcessThatWroteIt)
{
    const pid_t writer = ::fork();
    if (writer == 0) {
        StoreBackgroundColor(0x00112233);
        WriteOptions();
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // This process still has its own colour until it reads the store, as a fresh load would.
    EXPECT_EQ(LoadBackgroundColor(), kBefore);
    EXPECT_EQ(ReadOptions(), ERROR_SUCCESS);
    EXPECT_EQ(LoadBackgroundColor(), 0x00112233u);
}

class OptionsThreads : public OptionsTest
{
};

// A decode reading the colour beside a reload sees the old or the new colour, never a mix.
TEST_F(OptionsThreads, ReadBesideDecodesSeesOldOrNew)
{
    constexpr COLORREF kOld = 0x00FF00FF;
    constexpr COLORREF kNew = 0x0000FF00;
    m_store.WriteStore(kSection + "\"BackgroundColor\"=dword:0000ff00\n");
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> decoders;
    StoreBackgroundColor(kOld);
    for (int t = 0; t < 2; ++t) {
        decoders.emplace_back([&] {
            while (!done.load()) {
                const COLORREF seen = LoadBackgroundColor();
                if (seen != kOld && seen != kNew)
                    ++mixed;
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        StoreBackgroundColor(kOld);
        EXPECT_EQ(ReadOptions(), ERROR_SUCCESS);
    }
    done = true;
    for (std::thread& thread : decoders)
        thread.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(LoadBackgroundColor(), kNew);
}

} // namespace
