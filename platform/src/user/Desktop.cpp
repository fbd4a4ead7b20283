/*
 * Hands out help-window tokens, answers placements for windows the platform does not own, and
 * shows message boxes through a dialog program on the user's PATH. NewHelpWindow adds tokens to
 * one mutex-guarded set, and PlaceOutsideWindow looks windows up in it. A message box goes from
 * MessageBoxW to the seam's ShowMessageBox, which in the shipped library leads back to
 * ShowDesktopMessageBox and then ShowBox.
 */
#include "user/Desktop.h"

#include <cstdlib>
#include <set>

#include "common/Utf16.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/ThreadSafety.h"
#include "platform/Window.h"
#include "user/Spawn.h"

namespace platform::desktop {
namespace {

// Help-window handles are tokens, not addresses: even values well above the small special ones.
constexpr ULONG_PTR kFirstHelpHandle = 0x20000;

struct State
{
    Mutex mutex;
    std::set<ULONG_PTR> helpWindows GUARDED_BY(mutex);
    ULONG_PTR nextHelpWindow GUARDED_BY(mutex) = kFirstHelpHandle;
};

State& Shared()
{
    static State* const state = new State; // never destroyed: late calls at exit still find it
    return *state;
}

bool IsHelpWindow(HWND window)
{
    const auto value = reinterpret_cast<ULONG_PTR>(window);
    State& state = Shared();
    const MutexLock lock(state.mutex);
    return state.helpWindows.count(value) != 0;
}

bool HaveDisplay()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x && *x) || (wayland && *wayland);
}

// True when the dialog exited by itself, whatever its code; RunAndWait gives -1 if it could not
// start or a signal ended it.
bool ShowBox(const std::string& text, const std::string& caption, UINT type)
{
    // The icon field is compared whole: a warning (0x30) shares bit 0x10 with MB_ICONERROR, so
    // testing that bit alone would show it as an error.
    const bool error = (type & 0xF0u) == MB_ICONERROR;
    if (const std::string zenity = FindProgram("zenity"); !zenity.empty())
        return RunAndWait(zenity, {error ? "--error" : "--info", "--no-markup", "--title", caption, "--text", text}) >= 0;
    if (const std::string kdialog = FindProgram("kdialog"); !kdialog.empty())
        return RunAndWait(kdialog, {"--title", caption, error ? "--error" : "--msgbox", text}) >= 0;
    if (const std::string xmessage = FindProgram("xmessage"); !xmessage.empty())
        return RunAndWait(xmessage, {"-title", caption, "-center", "-buttons", "OK:0", "--", text}) >= 0;
    return false;
}

} // namespace

HWND NewHelpWindow()
{
    State& state = Shared();
    const MutexLock lock(state.mutex);
    const ULONG_PTR value = state.nextHelpWindow;
    // Tokens run 0x20000, 0x20004, 0x20008; none is erased, so an old one is still recognised.
    state.nextHelpWindow += 4;
    state.helpWindows.insert(value);
    return reinterpret_cast<HWND>(value);
}

bool PlaceOutsideWindow(HWND window, HWND insertAfter, INT x, INT y, INT cx, INT cy, UINT flags, BOOL& result)
{
    PlacementAsked(window, insertAfter, x, y, cx, cy, flags);
    // The desktop and the viewers' windows are not ours to move: their placement is the desktop's.
    if (window != GetDesktopWindow() && !IsHelpWindow(window))
        return false;
    // Reports success without moving anything.
    SetLastError(ERROR_SUCCESS);
    result = TRUE;
    return true;
}

std::string FindDesktopViewer()
{
    // An explicit choice needs no display, and one that cannot be found gives an empty result, not
    // a browser opener.
    if (const char* chosen = std::getenv("GLYPHORA_HELP_VIEWER"); chosen && *chosen)
        return FindProgram(chosen);
    if (!HaveDisplay())
        return {};
    for (const char* name : {"xdg-open", "sensible-browser", "x-www-browser"})
        if (std::string program = FindProgram(name); !program.empty())
            return program;
    return {};
}

INT ShowDesktopMessageBox(LPCWSTR text, LPCWSTR caption, UINT type)
{
    if (!HaveDisplay() || !ShowBox(Utf16ToUtf8(text), Utf16ToUtf8(caption), type))
        return 0;
    return IDOK;
}

} // namespace platform::desktop

INT MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    try {
        return platform::desktop::ShowMessageBox(owner, text, caption, type);
    } catch (...) {
        // Any exception ends here as this error, so none reaches the caller.
        SetLastError(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        return 0;
    }
}
