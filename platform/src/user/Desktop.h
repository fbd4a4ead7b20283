// Shared state of the desktop services (the help windows handed out), and the seam between them
// and the user's desktop.
#pragma once
#include <string>

#include "platform/WinTypes.h"

namespace platform::desktop {

// A new handle for a help window; it stays valid for the life of the process.
HWND NewHelpWindow();
// Answers a placement for the windows that are not the platform's own (the desktop, help
// viewers): true, with the call's result, when it was one of them.
bool PlaceOutsideWindow(HWND window, HWND insertAfter, INT x, INT y, INT cx, INT cy, UINT flags, BOOL& result);

// What the shipped library does on the desktop, for the seam to call on.
// The program to show a help page with: GLYPHORA_HELP_VIEWER, else (on a desktop session) the
// first browser opener found on PATH; empty when none.
std::string FindDesktopViewer();
// Shows the box with the first dialog program found; 0 with no display or no such program.
INT ShowDesktopMessageBox(LPCWSTR text, LPCWSTR caption, UINT type);

// The seam (DesktopSeam.cpp in the shipped library; a recording stand-in in the test library).
std::string HelpViewer();
INT ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// Told of each help call once answered, and of each placement before it is answered; never throw.
void HelpAnswered(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data, HWND result) noexcept;
void PlacementAsked(HWND window, HWND insertAfter, INT x, INT y, INT cx, INT cy, UINT flags) noexcept;

} // namespace platform::desktop
