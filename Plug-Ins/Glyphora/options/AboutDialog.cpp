/*
 * Runs the modal about-and-options dialog and reads the module's version block. On WM_INITDIALOG
 * the dialog is centred and its version label filled in; after that, clicks and paint requests of
 * the swatch do the work. What they share is the process-wide background colour: PickColor stores
 * a new one, DrawSwatch reads it at each paint, and OK writes it to the options store. The swatch
 * icons have to be loaded beforehand, because painting only fetches their handles.
 */
#include "options/AboutDialog.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "entry/ModuleInstance.h"
#include "options/BackgroundColor.h"
#include "options/DialogIcons.h"
#include "options/OptionsStore.h"
#include "platform/ColorDialog.h"
#include "platform/Gdi.h"
#include "platform/Module.h"
#include "platform/WideText.h"
#include "platform/Window.h"
#include "res/resource.h"

COLORREF g_CustomColors[16] = {};

namespace {

// Four 16-bit numbers need at most 5 digits each, so with three dots and the terminator the text
// takes at most 24 of these 40 characters.
inline constexpr int kVersionTextMax = 40;
inline constexpr int kLabelMax = 80;

// Fills in the label's format: each %s takes the version text, %% is a percent sign; anything
// else is kept as written. Never longer than kLabelMax - 1 units.
WideString FormatLabel(const WideString& format, const WideString& version)
{
    WideString out;
    // One pass from left to right, and inserted text is not scanned again: "%%s" gives a percent
    // sign and then a plain s, and a single % at the end of the format is kept.
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == TEXT('%') && i + 1 < format.size() && format[i + 1] == TEXT('s')) {
            out += version;
            ++i;
        } else if (format[i] == TEXT('%') && i + 1 < format.size() && format[i + 1] == TEXT('%')) {
            out += TEXT('%');
            ++i;
        } else {
            out += format[i];
        }
    }
    if (out.size() > kLabelMax - 1)
        out.resize(kLabelMax - 1);
    return out;
}

// Centres the dialog on its owner (on the desktop when the owner is no window or minimised),
// kept inside the virtual screen counted from 0.
void CentreOnOwner(HWND dialog)
{
    HWND owner = GetParent(dialog);
    if (!IsWindow(owner))
        owner = GetDesktopWindow();
    if (IsIconic(owner))
        owner = GetDesktopWindow();
    RECT p{}, d{};
    GetWindowRect(owner, &p);
    GetWindowRect(dialog, &d);
    const int w = d.right - d.left + 1;
    const int h = d.bottom - d.top + 1;
    int x = (p.left + p.right) / 2 - w / 2;
    int y = (p.top + p.bottom) / 2 - h / 2;
    // The upper limit is applied before the lower one, so a dialog wider than the screen ends at
    // 0. With an owner from 0 to 800 and a dialog from 0 to 300, w is 301 and x is 400 - 150 =
    // 250.
    x = std::min(x, GetSystemMetrics(SM_CXVIRTUALSCREEN) - w);
    if (x < 0)
        x = 0;
    y = std::min(y, GetSystemMetrics(SM_CYVIRTUALSCREEN) - h);
    if (y < 0)
        y = 0;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The label's current text is the format and is overwritten with the result, so the placeholder is
// there only for the first call on a dialog. Without version data the four numbers stay 0 and the
// text is 0.0.0.0000.
void ShowVersion(HWND dialog)
{
    const ModuleVersionInfo info = ReadModuleVersionInfo(GetModuleInstance());
    unsigned major = 0, minor = 0, build = 0, revision = 0;
    if (info.fixed != nullptr) {
        major = HIWORD(info.fixed->dwProductVersionMS);
        minor = LOWORD(info.fixed->dwProductVersionMS);
        build = HIWORD(info.fixed->dwProductVersionLS);
        revision = LOWORD(info.fixed->dwProductVersionLS);
    }
    char version[kVersionTextMax];
    std::snprintf(version, sizeof version, "%d.%d.%d.%.4d", static_cast<int>(major), static_cast<int>(minor),
                  static_cast<int>(build), static_cast<int>(revision));
    const WideString versionText(version, version + std::char_traits<char>::length(version));

    WCHAR format[kLabelMax] = {};
    GetDlgItemTextW(dialog, IDC_VERSION, format, kLabelMax);
    SetDlgItemTextW(dialog, IDC_VERSION, FormatLabel(format, versionText).c_str());
}

void PickColor(HWND dialog)
{
    CHOOSECOLORW choose{};
    choose.lStructSize = sizeof choose;
    choose.hwndOwner = dialog;
    choose.rgbResult = LoadBackgroundColor();
    choose.lpCustColors = g_CustomColors;
    choose.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (!ChooseColorW(&choose))
        return;
    // In effect at once, for decoding too; only OK stores it.
    StoreBackgroundColor(choose.rgbResult);
    // The repaint makes the new colour visible; no erase is asked for because DrawSwatch fills the
    // whole rectangle itself.
    InvalidateRect(GetDlgItem(dialog, IDC_SWATCH), nullptr, FALSE);
}

void DrawSwatch(const DRAWITEMSTRUCT& item)
{
    if (HBRUSH brush = CreateSolidBrush(LoadBackgroundColor())) {
        FillRect(item.hDC, &item.rcItem, brush);
        DeleteObject(brush);
    }
    DrawIcon(item.hDC, item.rcItem.left, item.rcItem.top, GetSwatchIconRaised());
    if ((item.itemState & ODS_SELECTED) != 0)
        DrawIcon(item.hDC, item.rcItem.left, item.rcItem.top, GetSwatchIconPressed());
    // Inverted on each focus change and not on a full redraw, so two changes cancel out.
    if ((item.itemAction & ODA_FOCUS) != 0)
        DrawFocusRect(item.hDC, &item.rcItem);
}

} // namespace

