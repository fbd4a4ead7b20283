// HTML Help: the built help file's context map, topics shown through a substitute viewer, and the
// failures with their last-error record.
#include <chm_lib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/DesktopControl.h"
#include "platform/HtmlHelp.h"
#include "platform/LastError.h"
#include "platform/Window.h"

namespace fs = std::filesystem;

namespace {

// The test paths are ASCII.
std::u16string Wide(const std::string& text)
{
    // Each byte becomes one UTF-16 unit, which is correct only for ASCII; any other UTF-8
    // character would turn into several wrong units.
    return std::u16string(text.begin(), text.end());
}

// A file that can't be opened reads as an empty string, so a missing file shows up in the caller's
// comparison and not as an exception.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line break at the end adds no empty entry, so the number of lines equals the number of
// arguments.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Ties a context id to the page it must open and to a piece of that page's text, which proves that
// the right content was shown.
struct Topic
{
    DWORD context;
    const char* page;
    const char* title;
};

constexpr Topic kTopics[] = {
    {50, "using.htm", "<title>Using the Glyphora SVG plug-in</title>"},
    {51, "options.htm", "<title>The background colour option</title>"},
};

// A scratch folder that receives the unpacked pages and holds a viewer probe whose path has
// spaces, quotes and shell characters: none of them may change what runs.
class HtmlHelpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "glyphora-help-test-XXXXXX").string();
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        // Set as XDG_RUNTIME_DIR below, this is where the pages are unpacked. It contains nothing
        // else, so its entries can be counted.
        m_unpack = m_folder / "runtime";
        fs::create_directory(m_unpack);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // Remembered apart from the value, so TearDown can tell an unset variable from an empty
        // one.
        m_hadRuntime = runtime != nullptr;
        if (runtime)
            m_runtime = runtime;
        setenv("XDG_RUNTIME_DIR", m_unpack.c_str(), 1);

        m_viewer = m_folder / "a viewer 'with' \"quotes\" $(and) ; spaces";
        fs::copy_file(GLYPHORA_VIEWER_PROBE, m_viewer);
        // The reset comes first, so that test mode and the viewer set below start from a known
        // state and are not undone by it.
        ResetDesktopControl();
        SetDesktopTestMode(TRUE);
        SetHelpViewerProgram(Wide(m_viewer.string()).c_str());
    }

    void TearDown() override
    {
        ResetDesktopControl();
        if (m_hadRuntime)
            setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // The arguments the probe was started with; waits for it (it runs in a process of its own).
    std::vector<std::string> ViewerArguments() const
    {
        // The probe's output lies beside it, under its own path with ".out" added.
        const fs::path out = m_viewer.string() + ".out";
        // Looks every 10 ms, up to 1000 times, so it waits about 10 seconds at most. If the file
        // never appears, the result is an empty list, which the callers' size check reports.
        for (int i = 0; i < 1000 && !fs::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Lines(ReadAll(out));
    }

    std::size_t UnpackedFolders() const
    {
        // Counts the direct entries of the unpack folder; each shown topic gets one folder there.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_unpack), fs::directory_iterator()));
    }

    fs::path m_folder;
    fs::path m_unpack;
    fs::path m_viewer;
    std::string m_runtime;
    bool m_hadRuntime = false;
};

// A copy of the error record with the description in an ordinary string, so the BSTR can be freed
// before the result is returned.
struct LastHelpError
{
    HWND returned;
    HRESULT hr;
    std::u16string description;
};

LastHelpError QueryLastError()
{
    HH_LAST_ERROR record{};
    // The size must be filled in before the call; a record of another size is refused, as a test
    // below checks.
    record.cbStruct = sizeof record;
    LastHelpError result{};
    result.returned = HtmlHelpW(nullptr, nullptr, HH_GET_LAST_ERROR, reinterpret_cast<DWORD_PTR>(&record));
    result.hr = record.hr;
    if (record.description) {
        result.description = record.description;
        // The stored BSTR length must agree with the text up to its first zero, so there is no
        // padding and no embedded zero.
        EXPECT_EQ(SysStringLen(record.description), result.description.size());
    }
    // The description belongs to the caller. SysFreeString accepts null, so the case without a
    // description needs no check.
    SysFreeString(record.description);
    return result;
}

// Reads the context map of the built file with libchm, independently of the platform's reader.
TEST(BuiltHelpFile, MapsContextIdsToTheTwoTopics)
{
    chmFile* file = chm_open(GLYPHORA_HELP_FILE);
    ASSERT_NE(file, nullptr);
    // Returns an object's whole content, or an empty string if the file has no such object, which
    // the size and text checks then report.
    auto read = [&](const char* path) {
        chmUnitInfo unit{};
        std::string bytes;
        if (chm_resolve_object(file, path, &unit) == CHM_RESOLVE_SUCCESS) {
            bytes.resize(static_cast<std::size_t>(unit.length));
            chm_retrieve_object(file, &unit, reinterpret_cast<unsigned char*>(bytes.data()), 0,
                                static_cast<LONGINT64>(unit.length));
        }
        return bytes;
    };
    const std::string map = read("/#IVB");
    const std::string strings = read("/#STRINGS");
    ASSERT_GE(map.size(), 4u);
    // Copies the four bytes because the string's data need not be aligned for a 32-bit read. The
    // file's numbers are little-endian, so this expects a little-endian machine.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, map.data() + at, 4);
        return v;
    };
    // The first number is the size of the rest. With two topics the map has 4 + 2 * 8 = 20 bytes
    // and starts with 16.
    ASSERT_EQ(u32(0), map.size() - 4);
    for (const Topic& topic : kTopics) {
        SCOPED_TRACE(topic.context);
        std::string name;
        // After the size come pairs of 8 bytes: a context id, then the offset of the page's name
        // in the strings object. For two topics the pairs start at 4 and 12. The bound stops
        // before an incomplete pair.
        for (std::size_t at = 4; at + 8 <= map.size(); at += 8)
            if (u32(at) == topic.context)
                name = strings.c_str() + u32(at + 4);
        // The compiler records the page under its path at compile time.
        ASSERT_TRUE(name == topic.page || name.ends_with(std::string("/") + topic.page)) << name;
        // The map could name a page that was never packed, so the page itself is read and searched
        // for its title.
        EXPECT_NE(read((std::string("/") + topic.page).c_str()).find(topic.title), std::string::npos);
    }
    chm_close(file);
}

