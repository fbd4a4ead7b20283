// The test library's windowing backend while a dialog driver is set: no toolkit and no display.
// A dialog stays where its template puts it, and its modal loop is the driver, run once.
#include <algorithm>
#include <iterator>
#include <mutex>

#include "window/Backend.h"
#include "window/WindowTable.h"
#include "Headless.h"

namespace platform::testing {
namespace {

struct Settings
{
    std::mutex mutex;
    std::function<void(HWND)> dialogDriver;
    std::function<BOOL(CHOOSECOLORW&)> colorDriver;
    int screenWidth = 1920;
    int screenHeight = 1080;
};

Settings& TheSettings()
{
    static Settings* const settings = new Settings; // never destroyed: late calls at exit still find it
    return *settings;
}

// The frame a modal dialog gets round its client area here, as on Windows at 96 dots per inch.
constexpr int kFrameBorder = 3;
constexpr int kCaptionHeight = 19;

struct HeadlessDialog
{
    GlyphoraRect frame;
};

HeadlessDialog* Of(GlyphoraDialog* dialog) { return reinterpret_cast<HeadlessDialog*>(dialog); }

int32_t HasDisplay() { return 1; }

GlyphoraRect VirtualScreen()
{
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    return GlyphoraRect{0, 0, s.screenWidth, s.screenHeight};
}

int32_t IsToolkitWindow(void*) { return 0; }

int32_t ToolkitWindowRect(void*, GlyphoraRect*, int32_t*) { return 0; }

GlyphoraDialog* CreateDialog(const GlyphoraDialogLayout* layout, const GlyphoraDialogEvents*)
{
    auto* dialog = new HeadlessDialog{{layout->x, layout->y, layout->x + layout->client_width + 2 * kFrameBorder,
                                       layout->y + layout->client_height + kCaptionHeight + 2 * kFrameBorder}};
    return reinterpret_cast<GlyphoraDialog*>(dialog);
}

void DestroyDialog(GlyphoraDialog* dialog) { delete Of(dialog); }

void MoveDialog(GlyphoraDialog* dialog, int32_t x, int32_t y)
{
    GlyphoraRect& r = Of(dialog)->frame;
    r = GlyphoraRect{x, y, x + r.right - r.left, y + r.bottom - r.top};
}

GlyphoraRect DialogFrame(GlyphoraDialog* dialog) { return Of(dialog)->frame; }

void Ignore(GlyphoraDialog*, int32_t) {}

void IgnoreText(GlyphoraDialog*, int32_t, const char*) {}

// The driver stands for the user of the dialog now open; it ends the dialog or lets it end with 0.
void RunModal(GlyphoraDialog*)
{
    if (const std::function<void(HWND)> driver = DialogDriver())
        driver(window::OpenDialog());
}

void EndModal(GlyphoraDialog*) {}

void* NativeWindow(GlyphoraDialog*) { return nullptr; }

// Nothing can be chosen without a chooser driver.
void ChooseColor(const GlyphoraColorRequest* request, GlyphoraColorChoice* choice)
{
    choice->chosen = 0;
    std::copy(std::begin(request->custom), std::end(request->custom), std::begin(choice->custom));
}

constexpr GlyphoraWindowingBackend kHeadless = {
    sizeof(GlyphoraWindowingBackend),
    GLYPHORA_WINDOWING_VERSION,
    HasDisplay,
    VirtualScreen,
    IsToolkitWindow,
    ToolkitWindowRect,
    CreateDialog,
    DestroyDialog,
    MoveDialog,
    DialogFrame,
    IgnoreText,
    Ignore,
    Ignore,
    RunModal,
    EndModal,
    NativeWindow,
    ChooseColor,
};

} // namespace

std::function<void(HWND)> DialogDriver()
{
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    return s.dialogDriver;
}

std::function<BOOL(CHOOSECOLORW&)> ColorDriver()
{
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    return s.colorDriver;
}

void SetDrivers(std::function<void(HWND)>* dialog, std::function<BOOL(CHOOSECOLORW&)>* color)
{
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    if (dialog != nullptr)
        s.dialogDriver = std::move(*dialog);
    if (color != nullptr)
        s.colorDriver = std::move(*color);
}

void SetScreen(int width, int height)
{
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    s.screenWidth = width;
    s.screenHeight = height;
}

const GlyphoraWindowingBackend& HeadlessBackend() { return kHeadless; }

} // namespace platform::testing

namespace platform::window {

// The seam: headless while a driver stands for the user, else the desktop's toolkit.
const GlyphoraWindowingBackend* GetBackend()
{
    return testing::DialogDriver() ? &testing::HeadlessBackend() : DesktopBackend();
}

BOOL AnswerColorChooser(CHOOSECOLORW& choose)
{
    if (const std::function<BOOL(CHOOSECOLORW&)> driver = testing::ColorDriver())
        return driver(choose);
    return ChooseWithBackend(choose);
}

} // namespace platform::window
