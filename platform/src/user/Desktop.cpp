#include "user/Desktop.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "kernel/Utf16.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "user/Spawn.h"

namespace platform::desktop {
namespace {

// Help-window handles are tokens, not addresses: even values well above the small special ones.
constexpr ULONG_PTR kFirstHelpHandle = 0x20000;

struct State
{
    std::mutex mutex;
    bool testMode = false;
    std::string viewer;
    std::vector<DesktopCallRecord> log;
    std::set<ULONG_PTR> helpWindows;
    ULONG_PTR nextHelpWindow = kFirstHelpHandle;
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
    std::lock_guard lock(state.mutex);
    return state.helpWindows.count(value) != 0;
}

bool HaveDisplay()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// Shows the box with the first dialog program found; false when none could.
bool ShowBox(const std::string& text, const std::string& caption, UINT type)
{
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

bool TestMode()
{
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    return state.testMode;
}

std::string ViewerOverride()
{
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    return state.viewer;
}

void Record(const DesktopCallRecord& record)
{
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    if (state.testMode)
        state.log.push_back(record);
}

void CopyText(WCHAR (&field)[520], LPCWSTR text)
{
    std::size_t n = 0;
    if (text != nullptr)
        for (; n + 1 < std::size(field) && text[n] != 0; ++n)
            field[n] = text[n];
    field[n] = 0;
}

HWND NewHelpWindow()
{
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    const ULONG_PTR value = state.nextHelpWindow;
    state.nextHelpWindow += 4;
    state.helpWindows.insert(value);
    return reinterpret_cast<HWND>(value);
}

} // namespace platform::desktop

using namespace platform::desktop;

bool platform::desktop::PlaceOutsideWindow(HWND window, HWND insertAfter, INT x, INT y, INT cx, INT cy, UINT flags,
                                           BOOL& result)
{
    DesktopCallRecord record{};
    record.kind = DesktopCallKind::SetWindowPos;
    record.window = window;
    record.insertAfter = insertAfter;
    record.x = x;
    record.y = y;
    record.cx = cx;
    record.cy = cy;
    record.command = flags;
    Record(record);
    // The desktop and the viewers' windows are not ours to move: their placement is the desktop's.
    if (window != GetDesktopWindow() && !IsHelpWindow(window))
        return false;
    SetLastError(ERROR_SUCCESS);
    result = TRUE;
    return true;
}

INT MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    try {
        DesktopCallRecord record{};
        record.kind = DesktopCallKind::MessageBox;
        record.window = owner;
        record.command = type;
        CopyText(record.text, text);
        CopyText(record.caption, caption);
        if (TestMode()) {
            Record(record);
            return IDOK;
        }
        if (!HaveDisplay() || !ShowBox(platform::Utf16ToUtf8(text), platform::Utf16ToUtf8(caption), type))
            return 0;
        return IDOK;
    } catch (...) {
        SetLastError(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        return 0;
    }
}

void SetDesktopTestMode(BOOL on)
{
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    state.testMode = on != FALSE;
}

void SetHelpViewerProgram(LPCWSTR program)
{
    const std::string viewer = program ? platform::Utf16ToUtf8(program) : std::string();
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    state.viewer = viewer;
}

UINT GetDesktopCallCount()
{
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    return static_cast<UINT>(state.log.size());
}

BOOL GetDesktopCall(UINT index, DesktopCallRecord* record)
{
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    if (record == nullptr || index >= state.log.size())
        return FALSE;
    *record = state.log[index];
    return TRUE;
}

void ResetDesktopControl()
{
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    state.testMode = false;
    state.viewer.clear();
    state.log.clear();
}
