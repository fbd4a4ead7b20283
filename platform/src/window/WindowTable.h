// The windows of the platform: dialogs, their controls, the desktop and any other top-level window
// registered (a test's stand-in for a host's window).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "window/Backend.h"
#include "window/Paint.h"

namespace platform::window {

struct Window
{
    HWND handle = nullptr;
    Window* parent = nullptr; // a control's dialog
    HWND owner = nullptr;     // a dialog's owner, as given
    bool isDialog = false;
    bool minimised = false;
    DLGPROC procedure = nullptr;
    std::u16string text;
    DWORD style = 0;
    int id = 0;
    ControlKind kind = ControlKind::TextLeft;
    RECT rect{};                     // top-level: screen pixels, frame included; control: dialog client pixels
    int clientWidth = 0, clientHeight = 0;
    bool tabStop = false;
    bool focused = false;
    bool pressed = false;
    bool needsPaint = false;
    int paintCount = 0;
    HICON icon = nullptr;            // an icon control's own copy
    PixelSurface surface;            // an owner-drawn control's pixels
    std::vector<std::shared_ptr<Window>> children;
    bool ended = false;
    INT_PTR result = 0;
    std::unique_ptr<ShownDialog> backendWindow;
};

// Gives the window its handle and records it as live.
void Register(const std::shared_ptr<Window>& window);
void Unregister(HWND handle);
std::shared_ptr<Window> FindWindow(HWND handle); // null when not a live window of ours
Window& Desktop();

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// Message paths shared by the calls and the backend's reports.
void SendDrawItem(Window& control, UINT action);
void FlushPaints(Window& dialog);
void MoveFocus(Window& dialog, Window* to);
void CancelPress(Window& control);
int IndexOf(const Window& control);
int ScreenWidth();
int ScreenHeight();

// What the user does to a dialog, whoever reports it: a button pressed and released with the mouse
// (an owner-drawn one is drawn pressed while held; the release inside sends the click), Escape,
// the close box.
void PressButton(HWND control);
void ReleaseButton(HWND control);
void PressEscape(HWND dialog);
void ClickCloseBox(HWND dialog);

// The dialog running at the moment (the innermost one), or null.
HWND OpenDialog();

} // namespace platform::window
