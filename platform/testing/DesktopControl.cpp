// The desktop control: the test library's side of the desktop seam. In test mode every help call,
// placement and message box is logged, and message boxes are not shown (they answer IDOK); out of
// it the desktop is the user's, as in the shipped library, but for the viewer override.
#include "platform/DesktopControl.h"

#include <mutex>
#include <string>
#include <vector>

#include "common/Utf16.h"
#include "platform/Window.h"
#include "user/Desktop.h"
#include "user/Spawn.h"

namespace platform::desktop {
namespace {

struct Control
{
    std::mutex mutex;
    bool testMode = false;
    std::string viewer;
    std::vector<DesktopCallRecord> log;
};

Control& Shared()
{
    static Control* const control = new Control; // never destroyed: late calls at exit still find it
    return *control;
}

bool TestMode()
{
    Control& c = Shared();
    std::lock_guard lock(c.mutex);
    return c.testMode;
}

void Record(const DesktopCallRecord& record)
{
    Control& c = Shared();
    std::lock_guard lock(c.mutex);
    if (c.testMode)
        c.log.push_back(record);
}

// Copies text (null: empty) into a record field, cut to fit.
void CopyText(WCHAR (&field)[520], LPCWSTR text)
{
    std::size_t n = 0;
    if (text != nullptr)
        for (; n + 1 < std::size(field) && text[n] != 0; ++n)
            field[n] = text[n];
    field[n] = 0;
}

} // namespace

std::string HelpViewer()
{
    std::string program;
    {
        Control& c = Shared();
        std::lock_guard lock(c.mutex);
        program = c.viewer;
    }
    return program.empty() ? FindDesktopViewer() : FindProgram(program);
}

INT ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    if (!TestMode())
        return ShowDesktopMessageBox(text, caption, type);
    DesktopCallRecord record{};
    record.kind = DesktopCallKind::MessageBox;
    record.window = owner;
    record.command = type;
    CopyText(record.text, text);
    CopyText(record.caption, caption);
    Record(record);
    return IDOK;
}

void HelpAnswered(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data, HWND result) noexcept
{
    try {
        DesktopCallRecord record{};
        record.kind = DesktopCallKind::HtmlHelp;
        record.window = caller;
        record.command = command;
        record.data = data;
        record.result = result;
        CopyText(record.text, file);
        Record(record);
    } catch (...) {
    }
}

void PlacementAsked(HWND window, HWND insertAfter, INT x, INT y, INT cx, INT cy, UINT flags) noexcept
{
    try {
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
    } catch (...) {
    }
}

} // namespace platform::desktop

using platform::desktop::Control;
using platform::desktop::Shared;

void SetDesktopTestMode(BOOL on)
{
    Control& c = Shared();
    std::lock_guard lock(c.mutex);
    c.testMode = on != FALSE;
}

void SetHelpViewerProgram(LPCWSTR program)
{
    const std::string viewer = program ? platform::Utf16ToUtf8(program) : std::string();
    Control& c = Shared();
    std::lock_guard lock(c.mutex);
    c.viewer = viewer;
}

UINT GetDesktopCallCount()
{
    Control& c = Shared();
    std::lock_guard lock(c.mutex);
    return static_cast<UINT>(c.log.size());
}

BOOL GetDesktopCall(UINT index, DesktopCallRecord* record)
{
    Control& c = Shared();
    std::lock_guard lock(c.mutex);
    if (record == nullptr || index >= c.log.size())
        return FALSE;
    *record = c.log[index];
    return TRUE;
}

void ResetDesktopControl()
{
    Control& c = Shared();
    std::lock_guard lock(c.mutex);
    c.testMode = false;
    c.viewer.clear();
    c.log.clear();
}
