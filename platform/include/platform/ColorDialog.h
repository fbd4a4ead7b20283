// The system's colour chooser.
#pragma once
#include "platform/WinTypes.h"

using LPCCHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct CHOOSECOLORW
{
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;
    COLORREF* lpCustColors; // 16 colours, read and updated
    DWORD Flags;
    LPARAM lCustData;
    LPCCHOOKPROC lpfnHook;
    LPCWSTR lpTemplateName;
};
static_assert(sizeof(CHOOSECOLORW) == 72);

inline constexpr DWORD CC_RGBINIT = 0x1;
inline constexpr DWORD CC_FULLOPEN = 0x2;

// Shows the chooser modally over hwndOwner, starting from rgbResult with CC_RGBINIT. TRUE when the
// user confirms a colour (then in rgbResult); FALSE when cancelled or when it cannot be shown.
PLATFORM_API BOOL ChooseColorW(CHOOSECOLORW* choose);