TEST_F(HtmlHelpTest, ContextTopicIsShownByTheViewerWithItsPages)
{
    for (const Topic& topic : kTopics) {
        SCOPED_TRACE(topic.context);
        // Removes the output of the previous round; otherwise the wait would end at once with the
        // old topic's arguments.
        fs::remove(m_viewer.string() + ".out");
        const HWND window = HtmlHelpW(GetDesktopWindow(), Wide(GLYPHORA_HELP_FILE).c_str(), HH_HELP_CONTEXT, topic.context);
        ASSERT_NE(window, nullptr);
        // The returned handle must be a window that SetWindowPos knows, since it refuses unknown
        // ones.
        EXPECT_EQ(SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE), TRUE);

        const std::vector<std::string> arguments = ViewerArguments();
        // The path must arrive as a single argument despite the special characters in the viewer's
        // own path.
        ASSERT_EQ(arguments.size(), 1u);
        const fs::path page = arguments[0];
        EXPECT_EQ(page.filename(), topic.page);
        // The page lies two levels down: the unpack folder, one folder for this topic, then the
        // page.
        EXPECT_EQ(page.parent_path().parent_path(), m_unpack);
        // The pages as the viewer saw them; their folder goes once it has ended.
        EXPECT_NE(ReadAll(m_viewer.string() + ".out.page").find(topic.title), std::string::npos);
        EXPECT_NE(ReadAll(m_viewer.string() + ".out.files").find("help.css\n"), std::string::npos);
        // The clean-up happens after the viewer has ended, in its own time, so this polls for up
        // to about 10 seconds before judging.
        for (int i = 0; i < 1000 && fs::exists(page.parent_path()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(fs::exists(page.parent_path())) << "the unpacked pages outlive their viewer";
        EXPECT_EQ(QueryLastError().hr, S_OK);
    }
}

TEST_F(HtmlHelpTest, HelpFileWithSpacesAndQuotesInItsPath)
{
    // Here the help file's own path holds the characters a shell would act on, while the other
    // tests have them only in the viewer's path.
    const fs::path copy = m_folder / "help \"file\" 'x' $HOME;.chm";
    fs::copy_file(GLYPHORA_HELP_FILE, copy);
    ASSERT_NE(HtmlHelpW(GetDesktopWindow(), Wide(copy.string()).c_str(), HH_HELP_CONTEXT, 51), nullptr);
    const std::vector<std::string> arguments = ViewerArguments();
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(fs::path(arguments[0]).filename(), "options.htm");
}

TEST_F(HtmlHelpTest, FailuresReturnNoWindowAndRecordTheError)
{
    std::ofstream(m_folder / "not-help.chm") << "plain text, not a compiled help file";
    // Executable, but no program: the start fails in the child.
    const fs::path broken = m_folder / "broken viewer";
    std::ofstream(broken) << "neither a program nor a script";
    // The execute permission lets the file pass as a runnable viewer, so the failure comes only
    // when it is started.
    fs::permissions(broken, fs::perms::owner_all);
    const std::string missing = (m_folder / "missing.chm").string();
    const std::string notHelp = (m_folder / "not-help.chm").string();
    // Each row changes one thing, the file, the id or the viewer, and names the status the error
    // record must then hold.
    struct Case
    {
        const char* what;
        std::string file;
        DWORD context;
        std::string viewer;
        HRESULT hr;
    };
    const std::string probe = m_viewer.string();
    // Id 52 is just past the two ids in the map, 50 and 51. The first three rows have a working
    // viewer, so only the file or the id can be at fault.
    const Case cases[] = {
        {"missing file", missing, 50, probe, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"not a help file", notHelp, 50, probe, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"context id the file lacks", GLYPHORA_HELP_FILE, 52, probe, E_INVALIDARG},
        {"no viewer", GLYPHORA_HELP_FILE, 50, "/nonexistent/help-viewer", HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION)},
        {"viewer cannot start", GLYPHORA_HELP_FILE, 50, broken.string(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetHelpViewerProgram(Wide(c.viewer).c_str());
        // Cleared for each row, so a nonzero code afterwards comes from this call and not from the
        // row before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(HtmlHelpW(GetDesktopWindow(), Wide(c.file).c_str(), HH_HELP_CONTEXT, c.context), nullptr);
        // Read before QueryLastError, whose own call could change the thread's last error.
        EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        const LastHelpError error = QueryLastError();
        // The query itself succeeds even though the call it reports on failed.
        EXPECT_NE(error.returned, nullptr);
        EXPECT_EQ(error.hr, c.hr);
        EXPECT_FALSE(error.description.empty());
        // Nothing is left unpacked for a topic that is not shown.
        EXPECT_EQ(UnpackedFolders(), 0u);
    }
    // The probe never ran: rows with a bad file or id fail before any viewer is started, and the
    // others name a different program.
    EXPECT_FALSE(fs::exists(m_viewer.string() + ".out"));
}

TEST_F(HtmlHelpTest, LastErrorQueryWantsARecordOfTheRightSize)
{
    // Without a record to fill the query fails.
    EXPECT_EQ(HtmlHelpW(nullptr, nullptr, HH_GET_LAST_ERROR, 0), nullptr);
    HH_LAST_ERROR record{};
    // One byte short is already the wrong size.
    record.cbStruct = sizeof record - 1;
    EXPECT_EQ(HtmlHelpW(nullptr, nullptr, HH_GET_LAST_ERROR, reinterpret_cast<DWORD_PTR>(&record)), nullptr);
    // The refused record is left untouched, so there is no description to free.
    EXPECT_EQ(record.description, nullptr);
}

TEST_F(HtmlHelpTest, EveryCallIsLoggedInTestMode)
{
    const HWND window = HtmlHelpW(GetDesktopWindow(), Wide(GLYPHORA_HELP_FILE).c_str(), HH_HELP_CONTEXT, 50);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(GetDesktopCallCount(), 1u);
    DesktopCallRecord record{};
    ASSERT_EQ(GetDesktopCall(0, &record), TRUE);
    EXPECT_EQ(record.kind, DesktopCallKind::HtmlHelp);
    EXPECT_EQ(record.window, GetDesktopWindow());
    EXPECT_EQ(record.command, HH_HELP_CONTEXT);
    // For this command the data is the context id that was passed.
    EXPECT_EQ(record.data, 50u);
    EXPECT_EQ(record.result, window);
    EXPECT_EQ(std::u16string(record.text), Wide(GLYPHORA_HELP_FILE));
    // Index 1 is past the only record, so the query fails and does not return an old one.
    EXPECT_EQ(GetDesktopCall(1, &record), FALSE);
    // Called only for its wait: the probe should have written its output before TearDown removes
    // the folder it runs in.
    ViewerArguments();
}

} // namespace
