// Windows and modal dialogs. Every window is an object of ours named by its address; a table of
// the live ones lets the calls refuse handles that are not windows. A dialog is built from its
// template in memory and driven through its dialog procedure; the windowing backend, when there
// is a display, only shows it and reports what the user does. The dialog's thread is the only
// one that touches its windows, so only the table needs a lock.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Utf16.h"
#include "platform/Module.h"
#include "platform/MulDiv.h"
#include "platform/Resources.h"
#include "platform/Window.h"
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

// The screen the windows live on when no backend reports one.
inline constexpr int kDefaultScreenWidth = 1920;
inline constexpr int kDefaultScreenHeight = 1080;

std::atomic<HWND> g_OpenDialog{nullptr};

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

// The backend's reports, on the same paths as every other report of what the user does. The
// context is the dialog's Window.
Window* ControlOf(void* context, int32_t index)
{
    Window& dialog = *static_cast<Window*>(context);
    if (index < 0 || static_cast<std::size_t>(index) >= dialog.children.size())
        return nullptr;
    return dialog.children[static_cast<std::size_t>(index)].get();
}

void ReportPressed(void* context, int32_t index)
{
    if (Window* c = ControlOf(context, index))
        PressButton(c->handle);
}

void ReportReleased(void* context, int32_t index, int32_t inside)
{
    Window* c = ControlOf(context, index);
    if (c == nullptr)
        return;
    if (inside != 0)
        ReleaseButton(c->handle);
    else
        CancelPress(*c);
}

void ReportActivated(void* context, int32_t index)
{
    Window& dialog = *static_cast<Window*>(context);
    if (Window* c = ControlOf(context, index)) {
        SendMessageW(dialog.handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c->id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(c->handle));
        FlushPaints(dialog);
    }
}

void ReportFocusChanged(void* context, int32_t index)
{
    Window& dialog = *static_cast<Window*>(context);
    MoveFocus(dialog, ControlOf(context, index));
    FlushPaints(dialog);
}

void ReportEscape(void* context) { PressEscape(static_cast<Window*>(context)->handle); }

void ReportCloseBox(void* context) { ClickCloseBox(static_cast<Window*>(context)->handle); }

GlyphoraPixels ReportPaint(void* context, int32_t index)
{
    GlyphoraPixels p{0, 0, nullptr};
    if (Window* c = ControlOf(context, index)) {
        FlushPaints(*static_cast<Window*>(context));
        p = GlyphoraPixels{c->surface.width, c->surface.height, c->surface.argb.data()};
    }
    return p;
}

GlyphoraDialogEvents EventsFor(Window& dialog)
{
    return GlyphoraDialogEvents{sizeof(GlyphoraDialogEvents), &dialog, ReportPressed, ReportReleased,
                                ReportActivated, ReportFocusChanged, ReportEscape, ReportCloseBox, ReportPaint};
}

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

// A dialog's layout for the backend, with the texts it points to.
struct Layout
{
    std::string caption;
    std::vector<std::string> texts;
    std::vector<GlyphoraControlLayout> controls;
    GlyphoraDialogLayout layout{};
};

