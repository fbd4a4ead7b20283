// HtmlHelpW for the DLL, in place of the import library's: hhctrl.ocx is loaded the first time a
// topic is asked for, so a system without HTML Help still loads the module (help alone fails).
// The library stays loaded: its help windows outlive the call that opened them.
#include "platform/HtmlHelp.h"

namespace {

using HtmlHelpWFunction = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);

HtmlHelpWFunction LoadHtmlHelp()
{
    static const HtmlHelpWFunction function = []() -> HtmlHelpWFunction {
        const HMODULE library = LoadLibraryW(L"hhctrl.ocx");
        if (library == nullptr)
            return nullptr;
        return reinterpret_cast<HtmlHelpWFunction>(reinterpret_cast<void*>(GetProcAddress(library, "HtmlHelpW")));
    }();
    return function;
}

} // namespace

extern "C" HWND WINAPI HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data)
{
    const HtmlHelpWFunction function = LoadHtmlHelp();
    if (function == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return function(caller, file, command, data);
}
