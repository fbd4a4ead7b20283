// Windows, modal dialogs built from dialog templates, their controls and the painting an
// owner-drawn control does. A window handle names a window of the platform's own; on a desktop
// session the windowing backend shows it (a host passes its GtkWindow* as an owner, or null).
#pragma once
#include "platform/WinTypes.h"

// Messages a dialog procedure receives.
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr WORD BN_CLICKED = 0;

constexpr WORD LOWORD(ULONG_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(ULONG_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high)
{
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}

using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Owner-drawn controls.
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODA_DRAWENTIRE = 1;
inline constexpr UINT ODA_SELECT = 2;
inline constexpr UINT ODA_FOCUS = 4;
inline constexpr UINT ODS_SELECTED = 1;
inline constexpr UINT ODS_FOCUS = 0x10;

struct DRAWITEMSTRUCT
{
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
static_assert(sizeof(DRAWITEMSTRUCT) == 64);

// Window placement. The desktop and the windows of help viewers (other processes) accept a
// placement and leave it to the desktop, which shows a newly started window normally, not topmost.
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<LONG_PTR>(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2));
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;

inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;

// Runs the dialog template `name` of `module` modally over owner and returns the value given to
// EndDialog; -1 when the dialog cannot be created (no template, or no display to show it on).
PLATFORM_API INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC procedure,
                                     LPARAM initParam);
PLATFORM_API BOOL EndDialog(HWND dialog, INT_PTR result);

PLATFORM_API HWND GetParent(HWND window);
PLATFORM_API BOOL IsWindow(HWND window);
PLATFORM_API BOOL IsIconic(HWND window);
PLATFORM_API HWND GetDesktopWindow();
PLATFORM_API BOOL GetWindowRect(HWND window, RECT* rect);   // screen pixels, frame included
PLATFORM_API BOOL GetClientRect(HWND window, RECT* rect);   // (0, 0) to the client size
// FALSE with ERROR_INVALID_WINDOW_HANDLE for a handle the platform did not hand out.
PLATFORM_API BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
PLATFORM_API int GetSystemMetrics(int index);

PLATFORM_API HWND GetDlgItem(HWND dialog, int id);
PLATFORM_API int GetDlgCtrlID(HWND control);
PLATFORM_API UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount);
PLATFORM_API BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
PLATFORM_API int GetWindowTextW(HWND window, LPWSTR text, int maxCount);
PLATFORM_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
PLATFORM_API BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
PLATFORM_API HWND SetFocus(HWND window); // a dialog's control; returns the one that had the focus

// Painting on a device context handed out in WM_DRAWITEM.
PLATFORM_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
PLATFORM_API BOOL DrawIcon(HDC dc, int x, int y, HICON icon); // at the standard icon size, clipped
PLATFORM_API BOOL DrawFocusRect(HDC dc, const RECT* rect);    // inverts a dotted frame