std::unique_ptr<Layout> LayoutOf(const Window& dialog, void* nativeOwner)
{
    auto l = std::make_unique<Layout>();
    l->caption = Utf16ToUtf8(std::u16string_view(dialog.text));
    l->texts.reserve(dialog.children.size());
    for (const auto& c : dialog.children) {
        l->texts.push_back(Utf16ToUtf8(std::u16string_view(c->text)));
        GlyphoraControlLayout cs{};
        cs.id = c->id;
        cs.kind = static_cast<std::uint32_t>(c->kind);
        cs.text = l->texts.back().c_str();
        cs.rect = GlyphoraRect{c->rect.left, c->rect.top, c->rect.right, c->rect.bottom};
        if (const IconImage* image = FindIcon(c->icon))
            cs.icon = GlyphoraPixels{image->width, image->height, image->pixels.data()};
        l->controls.push_back(cs);
    }
    l->layout.size = sizeof(GlyphoraDialogLayout);
    l->layout.caption = l->caption.c_str();
    l->layout.x = dialog.rect.left;
    l->layout.y = dialog.rect.top;
    l->layout.client_width = dialog.clientWidth;
    l->layout.client_height = dialog.clientHeight;
    l->layout.owner = nativeOwner;
    l->layout.controls = l->controls.data();
    l->layout.control_count = static_cast<std::uint32_t>(l->controls.size());
    return l;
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

std::optional<DialogTemplate> LoadTemplate(HINSTANCE module, LPCWSTR name)
{
    const HRSRC resource = FindResourceW(module, name, RT_DIALOG);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    return ParseDialogTemplate(bytes, SizeofResource(module, resource));
}

// The toolkit window a dialog over owner goes over: the owner's own when it is one of our
// dialogs, the owner itself when it is a toolkit window of the host, else none.
void* NativeOwner(const GlyphoraWindowingBackend& backend, HWND owner)
{
    if (const auto ownerWindow = FindWindow(owner))
        return ownerWindow->backendWindow ? ownerWindow->backendWindow->NativeWindow() : nullptr;
    return backend.is_toolkit_window(owner) != 0 ? owner : nullptr;
}

// Has the backend make the dialog's window; its frame is where the dialog is. False when it cannot.
bool ShowOn(const GlyphoraWindowingBackend& backend, Window& dialog, const GlyphoraDialogEvents& events)
{
    const std::unique_ptr<Layout> layout = LayoutOf(dialog, NativeOwner(backend, dialog.owner));
    dialog.backendWindow = ShownDialog::Create(backend, layout->layout, events);
    if (!dialog.backendWindow)
        return false;
    const GlyphoraRect frame = dialog.backendWindow->FrameRect();
    dialog.rect = RECT{frame.left, frame.top, frame.right, frame.bottom};
    return true;
}

// WM_INITDIALOG, with the first tab stop as the focus the procedure may accept.
void Initialise(Window& dialog, LPARAM initParam)
{
    HWND firstTab = nullptr;
    for (auto& c : dialog.children)
        if (c->tabStop && firstTab == nullptr)
            firstTab = c->handle;
    if (SendMessageW(dialog.handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), initParam) != 0 &&
        firstTab != nullptr)
        SetFocus(firstTab);
    FlushPaints(dialog);
}

void RunModal(Window& dialog)
{
    if (dialog.ended)
        return;
    struct OpenMark
    {
        HWND previous;
        explicit OpenMark(HWND h) : previous(g_OpenDialog.exchange(h)) {}
        ~OpenMark() { g_OpenDialog.store(previous); }
    } open(dialog.handle);
    dialog.backendWindow->RunModal();
}

INT_PTR RunDialog(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC procedure, LPARAM initParam)
{
    const std::optional<DialogTemplate> parsed = LoadTemplate(module, name);
    if (!parsed || procedure == nullptr)
        return -1;
    const GlyphoraWindowingBackend* backend = GetBackend();
    if (backend == nullptr)
        return -1; // no display to show it on: as for a dialog that cannot be created

    std::shared_ptr<Window> dialog = BuildDialog(module, *parsed, owner, procedure);
    Register(dialog);
    for (auto& c : dialog->children)
        Register(c);
    const GlyphoraDialogEvents events = EventsFor(*dialog);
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

    if (!ShowOn(*backend, *dialog, events))
        return -1;
    Initialise(*dialog, initParam);
    RunModal(*dialog);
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
    const GlyphoraWindowingBackend* b = GetBackend();
    return b != nullptr ? b->virtual_screen().right : kDefaultScreenWidth;
}

int ScreenHeight()
{
    const GlyphoraWindowingBackend* b = GetBackend();
    return b != nullptr ? b->virtual_screen().bottom : kDefaultScreenHeight;
}

HWND OpenDialog() { return g_OpenDialog.load(); }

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
