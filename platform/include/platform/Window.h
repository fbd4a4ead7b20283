// Windows as the help logic sees them: the desktop window and the z-order placement of a window.
// Windows are named by handles; the desktop and help windows the platform hands out are the only
// ones it knows.
#pragma once
#include "platform/WinTypes.h"

inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<LONG_PTR>(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2));

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;

// Never null.
PLATFORM_API HWND GetDesktopWindow();

// Moves, sizes and places the window in the z-order. FALSE with ERROR_INVALID_WINDOW_HANDLE for
// a handle the platform did not hand out. A viewer the platform launched runs in its own process:
// its placement is left to the desktop, which shows a newly started window normally, not topmost.
PLATFORM_API BOOL SetWindowPos(HWND window, HWND insertAfter, INT x, INT y, INT cx, INT cy, UINT flags);
