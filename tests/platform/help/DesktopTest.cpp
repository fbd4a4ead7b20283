// Window placement and message boxes as the help logic uses them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>
#include <string>

#include "platform/DesktopControl.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"

namespace {

// Test mode and the call log outlive a single test, so they are reset on both sides: before, for a
// known start, and after, so that nothing reaches the next test.
class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetDesktopControl(); }
    void TearDown() override { ResetDesktopControl(); }
};

TEST_F(DesktopTest, OnlyKnownWindowsArePlaced)
{
    EXPECT_NE(GetDesktopWindow(), nullptr);
    // With SWP_NOMOVE and SWP_NOSIZE the four zeros are ignored, so only the stacking order is
    // asked for.
    EXPECT_EQ(SetWindowPos(GetDesktopWindow(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE), TRUE);
    // An arbitrary value that no call returned as a window, so placing it must fail.
    EXPECT_EQ(SetWindowPos(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x1234)), HWND_NOTOPMOST, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE),
              FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(GetDesktopCallCount(), 0u); // logged only in test mode
}

TEST_F(DesktopTest, MessageBoxIsLoggedNotShownInTestMode)
{
    // From here on the box is recorded and answered with IDOK, so the test needs neither a display
    // nor a user.
    SetDesktopTestMode(TRUE);
    const HWND owner = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x4242));
    EXPECT_EQ(MessageBoxW(owner, u"The help file cannot be found.", u"/p/plug.chm", MB_OK), IDOK);
    ASSERT_EQ(GetDesktopCallCount(), 1u);
    DesktopCallRecord record{};
    ASSERT_EQ(GetDesktopCall(0, &record), TRUE);
    EXPECT_EQ(record.kind, DesktopCallKind::MessageBox);
    EXPECT_EQ(record.window, owner);
    EXPECT_EQ(record.command, MB_OK);
    // Building strings compares the characters; comparing the raw text with a literal would
    // compare addresses.
    EXPECT_EQ(std::u16string(record.text), u"The help file cannot be found.");
    EXPECT_EQ(std::u16string(record.caption), u"/p/plug.chm");
}

// Restores an environment variable when it goes.
class EnvironmentValue
{
public:
    // The old value is copied before the variable is removed, because the pointer from getenv need
    // not stay valid after that. Only the name's pointer is kept, so pass a string literal or
    // something that lives longer than this object. The variable is unset once the constructor
    // ends, and a test can then set its own value.
    explicit EnvironmentValue(const char* name) : m_name(name)
    {
        if (const char* value = std::getenv(name))
            m_value = value;
        unsetenv(name);
    }
    ~EnvironmentValue()
    {
        // An empty optional means the variable did not exist, which differs from an empty value,
        // so it is removed again instead of being set to "".
        if (m_value)
            setenv(m_name, m_value->c_str(), 1);
        else
            unsetenv(m_name);
    }
    // A copy would restore the variable a second time, at a moment of its own.
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

TEST_F(DesktopTest, MessageBoxWithoutADisplayReturnsAtOnce)
{
    const EnvironmentValue x("DISPLAY");
    const EnvironmentValue wayland("WAYLAND_DISPLAY");
    // With neither variable set there is nowhere to show the box. The result is 0, which is no
    // button's id, so callers can tell it from an answer.
    EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OK), 0);
    // Null text and caption must be accepted too.
    EXPECT_EQ(MessageBoxW(nullptr, nullptr, nullptr, MB_OK), 0);
}

// On a display the box is a dialog program's, found on PATH and run with an argument vector: the
// call waits for it, and no character of the text reaches a shell.
TEST_F(DesktopTest, MessageBoxOnADisplayRunsTheDialogProgramAndWaits)
{
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X characters, so it needs a string it can change.
    std::string pattern = (fs::temp_directory_path() / "glyphora-box-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    // The probe takes the dialog program's name, so a search of PATH for zenity finds it.
    fs::copy_file(GLYPHORA_VIEWER_PROBE, folder / "zenity");
    const EnvironmentValue path("PATH");
    const EnvironmentValue x("DISPLAY");
    const EnvironmentValue wayland("WAYLAND_DISPLAY");
    // PATH holds nothing but the test's folder, so an installed dialog program can't be started by
    // mistake.
    setenv("PATH", folder.c_str(), 1);
    setenv("DISPLAY", ":97", 1);

    // A shell would treat the quotes, semicolon, dollar sign and backticks specially. They must
    // arrive unchanged as one argument.
    EXPECT_EQ(MessageBoxW(nullptr, u"it's \"quoted\"; $(rm -rf x) `y`", u"/p/a b.chm", MB_OK), IDOK);
    // The file is read at once, without polling, which works only because the call returns after
    // the program has ended.
    std::ifstream in(folder / "zenity.out");
    std::vector<std::string> arguments;
    // The probe's output has one argument to a line, so the text passed above must not contain a
    // line break.
    for (std::string line; std::getline(in, line);)
        arguments.push_back(line);
    const std::vector<std::string> expected = {"--info", "--no-markup", "--title", "/p/a b.chm",
                                               "--text", "it's \"quoted\"; $(rm -rf x) `y`"};
    EXPECT_EQ(arguments, expected);
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed clean-up can't fail the test.
    fs::remove_all(folder, ignored);
}

} // namespace
