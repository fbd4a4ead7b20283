// Shared state of the desktop services: the windows handed out, the test mode and its log.
#pragma once
#include <string>

#include "platform/DesktopControl.h"
#include "platform/WinTypes.h"

namespace platform::desktop {

bool TestMode();
// The test's viewer program (UTF-8), or empty when none is set.
std::string ViewerOverride();
// Logged only in test mode.
void Record(const DesktopCallRecord& record);
// Copies text (null: empty) into a record field, cut to fit.
void CopyText(WCHAR (&field)[520], LPCWSTR text);
// A new handle for a help window; it stays valid for the life of the process.
HWND NewHelpWindow();
// Records a placement (in test mode) and answers it for the windows that are not the platform's
// own (the desktop, help viewers): true, with the call's result, when it was one of them.
bool PlaceOutsideWindow(HWND window, HWND insertAfter, INT x, INT y, INT cx, INT cy, UINT flags, BOOL& result);

} // namespace platform::desktop
