// Resources compiled into a module: find and load them, strings, icons.
#pragma once
#include "platform/WinTypes.h"

struct HRSRC__;
using HRSRC = HRSRC__*;

inline const LPCWSTR RT_ICON = MAKEINTRESOURCEW(3);
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(5);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline const LPCWSTR RT_VERSION = MAKEINTRESOURCEW(16);

inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;

// name and type are integer ids (MAKEINTRESOURCEW) or UTF-16 names.
PLATFORM_API HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
PLATFORM_API HGLOBAL LoadResource(HMODULE module, HRSRC resource);
PLATFORM_API LPVOID LockResource(HGLOBAL resourceData); // read-only bytes; never freed
PLATFORM_API DWORD SizeofResource(HMODULE module, HRSRC resource);

// Copies string resource id into buffer (at most bufferMax - 1 units and a terminator) and
// returns the units copied; 0 when missing. LoadStringA converts to the process's code set.
PLATFORM_API int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax);
PLATFORM_API int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax);

// IMAGE_ICON only: picks the group's image nearest the requested size (LR_DEFAULTSIZE or 0: the
// system's standard icon size, 32 x 32). Returns null when missing or unreadable.
PLATFORM_API HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
PLATFORM_API BOOL DestroyIcon(HICON icon);
