// Windows and modal dialogs. Every window is an object of ours named by its address; a table of
// the live ones lets the calls refuse handles that are not windows. A dialog is built from its
// template in memory and driven through its dialog procedure; the windowing backend, when there
// is a display, only shows it and reports what the user does. The dialog's thread is the only
// one that touches its windows, so only the table needs a lock.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kernel/Utf16.h"
#include "platform/Module.h"
#include "platform/MulDiv.h"
#include "platform/Resources.h"
#include "platform/Window.h"
#include "platform/WindowControl.h"
#include "user/Icon.h"
#include "window/Backend.h"
#include "window/DialogTemplate.h"
#include "window/Paint.h"
#include "window/WindowTable.h"

namespace platform::window {
namespace {

inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD BS_TYPEMASK = 0x0F;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x01;
inline constexpr DWORD BS_GROUPBOX = 0x07;
inline constexpr DWORD BS_OWNERDRAW = 0x0B;
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_CENTER = 0x01;
inline constexpr DWORD SS_RIGHT = 0x02;
inline constexpr DWORD SS_ICON = 0x03;
inline constexpr WORD kButtonClass = 0x80;
inline constexpr WORD kStaticClass = 0x82;

// Dialog base units of the template font (8-point MS Sans Serif at 96 dots per inch), so the
// layout in pixels is the one the template gives on Windows.
inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;
// The frame a modal dialog gets round its client area when no toolkit reports one.
inline constexpr int kFrameBorder = 3;
inline constexpr int kCaptionHeight = 19;

struct Settings
{
    std::mutex mutex;
    std::function<void(HWND)> dialogDriver;
    std::function<BOOL(CHOOSECOLORW&)> colourDriver;
    int screenWidth = 1920;
    int screenHeight = 1080;
};

std::atomic<HWND> g_OpenDialog{nullptr};

Settings& TheSettings()
{
    static Settings* settings = new Settings;
    return *settings;
}

std::function<void(HWND)> DialogDriver()
{
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    return s.dialogDriver;
}

ControlKind KindOf(const TemplateItem& item)
{
    const bool button = item.classOrdinal == kButtonClass ||
                        (item.classOrdinal == 0 && EqualsIgnoringCase(item.className, u"Button"));
    if (button) {
        switch (item.style & BS_TYPEMASK) {
        case BS_DEFPUSHBUTTON:
            return ControlKind::DefaultPushButton;
        case BS_GROUPBOX:
            return ControlKind::GroupBox;
        case BS_OWNERDRAW:
            return ControlKind::OwnerDrawButton;
        default:
            return ControlKind::PushButton;
        }
    }
    switch (item.style & SS_TYPEMASK) {
    case SS_CENTER:
        return ControlKind::TextCentre;
    case SS_RIGHT:
        return ControlKind::TextRight;
    case SS_ICON:
        return ControlKind::Icon;
    default:
        return ControlKind::TextLeft;
    }
}

bool IsButton(const Window& w)
{
    return w.kind == ControlKind::PushButton || w.kind == ControlKind::DefaultPushButton ||
           w.kind == ControlKind::OwnerDrawButton;
}

// Bridges the backend's reports to the same paths the test controls use.
class Events final : public DialogEvents
{
public:
    explicit Events(Window& dialog) : m_dialog(dialog) {}
    void Pressed(int index) override
    {
        if (Window* c = Control(index))
            PressButton(c->handle);
    }
    void Released(int index, bool inside) override
    {
        Window* c = Control(index);
        if (c == nullptr)
            return;
        if (inside)
            ReleaseButton(c->handle);
        else
            CancelPress(*c);
    }
    void Activated(int index) override
    {
        if (Window* c = Control(index)) {
            SendMessageW(m_dialog.handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c->id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(c->handle));
            FlushPaints(m_dialog);
        }
    }
    void FocusChanged(int index) override
    {
        Window* c = Control(index);
        MoveFocus(m_dialog, c);
        FlushPaints(m_dialog);
    }
    void Escape() override { PressEscape(m_dialog.handle); }
    void CloseBox() override { ClickCloseBox(m_dialog.handle); }
    Pixels Paint(int index) override
    {
        Pixels p;
        if (Window* c = Control(index)) {
            FlushPaints(m_dialog);
            p.width = c->surface.width;
            p.height = c->surface.height;
            p.argb = c->surface.argb;
        }
        return p;
    }

private:
    Window* Control(int index)
    {
        if (index < 0 || static_cast<std::size_t>(index) >= m_dialog.children.size())
            return nullptr;
        return m_dialog.children[static_cast<std::size_t>(index)].get();
    }
    Window& m_dialog;
};

// Builds the dialog and its controls from the template; null when it cannot be read.
std::shared_ptr<Window> BuildDialog(HINSTANCE module, const DialogTemplate& t, HWND owner, DLGPROC procedure)
{
    auto dialog = std::make_shared<Window>();
    dialog->isDialog = true;
    dialog->owner = owner;
    dialog->procedure = procedure;
    dialog->text = t.caption;
    dialog->style = t.style;
    const int clientW = MulDiv(t.cx, kBaseUnitX, 4);
    const int clientH = MulDiv(t.cy, kBaseUnitY, 8);
    dialog->clientWidth = clientW;
    dialog->clientHeight = clientH;
    const int x = MulDiv(t.x, kBaseUnitX, 4);
    const int y = MulDiv(t.y, kBaseUnitY, 8);
    dialog->rect = RECT{x, y, x + clientW + 2 * kFrameBorder, y + clientH + kCaptionHeight + 2 * kFrameBorder};
    for (const TemplateItem& item : t.items) {
        auto control = std::make_shared<Window>();
        control->parent = dialog.get();
        control->id = item.id;
        control->style = item.style;
        control->kind = KindOf(item);
        control->text = item.title;
        const int cx = MulDiv(item.x, kBaseUnitX, 4);
        const int cy = MulDiv(item.y, kBaseUnitY, 8);
        int w = MulDiv(item.cx, kBaseUnitX, 4);
        int h = MulDiv(item.cy, kBaseUnitY, 8);
        if (control->kind == ControlKind::Icon && item.titleOrdinal != 0) {
            control->icon = static_cast<HICON>(
                LoadImageW(module, MAKEINTRESOURCEW(item.titleOrdinal), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
            // An icon control takes the icon's size.
            if (const IconImage* image = FindIcon(control->icon)) {
                w = image->width;
                h = image->height;
            }
        }
        control->rect = RECT{cx, cy, cx + w, cy + h};
        control->tabStop = (item.style & WS_TABSTOP) != 0;
        if (control->kind == ControlKind::OwnerDrawButton) {
            control->surface.width = w;
            control->surface.height = h;
            control->surface.argb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0xFF000000u);
            control->needsPaint = true;
        }
        dialog->children.push_back(std::move(control));
    }
    return dialog;
}

DialogLayout LayoutOf(const Window& dialog, void* nativeOwner)
{
    DialogLayout layout;
    layout.caption = Utf16ToUtf8(std::u16string_view(dialog.text));
    layout.clientWidth = dialog.clientWidth;
    layout.clientHeight = dialog.clientHeight;
    layout.owner = nativeOwner;
    for (const auto& c : dialog.children) {
        ControlLayout cs;
        cs.id = c->id;
        cs.kind = c->kind;
        cs.text = Utf16ToUtf8(std::u16string_view(c->text));
        cs.rect = Rect{c->rect.left, c->rect.top, c->rect.right, c->rect.bottom};
        if (const IconImage* image = FindIcon(c->icon)) {
            cs.icon.width = image->width;
            cs.icon.height = image->height;
            cs.icon.argb = image->pixels;
        }
        layout.controls.push_back(std::move(cs));
    }
    return layout;
}

void DestroyDialog(Window& dialog)
{
    for (auto& c : dialog.children) {
        if (c->icon != nullptr)
            DestroyIcon(c->icon);
        Unregister(c->handle);
    }
    Unregister(dialog.handle);
}

INT_PTR RunDialog(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC procedure, LPARAM initParam)
{
    const HRSRC resource = FindResourceW(module, name, RT_DIALOG);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    const std::optional<DialogTemplate> parsed = ParseDialogTemplate(bytes, SizeofResource(module, resource));
    if (!parsed || procedure == nullptr)
        return -1;
    const std::function<void(HWND)> driver = DialogDriver();
    Backend* backend = driver ? nullptr : GetBackend();
    if (!driver && backend == nullptr)
        return -1; // no display to show it on: as for a dialog that cannot be created

    std::shared_ptr<Window> dialog = BuildDialog(module, *parsed, owner, procedure);
    Register(dialog);
    for (auto& c : dialog->children)
        Register(c);
    Events events(*dialog);
    // The shown window goes first (it may still report while it closes), then the handles.
    struct Cleanup
    {
        Window& dialog;
        ~Cleanup()
        {
            dialog.backendWindow.reset();
            DestroyDialog(dialog);
        }
    } cleanup{*dialog};

    if (backend != nullptr) {
        void* nativeOwner = nullptr;
        if (const auto ownerWindow = FindWindow(owner)) {
            if (ownerWindow->backendWindow)
                nativeOwner = ownerWindow->backendWindow->NativeWindow();
        } else if (backend->IsToolkitWindow(owner)) {
            nativeOwner = owner;
        }
        dialog->backendWindow = backend->CreateDialog(LayoutOf(*dialog, nativeOwner), events);
        if (!dialog->backendWindow)
            return -1;
        const Rect frame = dialog->backendWindow->FrameRect();
        dialog->rect = RECT{frame.left, frame.top, frame.right, frame.bottom};
    }

    HWND firstTab = nullptr;
    for (auto& c : dialog->children)
        if (c->tabStop && firstTab == nullptr)
            firstTab = c->handle;
    if (SendMessageW(dialog->handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), initParam) != 0 &&
        firstTab != nullptr)
        SetFocus(firstTab);
    FlushPaints(*dialog);

    if (!dialog->ended) {
        struct OpenMark
        {
            HWND previous;
            explicit OpenMark(HWND h) : previous(g_OpenDialog.exchange(h)) {}
            ~OpenMark() { g_OpenDialog.store(previous); }
        } open(dialog->handle);
        if (driver)
            driver(dialog->handle);
        else
            dialog->backendWindow->RunModal();
    }
    return dialog->ended ? dialog->result : 0;
}

} // namespace

void SendDrawItem(Window& control, UINT action)
{
    Window* dialog = control.parent;
    if (dialog == nullptr || control.kind != ControlKind::OwnerDrawButton)
        return;
    const HDC dc = CreateSurfaceDC(control.surface);
    if (dc == nullptr)
        return;
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(control.id);
    item.itemAction = action;
    item.itemState = (control.pressed ? ODS_SELECTED : 0u) | (control.focused ? ODS_FOCUS : 0u);
    item.hwndItem = control.handle;
    item.hDC = dc;
    item.rcItem = RECT{0, 0, control.surface.width, control.surface.height};
    SendMessageW(dialog->handle, WM_DRAWITEM, static_cast<WPARAM>(control.id), reinterpret_cast<LPARAM>(&item));
    ReleaseSurfaceDC(dc);
    ++control.paintCount;
    if (dialog->backendWindow)
        dialog->backendWindow->Redraw(IndexOf(control));
}

void FlushPaints(Window& dialog)
{
    for (auto& c : dialog.children) {
        if (c->needsPaint) {
            c->needsPaint = false;
            SendDrawItem(*c, ODA_DRAWENTIRE);
        }
    }
}

void MoveFocus(Window& dialog, Window* to)
{
    Window* from = nullptr;
    for (auto& c : dialog.children)
        if (c->focused)
            from = c.get();
    if (from == to)
        return;
    if (from != nullptr) {
        from->focused = false;
        SendDrawItem(*from, ODA_FOCUS);
    }
    if (to != nullptr) {
        to->focused = true;
        SendDrawItem(*to, ODA_FOCUS);
        if (dialog.backendWindow)
            dialog.backendWindow->Focus(IndexOf(*to));
    }
}

void CancelPress(Window& control)
{
    if (!control.pressed)
        return;
    control.pressed = false;
    SendDrawItem(control, ODA_SELECT);
}

int IndexOf(const Window& control)
{
    if (control.parent == nullptr)
        return -1;
    const auto& kids = control.parent->children;
    for (std::size_t i = 0; i < kids.size(); ++i)
        if (kids[i].get() == &control)
            return static_cast<int>(i);
    return -1;
}

int ScreenWidth()
{
    if (Backend* b = DialogDriver() ? nullptr : GetBackend())
        return b->VirtualScreen().right;
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    return s.screenWidth;
}

int ScreenHeight()
{
    if (Backend* b = DialogDriver() ? nullptr : GetBackend())
        return b->VirtualScreen().bottom;
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    return s.screenHeight;
}

std::function<BOOL(CHOOSECOLORW&)> ColourDriver()
{
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    return s.colourDriver;
}

bool DriverActive() { return static_cast<bool>(DialogDriver()); }

HWND OpenDialog() { return g_OpenDialog.load(); }

} // namespace platform::window