// Each early return leaves fixed null and a status naming the step that failed, so a caller can
// test fixed alone, as ShowVersion does. On success fixed points into buffer and is valid only
// while the returned record, or one it is moved to, keeps that block.
ModuleVersionInfo ReadModuleVersionInfo(HINSTANCE module)
{
    ModuleVersionInfo info;
    WCHAR fileName[MAX_PATH] = {};
    if (GetModuleFileNameW(module, fileName, MAX_PATH) == 0) {
        info.status = kVersionNoFileName;
        return info;
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(fileName, &handle);
    if (size == 0) {
        info.status = kVersionNoResource;
        return info;
    }
    info.buffer = std::make_unique<BYTE[]>(size);
    if (!GetFileVersionInfoW(fileName, handle, size, info.buffer.get())) {
        info.status = kVersionReadFailed;
        return info;
    }
    void* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.buffer.get(), TEXT("\\"), &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        info.status = kVersionNoFixedPart;
        return info;
    }
    info.fixed = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    return info;
}

INT_PTR AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        CentreOnOwner(dialog);
        ShowVersion(dialog);
        return 0; // the focus is left where it is
    case WM_COMMAND:
        // The high word is the notification code, and 0 is a button click; other notifications
        // from the same controls are ignored.
        if (HIWORD(wParam) != 0)
            return 0;
        switch (LOWORD(wParam)) {
        case IDOK:
            WriteOptions(); // a failed write still closes, silently
            EndDialog(dialog, IDOK);
            return 1;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL); // the colour picked stays in effect
            return 1;
        case IDC_SWATCH:
            PickColor(dialog);
            return 0;
        default:
            return 0;
        }
    case WM_DRAWITEM:
        if (wParam != IDC_SWATCH || lParam == 0)
            return 0;
        DrawSwatch(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return 0;
    default:
        return 0;
    }
}

std::int32_t RunAboutDialog(HINSTANCE module, HWND owner)
{
    DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_ABOUT), owner, AboutDialogProc, 0);
    return 0;
}
