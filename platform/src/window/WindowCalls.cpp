// Window queries and changes: owners, rectangles, placement, control texts, focus, repaint.
#include <algorithm>
#include <cstring>

#include "common/Utf16.h"
#include "platform/LastError.h"
#include "platform/Window.h"
#include "user/Desktop.h"
#include "window/WindowTable.h"

using namespace platform::window;

namespace {

// Answers both the width and the height of an icon, so icons are square here.
inline constexpr int kStandardIconSize = 32;

// Searches the dialog's direct children only, and the first match wins where two share an id. Null
// means either an unknown dialog or no such control.
Window* Control(HWND dialog, int id)
{
    const auto d = FindWindow(dialog);
    if (!d)
        return nullptr;
    for (auto& c : d->children)
        if (c->id == id)
            return c.get();
    return nullptr;
}

// maxCount counts the terminator, so at most maxCount - 1 units are copied. "hello" with maxCount
// 4 stores "hel" and a zero, and returns 3. The check for zero or less has to come first: the cast
// to size_t would turn a negative count into a huge one.
int CopyText(const std::u16string& text, LPWSTR out, int maxCount)
{
    if (out == nullptr || maxCount <= 0)
        return 0;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(maxCount - 1));
    std::memcpy(out, text.data(), n * sizeof(WCHAR));
    out[n] = 0;
    return static_cast<int>(n);
}

} // namespace

HWND GetParent(HWND window)
{
    const auto w = FindWindow(window);
    if (!w)
        return nullptr;
    // A control answers its dialog; a top-level window answers the owner it was given, which may
    // be null.
    return w->parent != nullptr ? w->parent->handle : w->owner;
}

BOOL IsWindow(HWND window)
{
    if (window == nullptr)
        return FALSE;
    if (FindWindow(window))
        return TRUE;
    // A handle missing from the table may still belong to the toolkit, so the backend is asked
    // next. Without a backend the answer is FALSE.
    const GlyphoraWindowingBackend* b = GetBackend();
    return b != nullptr && b->is_toolkit_window(window) != 0 ? TRUE : FALSE;
}

BOOL IsIconic(HWND window)
{
    if (const auto w = FindWindow(window))
        return w->minimised ? TRUE : FALSE;
    const GlyphoraWindowingBackend* b = GetBackend();
    GlyphoraRect r{};
    int32_t minimised = 0;
    // TRUE needs both a successful query and a nonzero flag; a failed query counts as not
    // minimised.
    return b != nullptr && b->toolkit_window_rect(window, &r, &minimised) != 0 && minimised != 0 ? TRUE : FALSE;
}

