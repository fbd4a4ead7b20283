// Test control of the desktop services (help viewer, message boxes, window placement), only in
// the test library (the shipped library has none). In test mode, help requests, window placements and message boxes are
// logged, and message boxes are not shown (they answer IDOK). Process-wide and thread-safe. The
// functions have C names, so that a host-level test can find them with dlsym.
#pragma once
#include "platform/WinTypes.h"

enum class DesktopCallKind : UINT
{
    HtmlHelp,     // window: caller; command, data: as passed; text: the file; result: returned
    SetWindowPos, // window: the target; insertAfter; x, y, cx, cy; command: the flags
    MessageBox,   // window: owner; text, caption; command: the type
};

struct DesktopCallRecord
{
    DesktopCallKind kind;
    HWND window;
    UINT command;
    DWORD_PTR data;
    HWND insertAfter;
    INT x, y, cx, cy;
    HWND result;
    WCHAR text[520];    // cut to 519 units
    WCHAR caption[520]; // cut to 519 units
};

extern "C" {
PLATFORM_API void SetDesktopTestMode(BOOL on);
// Overrides GLYPHORA_HELP_VIEWER and the search for a viewer (null: back to normal). The program
// is run as `program page-path`.
PLATFORM_API void SetHelpViewerProgram(LPCWSTR program);
PLATFORM_API UINT GetDesktopCallCount();
// FALSE when index is out of range.
PLATFORM_API BOOL GetDesktopCall(UINT index, DesktopCallRecord* record);
// Test mode off, no viewer override, log cleared.
PLATFORM_API void ResetDesktopControl();
}
