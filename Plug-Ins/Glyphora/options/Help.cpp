#include "options/Help.h"

#include <cstddef>

#include "entry/ModuleInstance.h"
#include "platform/HtmlHelp.h"
#include "platform/MessageBox.h"
#include "platform/OleAuto.h"
#include "platform/PathText.h"
#include "platform/Window.h"

WCHAR g_HelpFilePath[MAX_PATH] = {};

namespace {

void FillHelpFilePath()
{
    GetModuleFileNameW(GetModuleInstance(), g_HelpFilePath, MAX_PATH);
    LPWSTR extension = PathFindExtensionW(g_HelpFilePath);
    // A name cut at the path limit keeps room for the extension: the copy never runs past the
    // buffer (it then names a file that does not exist, and the error box says so).
    const auto room = static_cast<std::size_t>(g_HelpFilePath + MAX_PATH - extension);
    if (room < 5)
        extension = g_HelpFilePath + MAX_PATH - 5;
    lstrcpyW(extension, TEXT(".chm"));
}

} // namespace

std::int32_t ShowHelp(HWND owner, std::int32_t kind)
{
    switch (kind) {
    case 1:
        ShowHelpTopic(kHelpTopicUsing, owner);
        return 0;
    case 2:
        ShowHelpTopic(kHelpTopicOptions, owner);
        return 0;
    default:
        return -1;
    }
}

void ShowHelpTopic(DWORD contextId, HWND owner)
{
    if (g_HelpFilePath[0] == 0)
        FillHelpFilePath();
    HWND window = HtmlHelpW(GetDesktopWindow(), g_HelpFilePath, HH_HELP_CONTEXT, contextId);
    if (window != nullptr) {
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        return;
    }
    ReportHelpError(owner);
}

void ReportHelpError(HWND owner)
{
    HH_LAST_ERROR error{};
    error.cbStruct = static_cast<INT>(sizeof error);
    if (HtmlHelpW(owner, nullptr, HH_GET_LAST_ERROR, reinterpret_cast<DWORD_PTR>(&error)) == nullptr)
        return;
    if (error.hr < 0 && error.description != nullptr)
        MessageBoxW(owner, error.description, g_HelpFilePath, MB_OK);
    SysFreeString(error.description);
}

void ForgetHelpFilePathForTests()
{
    g_HelpFilePath[0] = 0;
}
