// The per-user registry store: its file layout, and how it copes with stores it did not write
// (damaged, oversized, links, special files). Value fidelity and status codes, which Windows
// shares, are in RegistryRulesTest.cpp.
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "StoreFolder.h"
#include "StoreText.h"
#include "platform/UniqueFd.h"

namespace {

// A literal's bytes, inner zeros included.
template <std::size_t N>
std::string Bytes(const char (&text)[N])
{
    // N counts the literal's closing zero, so N - 1 drops just that one. Bytes("a\0b") has N = 4
    // and gives three bytes, where a string built from the pointer alone would stop after the "a".
    return std::string(text, N - 1);
}

// Takes ASCII only: each character becomes its own byte and a zero high byte after the byte order
// mark, so "a" gives FF FE 61 00.
std::string Utf16Le(const std::string& ascii)
{
    std::string out("\xFF\xFE");
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// lstat looks at the path itself, so a link is not mistaken for its target. The mask drops the
// file type bits; a path that cannot be examined gives 0, which fails the comparisons with 0600
// and 0700.
mode_t ModeOf(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Stands for the identity of the file at a path: replacing the file changes the number, even where
// the text stays the same. 0 means there is nothing to examine.
ino_t InodeOf(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

const std::string kSection = std::string(kPlugInSection) + "\n";

// GoogleTest builds a new fixture object for each test, so no test shares its StoreFolder member
// with another. The aliases below only give each group its own suite name.
class RegistryTest : public ::testing::Test
{
protected:
    StoreFolder m_store;
};

// ---- The file a user sees ----

using RegistryFormat = RegistryTest;

// The store is compared as one whole text, so the order of keys and values, the escapes and the
// blank line between sections are all part of what is checked.
TEST_F(RegistryFormat, WritesOneSectionPerKeyAndOneLinePerValue)
{
    {
        TestKey key(KEY_ALL_ACCESS);
        ASSERT_EQ(key.Status(), ERROR_SUCCESS);
        EXPECT_EQ(key.Set(u"BackgroundColor", Dword(0xFF)), ERROR_SUCCESS);
        EXPECT_EQ(key.Set(u"Binary", {REG_BINARY, {0x10, 0x20, 0x30}}), ERROR_SUCCESS);
        EXPECT_EQ(key.Set(u"Quote \"and\" back\\slash", Sz(u"C:\\Gr\u00fcn")), ERROR_SUCCESS);
        // These bytes are "ab" without a terminator. The quoted form could not show that it is
        // absent, so the value is expected as raw bytes, with the 1 of REG_SZ in the brackets.
        EXPECT_EQ(key.Set(u"Unterminated", {REG_SZ, {0x61, 0x00, 0x62, 0x00}}), ERROR_SUCCESS);
        // The number in the brackets is hexadecimal: REG_QWORD is 11, hence hex(b).
        EXPECT_EQ(key.Set(u"Quad", {REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}}), ERROR_SUCCESS);
        // Two bytes do not fill the eight digits of the dword form, so the value falls back to hex
        // with type 4 and keeps its length.
        EXPECT_EQ(key.Set(u"Short", {REG_DWORD, {0xFF, 0x00}}), ERROR_SUCCESS);
        EXPECT_EQ(key.Set(u"Empty", {REG_NONE, {}}), ERROR_SUCCESS);
        // A null name means the key's default value, which the file writes as @.
        EXPECT_EQ(key.Set(nullptr, Sz(u"x")), ERROR_SUCCESS);
        // Setting a name again replaces its line, whatever the case of the name.
        EXPECT_EQ(key.Set(u"BACKGROUNDCOLOR", Dword(0xFF)), ERROR_SUCCESS);
    }
    TestKey other(KEY_WRITE, u"Software\\Other");
    EXPECT_EQ(other.Set(u"Count", Dword(2)), ERROR_SUCCESS);

    // BackgroundColor was set first and last. It keeps its first place and first spelling, and
    // there is no second line for the capitalised name.
    EXPECT_EQ(m_store.ReadStore(), StoreHeader() +
                                       kSection +
                                       "\"BackgroundColor\"=dword:000000ff\n"
                                       "\"Binary\"=hex:10,20,30\n"
                                       "\"Quote \\\"and\\\" back\\\\slash\"=\"C:\\\\Gr\xC3\xBCn\"\n"
                                       "\"Unterminated\"=hex(1):61,00,62,00\n"
                                       "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\n"
                                       "\"Short\"=hex(4):ff,00\n"
                                       "\"Empty\"=hex(0):\n"
                                       "@=\"x\"\n"
                                       "\n"
                                       "[HKEY_CURRENT_USER\\Software\\Other]\n"
                                       "\"Count\"=dword:00000002\n");
}

// Hand-written or copied stores: what a read finds for BackgroundColor in the options key.
struct HandWritten
{
    // Also becomes the end of the test's name, so it must be unique within the suite and hold only
    // characters GoogleTest allows there.
    const char* what;
    std::string text;
    // Empty means the query must fail; TestKey::Query turns any failing status into nullopt, so
    // the exact status is not checked here.
    std::optional<Stored> expected;
    // GoogleTest finds this function by argument type and prints the short name instead of a dump
    // of the struct.
    friend void PrintTo(const HandWritten& c, std::ostream* out) { *out << c.what; }
};

class RegistryHandWritten : public RegistryTest, public ::testing::WithParamInterface<HandWritten>
{
};

// The text is in place before the key is opened. Opening must succeed even where the text holds no
// usable section, since a missing key is created; only the query shows what was understood.
TEST_P(RegistryHandWritten, ReadsWhatItCanParse)
{
    m_store.WriteStore(GetParam().text);
    const TestKey key(KEY_READ);
    ASSERT_EQ(key.Status(), ERROR_SUCCESS);
    EXPECT_EQ(key.Query(u"BackgroundColor"), GetParam().expected);
}

// CutShort lacks nothing but the final line end, yet its value is not taken: 30 might be all that
// is left of a longer list. In OverlongUtf8Name, C1 B2 is a two-byte spelling of "r" (0x72), so a
// lax decoder would find BackgroundColor. OtherCaseAndBlanks has three bytes under the QWORD type,
// and the length is kept as written. Garbage splits its literal after \x7F because the E would
// otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RegistryHandWritten,
    ::testing::Values(
        HandWritten{"CrLfLineEnds",
                    PlugInStore("\"BackgroundColor\"=dword:000000FF\r\n", "\r\n"),
                    Dword(0xFF)},
        HandWritten{"ByteOrderMarkCommentsNoHeader",
                    "\xEF\xBB\xBF; my colour\n" + kSection + "; red\n\"BackgroundColor\"=dword:000000ff\n",
                    Dword(0xFF)},
        HandWritten{"ContinuedHexList", kSection + "\"BackgroundColor\"=hex:10,20,\\\n    30\n",
                    Stored{REG_BINARY, {0x10, 0x20, 0x30}}},
        HandWritten{"OtherCaseAndBlanks",
                    "[hkey_current_user\\SOFTWARE\\quelbrin systems\\plugins\\GLYPHORA]\n"
                    "  \"backgroundcolor\" = hex(B):01,02 , 03\n",
                    Stored{REG_QWORD, {1, 2, 3}}},
        HandWritten{"LaterLineWins", kSection + "\"BackgroundColor\"=dword:00000001\n" +
                                         "[HKEY_CURRENT_USER\\Software\\X]\n" + kSection +
                                         "\"BackgroundColor\"=dword:00000002\n",
                    Dword(2)},
        HandWritten{"DamagedNeighbourLine", kSection + "\"Other\"=dword:12\n\x01\xFF\xFE junk\n" +
                                                "\"BackgroundColor\"=dword:000000ff\n",
                    Dword(0xFF)},
        // Damage that reaches the value itself: the value is missing.
        HandWritten{"Garbage", Bytes("\x7F" "ELF\x02\x01\x01\0\0\0\n\xFF\xFF\n"), std::nullopt},
        HandWritten{"CutShort", kSection + "\"BackgroundColor\"=hex:10,20,30", std::nullopt},
        HandWritten{"CutShortInContinuation", kSection + "\"BackgroundColor\"=hex:10,20,\\\n", std::nullopt},
        HandWritten{"ShortDwordText", kSection + "\"BackgroundColor\"=dword:00ff\n", std::nullopt},
        HandWritten{"ThreeDigitByte", kSection + "\"BackgroundColor\"=hex:100,20\n", std::nullopt},
        HandWritten{"NotUtf8", kSection + "\"BackgroundColor\"=\"\xC3\x28\"\n", std::nullopt},
        HandWritten{"OverlongUtf8Name", kSection + "\"BackgroundColo\xC1\xB2\"=dword:000000ff\n", std::nullopt},
        HandWritten{"DeleteLine", kSection + "\"BackgroundColor\"=-\n", std::nullopt},
        HandWritten{"ValueBeforeAnySection", "\"BackgroundColor\"=dword:000000ff\n" + kSection, std::nullopt},
        // The value belongs to a section that cannot be read, not to the key before it.
        HandWritten{"UnderBrokenSection",
                    kSection + "\"Other\"=dword:1\n" +
                        "[HKEY_CURRENT_USER\\Software\\Quelbrin Systems\\PlugIns\\Glyphora\\\\Bad]\n" +
                        "\"BackgroundColor\"=dword:000000ff\n",
                    std::nullopt},
        HandWritten{"OtherRoot",
                    "[HKEY_LOCAL_MACHINE\\Software\\Quelbrin Systems\\PlugIns\\Glyphora]\n"
                    "\"BackgroundColor\"=dword:000000ff\n",
                    std::nullopt},
        // A Windows export is UTF-16; it is not taken for text.
        HandWritten{"Utf16Export",
                    Utf16Le(StoreHeader("\r\n") + kSection +
                            "\"BackgroundColor\"=dword:000000ff\r\n"),
                    std::nullopt}),
    [](const ::testing::TestParamInfo<HandWritten>& param) { return std::string(param.param.what); });

// ---- Keys and status codes ----

using RegistryKeys = RegistryTest;

// Goes from an empty folder to a nested key, and uses the file's inode to tell an open that wrote
// from one that did not.
TEST_F(RegistryKeys, CreateWritesOnlyAMissingKey)
{
    {
        // Read access is enough to create a missing key directly below HKEY_CURRENT_USER.
        const TestKey created(KEY_READ);
        ASSERT_EQ(created.Status(), ERROR_SUCCESS);
        EXPECT_EQ(created.Disposition(), REG_CREATED_NEW_KEY);
        EXPECT_EQ(created.Query(u"BackgroundColor"), std::nullopt);
    }
    EXPECT_EQ(m_store.ReadStore(), StoreHeader() + kSection);
    // A write puts a new file at the path, so an unchanged inode later means that nothing was
    // written.
    const ino_t first = InodeOf(m_store.StorePath());

    // Existing keys, and the parents of one, are opened without touching the file.
    const TestKey again(KEY_READ);
    EXPECT_EQ(again.Disposition(), REG_OPENED_EXISTING_KEY);
    // This key has no section of its own. It counts as existing because a stored key lies below
    // it, and the small "s" shows that case does not matter.
    const TestKey parent(KEY_READ, u"software\\Quelbrin Systems");
    EXPECT_EQ(parent.Disposition(), REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(InodeOf(m_store.StorePath()), first);

    // A key opened below an open key lands at the joined path.
    const TestKey plugIns(KEY_ALL_ACCESS, u"PlugIns", parent.Get());
    EXPECT_EQ(plugIns.Disposition(), REG_OPENED_EXISTING_KEY);
    // Two path elements below the open handle; only the last one is new, which is enough for the
    // result to be a created key.
    const TestKey child(KEY_WRITE, u"Glyphora\\Child", plugIns.Get());
    ASSERT_EQ(child.Status(), ERROR_SUCCESS);
    EXPECT_EQ(child.Disposition(), REG_CREATED_NEW_KEY);
    EXPECT_EQ(child.Set(u"V", Dword(1)), ERROR_SUCCESS);
    // Reads through the full path from the root, so a child stored at any other place would not be
    // found.
    EXPECT_EQ(TestKey(KEY_READ, u"Software\\Quelbrin Systems\\PlugIns\\Glyphora\\Child").Query(u"V"), Dword(1));
}

// Where the store cannot be made, opening a missing key is refused (tests may run as root, so
// the obstacle is a file where a folder must be, not a file mode).
struct Obstacle
{
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture; they get the test's store as
    // their argument.
    void (*place)(const StoreFolder&);
    friend void PrintTo(const Obstacle& c, std::ostream* out) { *out << c.what; }
};

class RegistryObstacle : public RegistryTest, public ::testing::WithParamInterface<Obstacle>
{
};

TEST_P(RegistryObstacle, RefusesToOpenAMissingKey)
{
    // The obstacle must stand before the call, which looks for the store at that moment.
    GetParam().place(m_store);
    // Starts as a made-up value that is not null, so the last check proves that a refused call
    // clears the handle and does not merely leave it alone.
    HKEY key = reinterpret_cast<HKEY>(std::uintptr_t{0x99});
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(key, nullptr);
}

// Each obstacle blocks a different step: making the config folder, making the store's folder,
// accepting a link in its place, and using a folder where the store file belongs.
INSTANTIATE_TEST_SUITE_P(
    Paths, RegistryObstacle,
    ::testing::Values(
        Obstacle{"ConfigUnderAFile",
                 [](const StoreFolder& store) {
                     // No folder can be made below a regular file, not even by root.
                     std::ofstream(store.Root() + "/file") << "x";
                     ::setenv("XDG_CONFIG_HOME", (store.Root() + "/file/config").c_str(), 1);
                 }},
        Obstacle{"FolderIsAFile",
                 [](const StoreFolder& store) {
                     // The parent must exist first, because ofstream creates no folders. The file
                     // then takes the name that the store's folder needs.
                     std::filesystem::create_directories(store.Config());
                     std::ofstream(store.Folder()) << "x";
                 }},
        Obstacle{"FolderIsALink",
                 [](const StoreFolder& store) {
                     std::filesystem::create_directories(store.Config());
                     // The link leads to a real folder, so the refusal comes from the link itself
                     // and not from a dangling target.
                     std::filesystem::create_directories(store.Root() + "/elsewhere");
                     std::filesystem::create_directory_symlink(store.Root() + "/elsewhere", store.Folder());
                 }},
        Obstacle{"StoreIsAFolder",
                 [](const StoreFolder& store) { std::filesystem::create_directories(store.StorePath()); }}),
    [](const ::testing::TestParamInfo<Obstacle>& param) { return std::string(param.param.what); });

// ---- The store on disk ----

using RegistryFiles = RegistryTest;

TEST_F(RegistryFiles, FollowsTheConfigFolderVariable)
{
    // The fallback paths are expected below this folder, so the fixture must have made it the home
    // folder already.
    const std::string home = m_store.Root() + "/home";
    // Only an absolute path in the variable is used. A relative, empty or unset one falls back to
    // .config in the home folder.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {m_store.Root() + "/xdg/", m_store.Root() + "/xdg/glyphora/current-user.reg"},
        {std::string("relative/config"), home + "/.config/glyphora/current-user.reg"},
        {std::string(""), home + "/.config/glyphora/current-user.reg"},
        {std::nullopt, home + "/.config/glyphora/current-user.reg"},
    };
    for (const auto& [variable, expected] : cases) {
        if (variable)
            ::setenv("XDG_CONFIG_HOME", variable->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // Three cases expect the same path, so a file left by the round before would let the next
        // one pass without a write.
        std::filesystem::remove_all(m_store.Root() + "/xdg");
        std::filesystem::remove_all(home);
        const TestKey key(KEY_WRITE);
        EXPECT_EQ(key.Set(u"BackgroundColor", Dword(1)), ERROR_SUCCESS);
        EXPECT_TRUE(std::filesystem::is_regular_file(expected)) << expected;
    }
}

TEST_F(RegistryFiles, OnlyTheOwnerCanReadOrWrite)
{
    // With no mask, files get exactly the mode the store asks for; a common mask such as 077 would
    // hide a mode that is too open. The mask belongs to the whole process, so it is put back
    // below.
    const mode_t oldMask = ::umask(0);
    {
        const TestKey key(KEY_WRITE);
        EXPECT_EQ(key.Set(u"BackgroundColor", Dword(1)), ERROR_SUCCESS);
    }
    EXPECT_EQ(ModeOf(m_store.Folder()), 0700u);
    EXPECT_EQ(ModeOf(m_store.StorePath()), 0600u);
    EXPECT_EQ(ModeOf(m_store.Folder() + "/current-user.reg.lock"), 0600u);

    // A store opened up by hand is made private again by the next write.
    ::chmod(m_store.Folder().c_str(), 0755);
    ::chmod(m_store.StorePath().c_str(), 0644);
    {
        const TestKey key(KEY_WRITE);
        EXPECT_EQ(key.Set(u"BackgroundColor", Dword(2)), ERROR_SUCCESS);
    }
    ::umask(oldMask);
    EXPECT_EQ(ModeOf(m_store.Folder()), 0700u);
    EXPECT_EQ(ModeOf(m_store.StorePath()), 0600u);
}

TEST_F(RegistryFiles, WriteReplacesTheFileInsteadOfRewritingIt)
{
    const TestKey key(KEY_ALL_ACCESS);
    ASSERT_EQ(key.Set(u"BackgroundColor", Dword(0x11)), ERROR_SUCCESS);
    // The open descriptor keeps the first file's contents reachable after the path has been given
    // to another file.
    platform::UniqueFd before(::open(m_store.StorePath().c_str(), O_RDONLY));
    ASSERT_TRUE(before.Valid());
    ASSERT_EQ(key.Set(u"BackgroundColor", Dword(0x22)), ERROR_SUCCESS);

    // A reader that opened the old file still reads it whole; the path holds the new one.
    char text[4096] = {};
    // One byte less than the array is read, so the zero at the end stays and strstr has a place to
    // stop.
    const ssize_t got = ::pread(before.Get(), text, sizeof text - 1, 0);
    before.Reset();
    ASSERT_GT(got, 0);
    // Writing in place would show 22 through this descriptor.
    EXPECT_NE(std::strstr(text, "dword:00000011\n"), nullptr);
    EXPECT_EQ(key.Query(u"BackgroundColor"), Dword(0x22));
    EXPECT_TRUE(m_store.StrayFiles().empty());
    // The replaced file could be read in full, so no copy of it is kept.
    EXPECT_FALSE(std::filesystem::exists(m_store.DamagedPath()));
}

// ---- Stores it did not write ----

using RegistryDamage = RegistryTest;

// Damaged stores: a write keeps every key and value it could parse, keeps the old file as the
// copy beside it, and leaves a store that reads clean (so the next write makes no new copy).
TEST_F(RegistryDamage, WriteKeepsWhatItCouldParse)
{
    // Lies in a key the test never sets, so it can only survive by being parsed and written out
    // again.
    const std::string kept = "[HKEY_CURRENT_USER\\Software\\Kept]\n\"Other\"=dword:00000007\n";
    // The damage sits between two good sections, in the very value that is set later, or in a root
    // that is well formed but does not belong in this store. The last text has no options section,
    // so there the open already writes, and the Set after it must not overwrite the first copy.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"binary line", kept + "\x01\xFF\xFE\n" + kSection},
        {"not UTF-8", kept + kSection + "\"BackgroundColor\"=\"\xC3\x28\"\n"},
        {"cut short", kept + kSection + "\"BackgroundColor\"=dword:0000"},
        {"foreign root", kept + "[HKEY_LOCAL_MACHINE\\X]\n\"Y\"=dword:00000001\n"},
    };
    for (const auto& [what, text] : damaged) {
        SCOPED_TRACE(what);
        // Clears the damaged copy and everything else the previous round left in the folder.
        std::filesystem::remove_all(m_store.Folder());
        m_store.WriteStore(text);
        {
            const TestKey key(KEY_ALL_ACCESS);
            ASSERT_EQ(key.Status(), ERROR_SUCCESS);
            EXPECT_EQ(key.Set(u"BackgroundColor", Dword(0x00112233)), ERROR_SUCCESS);
            EXPECT_EQ(key.Query(u"BackgroundColor"), Dword(0x00112233));
        }
        EXPECT_EQ(TestKey(KEY_READ, u"Software\\Kept").Query(u"Other"), Dword(7));
        // The copy must match the old text byte for byte, damage included.
        EXPECT_EQ(StoreFolder::ReadFile(m_store.DamagedPath()), text);

        // With the first copy gone, one that turns up after the next write could only be new.
        std::filesystem::remove(m_store.DamagedPath());
        EXPECT_EQ(TestKey(KEY_WRITE).Set(u"BackgroundColor", Dword(1)), ERROR_SUCCESS);
        EXPECT_FALSE(std::filesystem::exists(m_store.DamagedPath()));
        EXPECT_TRUE(m_store.StrayFiles().empty());
    }
}

TEST_F(RegistryDamage, OversizedStoreIsNotRead)
{
    // Begins with a good value, and the filler is plain comment lines, so size is the only reason
    // for not finding it.
    std::string text = kSection + "\"BackgroundColor\"=dword:000000ff\n";
    // Stops just past 1 MiB (1048576 bytes). Each line adds 1003 bytes, so the text exceeds that
    // by at most 1003.
    while (text.size() <= (std::size_t{1} << 20))
        text += "; " + std::string(1000, 'x') + "\n";
    m_store.WriteStore(text);
    const TestKey key(KEY_ALL_ACCESS);
    ASSERT_EQ(key.Status(), ERROR_SUCCESS);
    EXPECT_EQ(key.Query(u"BackgroundColor"), std::nullopt);
    EXPECT_EQ(key.Set(u"BackgroundColor", Dword(2)), ERROR_SUCCESS);
    EXPECT_EQ(key.Query(u"BackgroundColor"), Dword(2));
    // The new store holds one key and one value; none of the filler was carried over.
    EXPECT_LT(m_store.ReadStore().size(), 1000u);
    EXPECT_EQ(std::filesystem::file_size(m_store.DamagedPath()), text.size());
}

TEST_F(RegistryDamage, LinkIsNotFollowed)
{
    const std::string outside = m_store.Root() + "/outside.reg";
    const std::string outsideText = kSection + "\"BackgroundColor\"=dword:000000ff\n";
    std::ofstream(outside) << outsideText;
    // Used only to have the folder made. The file is then removed, because a link cannot be
    // created at a path that is taken.
    m_store.WriteStore("");
    std::filesystem::remove(m_store.StorePath());
    std::filesystem::create_symlink(outside, m_store.StorePath());

    const TestKey key(KEY_ALL_ACCESS);
    ASSERT_EQ(key.Status(), ERROR_SUCCESS);
    // The link's target does hold a value of this name, so following the link would return 0xFF.
    EXPECT_EQ(key.Query(u"BackgroundColor"), std::nullopt);
    EXPECT_EQ(key.Set(u"BackgroundColor", Dword(2)), ERROR_SUCCESS);

    // An unchanged target shows that the write did not go through the link.
    EXPECT_EQ(StoreFolder::ReadFile(outside), outsideText);
    // symlink_status describes the path itself; the plain check would follow a link and report its
    // target as a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(m_store.StorePath())));
    // The link was moved aside as a link, not copied by content.
    EXPECT_TRUE(std::filesystem::is_symlink(m_store.DamagedPath()));
    EXPECT_EQ(key.Query(u"BackgroundColor"), Dword(2));
}

TEST_F(RegistryDamage, SpecialFileIsNotWaitedOn)
{
    m_store.WriteStore("");
    std::filesystem::remove(m_store.StorePath());
    ASSERT_EQ(::mkfifo(m_store.StorePath().c_str(), 0600), 0);
    // Opening a pipe for reading would block until a writer came; the read must not.
    const TestKey key(KEY_READ);
    ASSERT_EQ(key.Status(), ERROR_SUCCESS);
    EXPECT_EQ(key.Query(u"BackgroundColor"), std::nullopt);
    // Nothing was set here: the key was missing, so opening it wrote a store, and that took the
    // pipe's place.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(m_store.StorePath())));
}

} // namespace
