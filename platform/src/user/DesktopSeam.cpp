// The shipped library's desktop: the user's own viewer and dialog programs, nothing recorded.
#include "user/Desktop.h"

namespace platform::desktop {

std::string HelpViewer() { return FindDesktopViewer(); }

INT ShowMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) { return ShowDesktopMessageBox(text, caption, type); }

void HelpAnswered(HWND, LPCWSTR, UINT, DWORD_PTR, HWND) noexcept {}

void PlacementAsked(HWND, HWND, INT, INT, INT, INT, UINT) noexcept {}

} // namespace platform::desktop