HWND GetDesktopWindow()
{
    Window& d = Desktop();
    // Measured anew on each call, so the stored rectangle keeps up with the screen size.
    d.rect = RECT{0, 0, ScreenWidth(), ScreenHeight()};
    return d.handle;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    if (rect == nullptr)
        return FALSE;
    if (window == Desktop().handle)
        GetDesktopWindow(); // follows the screen
    if (const auto w = FindWindow(window)) {
        if (w->parent != nullptr) {
            // A control: its place inside the client area, on the screen.
            const RECT& p = w->parent->rect;
            // The side border is half of what the frame adds to the client width, and the bottom
            // border is taken to be equally thick; what remains is above the client area. A frame
            // of {100, 100, 420, 350} around a 300 by 200 client has borders of 10, so the client
            // starts at 110, 140, and a control at 5, 5 lands on 115, 145.
            const int left = p.left + (p.right - p.left - w->parent->clientWidth) / 2;
            const int top = p.bottom - (p.right - p.left - w->parent->clientWidth) / 2 - w->parent->clientHeight;
            *rect = RECT{left + w->rect.left, top + w->rect.top, left + w->rect.right, top + w->rect.bottom};
        } else {
            *rect = w->rect;
        }
        return TRUE;
    }
    const GlyphoraWindowingBackend* b = GetBackend();
    GlyphoraRect r{};
    int32_t minimised = 0;
    if (b == nullptr || b->toolkit_window_rect(window, &r, &minimised) == 0)
        return FALSE;
    *rect = RECT{r.left, r.top, r.right, r.bottom};
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    const auto w = FindWindow(window);
    if (!w || rect == nullptr)
        return FALSE;
    // The origin is 0, 0 in each case. Only a dialog keeps a client size apart from its frame; the
    // others answer their whole extent.
    if (w->parent != nullptr)
        *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    else if (w->isDialog)
        *rect = RECT{0, 0, w->clientWidth, w->clientHeight};
    else
        *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    BOOL outside = FALSE;
    // Windows handled there are finished here, with the result left in outside; the rest go on to
    // the table.
    if (platform::desktop::PlaceOutsideWindow(window, insertAfter, x, y, cx, cy, flags, outside))
        return outside;
    const auto w = FindWindow(window);
    if (!w || w.get() == &Desktop()) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        return FALSE;
    }
    RECT r = w->rect;
    if ((flags & SWP_NOMOVE) == 0) {
        // The far edges shift by the same distance as the near ones, so the size is kept. They
        // must be worked out before left and top are overwritten: moving {10, 20, 110, 70} to x 30
        // adds 20 to right, giving 130.
        r.right += x - r.left;
        r.bottom += y - r.top;
        r.left = x;
        r.top = y;
    }
    // Controls and dialogs keep their size: cx and cy are ignored for them and the call still
    // succeeds.
    if ((flags & SWP_NOSIZE) == 0 && w->parent == nullptr && !w->isDialog) {
        r.right = r.left + cx;
        r.bottom = r.top + cy;
    }
    w->rect = r;
    if (w->backendWindow && (flags & SWP_NOMOVE) == 0)
        w->backendWindow->Move(r.left, r.top);
    return TRUE;
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return kStandardIconSize;
    case SM_CXVIRTUALSCREEN:
        return ScreenWidth();
    case SM_CYVIRTUALSCREEN:
        return ScreenHeight();
    default:
        return 0;
    }
}

HWND GetDlgItem(HWND dialog, int id)
{
    Window* c = Control(dialog, id);
    return c ? c->handle : nullptr;
}

int GetDlgCtrlID(HWND control)
{
    const auto c = FindWindow(control);
    return c && c->parent != nullptr ? c->id : 0;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount)
{
    Window* c = Control(dialog, id);
    if (c == nullptr) {
        // An unknown control leaves an empty string, so the caller's buffer is terminated whenever
        // it has room.
        if (text != nullptr && maxCount > 0)
            text[0] = 0;
        return 0;
    }
    return static_cast<UINT>(CopyText(c->text, text, maxCount));
}

int GetWindowTextW(HWND window, LPWSTR text, int maxCount)
{
    const auto w = FindWindow(window);
    if (!w) {
        if (text != nullptr && maxCount > 0)
            text[0] = 0;
        return 0;
    }
    return CopyText(w->text, text, maxCount);
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    Window* c = Control(dialog, id);
    if (c == nullptr)
        return FALSE;
    // Exceptions, such as a failed allocation, become FALSE instead of leaving the call.
    try {
        c->text = text ? std::u16string(text) : std::u16string();
        if (c->parent->backendWindow)
            c->parent->backendWindow->SetText(IndexOf(*c), platform::Utf16ToUtf8(std::u16string_view(c->text)));
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

// Only marks owner-drawn buttons, either the window itself or its direct children. The rectangle
// and the erase flag are ignored, so a control is marked as a whole.
BOOL InvalidateRect(HWND window, const RECT*, BOOL)
{
    const auto w = FindWindow(window);
    if (!w)
        return FALSE;
    // Repainted once the message being handled returns, as a paint after the queue empties.
    if (w->kind == ControlKind::OwnerDrawButton && w->parent != nullptr)
        w->needsPaint = true;
    for (auto& c : w->children)
        if (c->kind == ControlKind::OwnerDrawButton)
            c->needsPaint = true;
    return TRUE;
}

HWND SetFocus(HWND window)
{
    const auto w = FindWindow(window);
    if (!w || w->parent == nullptr)
        return nullptr;
    HWND previous = nullptr;
    // Looked up before MoveFocus runs, so the answer is the control focused until now, or null if
    // none was.
    for (auto& c : w->parent->children)
        if (c->focused)
            previous = c->handle;
    MoveFocus(*w->parent, w.get());
    return previous;
}
