// Help through the export: the topic each kind asks for, in the help file beside the module,
// observed through the platform's desktop test control.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestModule.h"
#include "platform/DesktopControl.h"
#include "platform/HtmlHelp.h"
#include "platform/Window.h"

namespace {

// The desktop control of the platform library the module was loaded with.
struct Desktop
{
    // Resolves the control functions through the module's own handle, so the calls reach the
    // platform library the module uses. The pointers are good only while that module stays loaded.
    explicit Desktop(const TestModule& module)
        : setTestMode(reinterpret_cast<decltype(&SetDesktopTestMode)>(module.Symbol("SetDesktopTestMode"))),
          count(reinterpret_cast<decltype(&GetDesktopCallCount)>(module.Symbol("GetDesktopCallCount"))),
          get(reinterpret_cast<decltype(&GetDesktopCall)>(module.Symbol("GetDesktopCall"))),
          reset(reinterpret_cast<decltype(&ResetDesktopControl)>(module.Symbol("ResetDesktopControl")))
    {
    }
    bool Found() const { return setTestMode && count && get && reset; }
    std::vector<DesktopCallRecord> Calls() const
    {
        // The count is taken once and sizes the vector, so get has an existing record to fill at
        // each index.
        std::vector<DesktopCallRecord> calls(count());
        for (UINT i = 0; i < calls.size(); ++i)
            get(i, &calls[i]);
        return calls;
    }

    decltype(&SetDesktopTestMode) setTestMode;
    decltype(&GetDesktopCallCount) count;
    decltype(&GetDesktopCall) get;
    decltype(&ResetDesktopControl) reset;
};

std::u16string HelpFileBesideModule()
{
    // Only the last extension is swapped: /x/module.so gives /x/module.chm.
    const std::string path = std::filesystem::path(TestModule::Path()).replace_extension(".chm").string();
    // Widens byte by byte, so the comparison presumes an ASCII path.
    return std::u16string(path.begin(), path.end());
}

TEST(HostHelp, EachKindAsksForItsTopicInTheFileBesideTheModule)
{
    TestModule module;
    ASSERT_TRUE(module.Loaded()) << module.Error();
    const Desktop desktop(module);
    ASSERT_TRUE(desktop.Found());
    desktop.setTestMode(TRUE);
    // A made-up handle: it is only compared with the window that the help call was given.
    const HWND owner = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x5150));

    // Without IDP_Init.
    struct Case
    {
        std::int32_t kind;
        std::int32_t result;
        DWORD_PTR context; // 0: no help call
    };
    // Kinds 1 and 2 map to contexts 50 and 51; 0 and 3 lie just outside that range and must fail
    // without touching the desktop.
    const Case cases[] = {{1, IDP_OK, 50}, {2, IDP_OK, 51}, {0, IDP_ERR_GENERAL, 0}, {3, IDP_ERR_GENERAL, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Empties the record, so the count below covers this case alone; test mode is set again
        // after each reset.
        desktop.reset();
        desktop.setTestMode(TRUE);
        EXPECT_EQ(module.Help(owner, c.kind), c.result);
        const std::vector<DesktopCallRecord> calls = desktop.Calls();
        if (c.context == 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // Fatal on purpose: the lines below index both records.
        ASSERT_EQ(calls.size(), 2u) << "the built help file has the topic, and the window is placed";
        EXPECT_EQ(calls[0].kind, DesktopCallKind::HtmlHelp);
        EXPECT_EQ(calls[0].command, HH_HELP_CONTEXT);
        EXPECT_EQ(calls[0].data, c.context);
        EXPECT_EQ(std::u16string(calls[0].text), HelpFileBesideModule());
        EXPECT_NE(calls[0].window, owner);
        EXPECT_NE(calls[0].result, nullptr);
        EXPECT_EQ(calls[1].kind, DesktopCallKind::SetWindowPos);
        EXPECT_EQ(calls[1].insertAfter, HWND_NOTOPMOST);
    }
    desktop.reset();
}

// Showing help loads the help reader; the module must still unload.
TEST(HostHelp, ModuleStillUnloadsAfterHelp)
{
    {
        // The inner scope destroys the module before the probe below looks for it.
        TestModule module;
        ASSERT_TRUE(module.Loaded()) << module.Error();
        EXPECT_EQ(module.Help(nullptr, 1), IDP_OK);
    }
    // RTLD_NOLOAD never loads anything: it returns a handle only if the module is still resident.
    // Such a handle adds a reference, hence the dlclose.
    void* still = dlopen(TestModule::Path(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the module stayed in memory";
    if (still)
        dlclose(still);
}

} // namespace
