// Compiled HTML Help (.chm). On Linux a topic is shown by extracting the help file into a fresh
// private folder and opening the topic's page there with the desktop's viewer: the program named
// by GLYPHORA_HELP_VIEWER if set (a path, or a name looked up on PATH), else the first of xdg-open,
// sensible-browser and x-www-browser found on PATH; without a desktop session (no DISPLAY or
// WAYLAND_DISPLAY) only GLYPHORA_HELP_VIEWER is used. The viewer runs with its own argument
// vector (no shell) in a process of its own. The help file is read by libglyphora-help.so beside
// the platform library, loaded on first use.
#pragma once
#include "platform/OleAuto.h"
#include "platform/WinTypes.h"

inline constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
inline constexpr UINT HH_HELP_CONTEXT = 0x000F;
inline constexpr UINT HH_GET_LAST_ERROR = 0x0014;

// Filled by HH_GET_LAST_ERROR; cbStruct must be sizeof(HH_LAST_ERROR).
struct HH_LAST_ERROR
{
    INT cbStruct;
    HRESULT hr;
    BSTR description; // the caller frees it with SysFreeString
};
static_assert(sizeof(HH_LAST_ERROR) == 16);

// HH_HELP_CONTEXT: file is the help file, data the context id, looked up in the file's context
// map. Returns a handle for the shown topic's window, or null with the calling thread's help error
// (and last error) set: the file cannot be read, it has no topic for the id, or nothing can show
// the topic.
// HH_GET_LAST_ERROR: file is null, data points to an HH_LAST_ERROR. Fills it with the calling
// thread's last help failure (hr S_OK and no description when there was none) and returns a
// non-null handle; null when the record is missing or its size is wrong.
// Other commands return null (E_NOTIMPL).
PLATFORM_API HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);