using namespace platform::window;

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC procedure, LPARAM initParam)
{
    try {
        return RunDialog(module, name, owner, procedure, initParam);
    } catch (...) {
        return -1;
    }
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    const auto w = FindWindow(dialog);
    if (!w || !w->isDialog)
        return FALSE;
    w->ended = true;
    w->result = result;
    if (w->backendWindow)
        w->backendWindow->EndModal();
    return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto w = FindWindow(window);
    if (!w || w->procedure == nullptr)
        return 0;
    try {
        return w->procedure(window, message, wParam, lParam);
    } catch (...) {
        return 0; // a dialog procedure's fault stays inside the message
    }
}

void SetDialogDriver(std::function<void(HWND)> driver)
{
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    s.dialogDriver = std::move(driver);
}

void SetColorChooserDriver(std::function<BOOL(CHOOSECOLORW&)> driver)
{
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    s.colourDriver = std::move(driver);
}

void SetVirtualScreenSize(int width, int height)
{
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    s.screenWidth = width;
    s.screenHeight = height;
}

void PressButton(HWND control)
{
    const auto c = FindWindow(control);
    if (!c || c->parent == nullptr || !IsButton(*c))
        return;
    MoveFocus(*c->parent, c.get()); // a click takes the focus
    c->pressed = true;
    SendDrawItem(*c, ODA_SELECT);
    FlushPaints(*c->parent);
}

void ReleaseButton(HWND control)
{
    const auto c = FindWindow(control);
    if (!c || c->parent == nullptr || !c->pressed)
        return;
    CancelPress(*c);
    SendMessageW(c->parent->handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c->id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(control));
    FlushPaints(*c->parent);
}

void PressEscape(HWND dialog)
{
    const auto d = FindWindow(dialog);
    if (!d || !d->isDialog)
        return;
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    FlushPaints(*d);
}

void ClickCloseBox(HWND dialog)
{
    const auto d = FindWindow(dialog);
    if (!d || !d->isDialog)
        return;
    // The default handling of a close turns it into Cancel.
    if (SendMessageW(dialog, WM_CLOSE, 0, 0) == 0)
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    FlushPaints(*d);
}

ControlPixels GetControlPixels(HWND control)
{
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

HWND GetOpenDialog() { return OpenDialog(); }
