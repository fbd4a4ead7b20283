// Text functions on file paths and wide strings, as the shell and kernel offer them.
#pragma once
#include "platform/WinTypes.h"

// The extension of the path's last element: its last dot, or the terminator when it has none.
// Both '/' and '\\' separate elements. Null for null.
PLATFORM_API LPWSTR PathFindExtensionW(LPCWSTR path);

// Copies source with its terminator into target (unbounded, like the original); returns target.
PLATFORM_API LPWSTR lstrcpyW(LPWSTR target, LPCWSTR source);
PLATFORM_API INT lstrlenW(LPCWSTR text);
