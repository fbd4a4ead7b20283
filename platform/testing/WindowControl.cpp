// The window control: drivers, the headless screen, stand-ins for a host's windows, what the user
// does, and what an owner-drawn control shows.
#include "platform/WindowControl.h"

#include <memory>

#include "Headless.h"
#include "window/WindowTable.h"

using platform::window::FindWindow;
using platform::window::Window;

// The null second argument leaves the colour driver as it was. An empty function clears the dialog
// driver, and GetBackend then returns the desktop backend again.
void SetDialogDriver(std::function<void(HWND dialog)> driver)
{
    platform::testing::SetDrivers(&driver, nullptr);
}

void SetColorChooserDriver(std::function<BOOL(CHOOSECOLORW& choose)> driver)
{
    platform::testing::SetDrivers(nullptr, &driver);
}

void SetVirtualScreenSize(int width, int height) { platform::testing::SetScreen(width, height); }

HWND CreateTestWindow(RECT rect, bool minimised)
{
    auto w = std::make_shared<Window>();
    w->rect = rect;
    w->minimised = minimised;
    platform::window::Register(w);
    return w->handle;
}

void DestroyTestWindow(HWND window)
{
    // The handle is unregistered only when it names a parentless window that is neither a dialog
    // nor the desktop. For a control, a dialog or an unknown handle the call does nothing.
    const auto w = FindWindow(window);
    if (w && !w->isDialog && w->parent == nullptr && w.get() != &platform::window::Desktop())
        platform::window::Unregister(window);
}

void PressButton(HWND control) { platform::window::PressButton(control); }

void ReleaseButton(HWND control) { platform::window::ReleaseButton(control); }

void PressEscape(HWND dialog) { platform::window::PressEscape(dialog); }

void ClickCloseBox(HWND dialog) { platform::window::ClickCloseBox(dialog); }

ControlPixels GetControlPixels(HWND control)
{
    // An unknown handle gives the default result, 0 x 0 with no pixels. A known one gives a copy,
    // so later repaints do not change what the caller holds.
    ControlPixels p;
    if (const auto c = FindWindow(control)) {
        p.width = c->surface.width;
        p.height = c->surface.height;
        p.pixels = c->surface.argb;
    }
    return p;
}

int GetControlPaintCount(HWND control)
{
    const auto c = FindWindow(control);
    return c ? c->paintCount : 0;
}

HWND GetOpenDialog() { return platform::window::OpenDialog(); }
