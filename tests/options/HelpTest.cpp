// The help logic: which topic each kind opens in which file, the window placement, the error box,
// and the help file path computed once from the module's name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "entry/ModuleInstance.h"
#include "options/Help.h"
#include "platform/DesktopControl.h"
#include "platform/HtmlHelp.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/Window.h"

namespace fs = std::filesystem;

namespace {

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::vector<DesktopCallRecord> Calls()
{
    std::vector<DesktopCallRecord> calls(GetDesktopCallCount());
    for (UINT i = 0; i < calls.size(); ++i)
        EXPECT_EQ(GetDesktopCall(i, &calls[i]), TRUE);
    return calls;
}

const HWND kOwner = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x7770));

// Modules in a scratch folder: copies of a small shared library, loaded and registered with the
// loader under the file names the tests give them, with or without a help file beside them.
class HelpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "glyphora-help-logic-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1); // the unpacked pages land here too
        ResetDesktopControl();
        SetDesktopTestMode(TRUE);
        SetHelpViewerProgram(u"true"); // found on PATH; shows nothing
        ForgetHelpFilePathForTests();
    }

    void TearDown() override
    {
        SetModuleInstance(nullptr);
        for (HINSTANCE module : m_attached)
            LdrDetachModule(module);
        for (void* library : m_loaded)
            dlclose(library);
        ResetDesktopControl();
        ForgetHelpFilePathForTests();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // Makes the module at folder/name the plug-in's own; returns its path.
    fs::path UseModule(const std::string& name, bool withHelpFile)
    {
        const fs::path path = m_folder / name;
        fs::create_directories(path.parent_path());
        fs::copy_file(GLYPHORA_MODULE_STAND_IN, path);
        if (withHelpFile) {
            fs::path help = path;
            fs::copy_file(GLYPHORA_HELP_FILE, help.replace_extension(".chm"));
        }
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library, nullptr) << dlerror();
        m_loaded.push_back(library);
        const HINSTANCE module = LdrAttachModule(dlsym(library, "glyphora_help_backend"), nullptr, 0);
        EXPECT_NE(module, nullptr);
        m_attached.push_back(module);
        SetModuleInstance(module);
        return path;
    }

    fs::path m_folder;
    std::vector<void*> m_loaded;
    std::vector<HINSTANCE> m_attached;
};

TEST_F(HelpTest, KindsOneAndTwoOpenTheirTopicOnTheDesktopNotTopmost)
{
    const fs::path module = UseModule("P/plug.dll", true);
    const std::u16string helpFile = Wide((m_folder / "P/plug.chm").string());
    struct Case
    {
        std::int32_t kind;
        DWORD_PTR context;
    };
    for (const Case c : {Case{1, 50}, Case{2, 51}}) {
        SCOPED_TRACE(c.kind);
        ResetDesktopControl();
        SetDesktopTestMode(TRUE);
        SetHelpViewerProgram(u"true");
        EXPECT_EQ(ShowHelp(kOwner, c.kind), 0);
        const std::vector<DesktopCallRecord> calls = Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].kind, DesktopCallKind::HtmlHelp);
        EXPECT_EQ(calls[0].window, GetDesktopWindow()); // the desktop, not the host's window
        EXPECT_EQ(std::u16string(calls[0].text), helpFile);
        EXPECT_EQ(calls[0].command, HH_HELP_CONTEXT);
        EXPECT_EQ(calls[0].data, c.context);
        ASSERT_NE(calls[0].result, nullptr);
        EXPECT_EQ(calls[1].kind, DesktopCallKind::SetWindowPos);
        EXPECT_EQ(calls[1].window, calls[0].result);
        EXPECT_EQ(calls[1].insertAfter, HWND_NOTOPMOST);
        EXPECT_EQ(calls[1].x | calls[1].y | calls[1].cx | calls[1].cy, 0);
        EXPECT_EQ(calls[1].command, SWP_NOMOVE | SWP_NOSIZE);
    }
}

TEST_F(HelpTest, OtherKindsDoNothing)
{
    UseModule("plug.so", true);
    for (const std::int32_t kind : {0, 3, -1, 50, INT32_MIN}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(ShowHelp(kOwner, kind), -1);
    }
    EXPECT_EQ(GetDesktopCallCount(), 0u);
    EXPECT_EQ(g_HelpFilePath[0], 0); // not even the path is worked out
}

TEST_F(HelpTest, MissingHelpFileShowsTheErrorCaptionedWithItsPath)
{
    UseModule("lonely.so", false);
    EXPECT_EQ(ShowHelp(kOwner, 2), 0);
    const std::vector<DesktopCallRecord> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].result, nullptr);
    EXPECT_EQ(calls[1].kind, DesktopCallKind::HtmlHelp);
    EXPECT_EQ(calls[1].window, kOwner);
    EXPECT_EQ(calls[1].command, HH_GET_LAST_ERROR);
    EXPECT_EQ(calls[1].text[0], 0); // no file
    EXPECT_NE(calls[1].result, nullptr);
    EXPECT_EQ(calls[2].kind, DesktopCallKind::MessageBox);
    EXPECT_EQ(calls[2].window, kOwner);
    EXPECT_EQ(std::u16string(calls[2].text), u"The help file cannot be found.");
    EXPECT_EQ(std::u16string(calls[2].caption), Wide((m_folder / "lonely.chm").string()));
    EXPECT_EQ(calls[2].command, MB_OK);
}

TEST_F(HelpTest, PathIsWorkedOutOnceAndKeptWhenTheModuleNameChanges)
{
    UseModule("first/plug.dll", true);
    EXPECT_EQ(ShowHelp(kOwner, 1), 0);
    // The loader now reports another file for the plug-in, which has no help beside it.
    UseModule("moved/renamed.so", false);
    EXPECT_EQ(ShowHelp(kOwner, 1), 0);
    const std::vector<DesktopCallRecord> calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    const std::u16string first = Wide((m_folder / "first/plug.chm").string());
    EXPECT_EQ(std::u16string(calls[0].text), first);
    EXPECT_EQ(std::u16string(calls[2].text), first);
    EXPECT_NE(calls[2].result, nullptr); // still shown: the original file is still there
}

TEST_F(HelpTest, NameWithoutExtensionGetsOneAppended)
{
    UseModule("v1.2/plugin", true); // the dot in the folder's name is left alone
    EXPECT_EQ(ShowHelp(kOwner, 1), 0);
    EXPECT_EQ(std::u16string(g_HelpFilePath), Wide((m_folder / "v1.2/plugin.chm").string()));
    ASSERT_EQ(GetDesktopCallCount(), 2u);
}

TEST_F(HelpTest, NameAtThePathLimitStaysInsideTheBuffer)
{
    // Longer than the buffer: the name is cut and the extension still fits.
    const std::string name = std::string(200, 'd') + "/" + std::string(120, 'n') + ".so";
    UseModule(name, false);
    EXPECT_EQ(ShowHelp(kOwner, 1), 0);
    const std::u16string path(g_HelpFilePath);
    EXPECT_EQ(path.size(), MAX_PATH - 1);
    EXPECT_TRUE(path.ends_with(u".chm"));
}

} // namespace
