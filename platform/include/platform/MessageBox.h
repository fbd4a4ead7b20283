// Message boxes. On a desktop session the box is shown by a dialog program (zenity, kdialog or
// xmessage, the first found on PATH) and the call waits for it; with no display, or no such
// program, nothing is shown and the call returns 0 at once.
#pragma once
#include "platform/Window.h" // IDOK
#include "platform/WinTypes.h"

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;

// text and caption may be null (empty). The owner window is only recorded: the dialog programs
// have no way to be owned by a window of this process.
PLATFORM_API INT MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
