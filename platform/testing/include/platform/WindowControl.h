// Test control of the windowing services, so dialogs can be driven with no display. Only in the
// test library (the shipped library has none). While a dialog driver is set, the windows live on a
// headless backend: DialogBoxParamW builds the dialog in memory, sends WM_INITDIALOG, then calls
// the driver in place of showing the window and waiting for the user; the driver acts through the
// calls below and ends the dialog (or it ends with 0).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ColorDialog.h"
#include "platform/WinTypes.h"

PLATFORM_API void SetDialogDriver(std::function<void(HWND dialog)> driver); // empty: none
// Answers ChooseColorW in place of the chooser window (empty: the real chooser).
PLATFORM_API void SetColorChooserDriver(std::function<BOOL(CHOOSECOLORW& choose)> driver);
// The screen the windows live on while no display is used (default 1920 x 1080).
PLATFORM_API void SetVirtualScreenSize(int width, int height);

// A top-level window standing for a host's, at rect (screen pixels); destroyed by DestroyTestWindow.
PLATFORM_API HWND CreateTestWindow(RECT rect, bool minimised);
PLATFORM_API void DestroyTestWindow(HWND window);

// What the user can do to a dialog: press and release a button with the mouse (an owner-drawn one
// is drawn pressed while held; release sends the click), press Escape, click the close box.
PLATFORM_API void PressButton(HWND control);
PLATFORM_API void ReleaseButton(HWND control);
PLATFORM_API void PressEscape(HWND dialog);
PLATFORM_API void ClickCloseBox(HWND dialog);

// The pixels of an owner-drawn control as last painted: 0xAARRGGBB, top row first, width x height.
struct ControlPixels
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};
PLATFORM_API ControlPixels GetControlPixels(HWND control);
// Number of repaints the control has had since the dialog was created.
PLATFORM_API int GetControlPaintCount(HWND control);

// The dialog running at the moment (the innermost one), or null; for scripts that watch a shown
// dialog from another thread.
PLATFORM_API HWND GetOpenDialog();
