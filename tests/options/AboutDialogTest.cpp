// The about-and-options dialog driven through the window stand-in's message path, with no
// display: placement on its owner, the version label, OK, Cancel and the colour pick, the swatch's
// painting.
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "StoreFolder.h"
#include "entry/ModuleInstance.h"
#include "options/AboutDialog.h"
#include "options/BackgroundColor.h"
#include "options/DialogIcons.h"
#include "options/OptionsStore.h"
#include "platform/Module.h"
#include "platform/Version.h"
#include "platform/Window.h"
#include "platform/WindowControl.h"
#include "res/resource.h"

extern "C" const BYTE glyphora_resources_begin[];
extern "C" const BYTE glyphora_resources_end[];

namespace {

// Never a real window from these tests, even when run by hand on a desktop.
const bool kNoDisplay = ::setenv("GLYPHORA_NO_DISPLAY", "1", 1) == 0;

// The test program carries the module's resources, in memory and in its file's resource section.
HINSTANCE Attach(const void* address)
{
    return LdrAttachModule(address, glyphora_resources_begin,
                           static_cast<SIZE_T>(glyphora_resources_end - glyphora_resources_begin));
}

HINSTANCE ThisProgram()
{
    static const HINSTANCE instance = Attach(reinterpret_cast<const void*>(&ThisProgram));
    return instance;
}

// Another file (the C library's) with the same resources in memory but no version block in it.
HINSTANCE NoVersionFile()
{
    static const HINSTANCE instance = Attach(reinterpret_cast<const void*>(&::getpid));
    return instance;
}

// Client 183 x 138 dialog units at 6 x 13 base units, in a 3-pixel frame with a 19-pixel caption.
constexpr LONG kDialogWidth = 275 + 6;
constexpr LONG kDialogHeight = 224 + 6 + 19;

constexpr COLORREF kStored = 0x000000FF;
constexpr COLORREF kPicked = 0x00336699;

std::uint32_t Argb(COLORREF c)
{
    return 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
           (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

std::u16string ItemText(HWND dialog, int id)
{
    WCHAR text[128] = {};
    GetDlgItemTextW(dialog, id, text, 128);
    return text;
}

std::uint32_t Pixel(HWND control, int x, int y)
{
    const ControlPixels p = GetControlPixels(control);
    return p.pixels.at(static_cast<std::size_t>(y * p.width + x));
}

class AboutDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetModuleInstance(ThisProgram());
        LoadDialogIcons(ThisProgram());
        SetVirtualScreenSize(1920, 1080);
        StoreBackgroundColor(kStored);
        WriteOptions();
        for (COLORREF& c : g_CustomColors)
            c = 0;
    }
    void TearDown() override
    {
        SetDialogDriver({});
        SetColorChooserDriver({});
        SetModuleInstance(ThisProgram());
    }

    // Runs the dialog over owner with the driver acting as the user; the dialog's result.
    INT_PTR Run(HWND owner, std::function<void(HWND)> driver)
    {
        SetDialogDriver(std::move(driver));
        return DialogBoxParamW(GetModuleInstance(), MAKEINTRESOURCEW(IDD_ABOUT), owner, AboutDialogProc, 0);
    }

    // The chooser answers with `color` (or is cancelled) and records what it was handed.
    void ChooserAnswers(bool confirm, COLORREF color)
    {
        SetColorChooserDriver([this, confirm, color](CHOOSECOLORW& choose) {
            m_chooser.push_back(choose);
            if (!confirm)
                return FALSE;
            choose.rgbResult = color;
            return TRUE;
        });
    }

    static void Click(HWND control)
    {
        PressButton(control);
        ReleaseButton(control);
    }

    StoreFolder m_store;
    std::vector<CHOOSECOLORW> m_chooser;
};

struct Placement
{
    const char* what;
    RECT owner;    // all zero: a handle that is no window
    bool minimised;
    LONG x, y;     // expected upper-left corner
    friend void PrintTo(const Placement& p, std::ostream* out) { *out << p.what; }
};

class AboutDialogPlacement : public AboutDialogTest, public ::testing::WithParamInterface<Placement>
{
};

TEST_P(AboutDialogPlacement, CentresOnTheOwnerInsideTheVirtualScreen)
{
    const Placement& c = GetParam();
    const bool real = c.owner.right != 0 || c.owner.bottom != 0;
    HWND owner = real ? CreateTestWindow(c.owner, c.minimised) : reinterpret_cast<HWND>(0x1234);
    RECT placed{};
    const INT_PTR result = Run(owner, [&](HWND dialog) {
        GetWindowRect(dialog, &placed);
        PressEscape(dialog);
    });
    if (real)
        DestroyTestWindow(owner);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(placed.left, c.x);
    EXPECT_EQ(placed.top, c.y);
    EXPECT_EQ(placed.right - placed.left, kDialogWidth);
    EXPECT_EQ(placed.bottom - placed.top, kDialogHeight);
}

// The centring takes one more than the rectangle's extent: w = 282, h = 250.
INSTANTIATE_TEST_SUITE_P(
    Owners, AboutDialogPlacement,
    ::testing::Values(Placement{"OnOwner", {101, 100, 700, 500}, false, 400 - 141, 300 - 125},
                      Placement{"NotAWindow", {0, 0, 0, 0}, false, 960 - 141, 540 - 125},
                      Placement{"MinimisedOwner", {101, 100, 700, 500}, true, 960 - 141, 540 - 125},
                      Placement{"OffRightAndBottom", {1700, 900, 2300, 1300}, false, 1920 - 282, 1080 - 250},
                      Placement{"LeftOfAndAboveZero", {-600, -500, 100, 0}, false, 0, 0}),
    [](const ::testing::TestParamInfo<Placement>& p) { return std::string(p.param.what); });

TEST_F(AboutDialogTest, ShowsTheTemplateAndTheProductVersion)
{
    std::u16string version, caption, swatch;
    const INT_PTR result = Run(nullptr, [&](HWND dialog) {
        version = ItemText(dialog, IDC_VERSION);
        swatch = ItemText(dialog, IDC_SWATCH);
        WCHAR text[64] = {};
        GetWindowTextW(dialog, text, 64);
        caption = text;
        EXPECT_EQ(ItemText(dialog, IDOK), u"OK");
        RECT ok{};
        GetClientRect(GetDlgItem(dialog, IDOK), &ok);
        EXPECT_EQ(ok.right, 75);  // 50 x 14 dialog units
        EXPECT_EQ(ok.bottom, 23);
        PressEscape(dialog);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(caption, u"About Glyphora");
    EXPECT_EQ(version, u"Version 1.1.1828.0000"); // the project's version, 1.1.1828.0
    EXPECT_EQ(swatch, u"");
}

TEST_F(AboutDialogTest, AFileWithoutVersionBlockShowsZeros)
{
    SetModuleInstance(NoVersionFile());
    std::u16string version;
    Run(nullptr, [&](HWND dialog) {
        version = ItemText(dialog, IDC_VERSION);
        EndDialog(dialog, 7);
    });
    EXPECT_EQ(version, u"Version 0.0.0.0000");
}

TEST_F(AboutDialogTest, ReadModuleVersionInfoReportsEachFailure)
{
    const ModuleVersionInfo good = ReadModuleVersionInfo(ThisProgram());
    EXPECT_EQ(good.status, kVersionOk);
    ASSERT_NE(good.fixed, nullptr);
    EXPECT_EQ(good.fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(good.fixed->dwProductVersionLS, 1828u << 16);

    const ModuleVersionInfo none = ReadModuleVersionInfo(NoVersionFile());
    EXPECT_EQ(none.status, kVersionNoResource);
    EXPECT_EQ(none.fixed, nullptr);
    EXPECT_EQ(none.buffer, nullptr);

    int notAModule = 0;
    EXPECT_EQ(ReadModuleVersionInfo(reinterpret_cast<HINSTANCE>(&notAModule)).status, kVersionNoFileName);
}

TEST_F(AboutDialogTest, WithNoDisplayTheDialogCannotBeCreated)
{
    // GLYPHORA_NO_DISPLAY=1 is set: with no driver nothing can show the dialog.
    ASSERT_TRUE(kNoDisplay);
    static int calls = 0;
    calls = 0;
    const DLGPROC counting = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR {
        ++calls;
        return 0;
    };
    EXPECT_EQ(DialogBoxParamW(ThisProgram(), MAKEINTRESOURCEW(IDD_ABOUT), nullptr, counting, 0), -1);
    EXPECT_EQ(RunAboutDialog(ThisProgram(), nullptr), 0);
    // A missing template fails the same way, driver or not.
    SetDialogDriver([](HWND dialog) { EndDialog(dialog, 5); });
    EXPECT_EQ(DialogBoxParamW(ThisProgram(), MAKEINTRESOURCEW(999), nullptr, counting, 0), -1);
    EXPECT_EQ(calls, 0);
}

TEST_F(AboutDialogTest, VersionTextsAreFoundByPath)
{
    const ModuleVersionInfo info = ReadModuleVersionInfo(ThisProgram());
    ASSERT_NE(info.buffer, nullptr);
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.buffer.get(), u"\\StringFileInfo\\040904B0\\ProductVersion", &value, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"1.1.1828.0");
    EXPECT_FALSE(VerQueryValueW(info.buffer.get(), u"\\StringFileInfo\\040904b0\\NoSuchValue", &value, &length));
    EXPECT_FALSE(VerQueryValueW(info.buffer.get(), u"\\NoSuchBlock", &value, &length));
}

TEST_F(AboutDialogTest, VersionBlocksOfDamagedFilesAreAbsent)
{
    WCHAR self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(ThisProgram(), self, MAX_PATH), 0u);
    std::ifstream in(std::string(self, self + std::char_traits<char16_t>::length(self)), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4096u);
    struct Damage
    {
        const char* what;
        std::string content;
    };
    std::string badOffsets = bytes;
    for (int i = 0x28; i < 0x30; ++i)
        badOffsets[static_cast<std::size_t>(i)] = '\x7F'; // section headers far beyond the end
    const std::vector<Damage> cases = {{"NotElf", "just text\n"},
                                       {"CutShort", bytes.substr(0, 4096)},
                                       {"HeadersBeyondTheEnd", badOffsets}};
    for (const Damage& c : cases) {
        const std::string path = m_store.Root() + "/" + c.what;
        std::ofstream(path, std::ios::binary) << c.content;
        const std::u16string wide(path.begin(), path.end());
        DWORD handle = 1;
        EXPECT_EQ(GetFileVersionInfoSizeW(wide.c_str(), &handle), 0u) << c.what;
        EXPECT_EQ(handle, 0u) << c.what;
    }
}

TEST_F(AboutDialogTest, OkStoresThePickedColorAndClosesWithOne)
{
    ChooserAnswers(true, kPicked);
    const INT_PTR result = Run(nullptr, [](HWND dialog) {
        Click(GetDlgItem(dialog, IDC_SWATCH));
        Click(GetDlgItem(dialog, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    StoreBackgroundColor(0);
    ReadOptions();
    EXPECT_EQ(LoadBackgroundColor(), kPicked);
}

TEST_F(AboutDialogTest, OkWithAnUnwritableStoreStillClosesWithOne)
{
    // A file where the folder must be: not even root can write there.
    std::ofstream(m_store.Root() + "/file") << "x";
    ::setenv("XDG_CONFIG_HOME", (m_store.Root() + "/file/config").c_str(), 1);
    ChooserAnswers(true, kPicked);
    const INT_PTR result = Run(nullptr, [](HWND dialog) {
        Click(GetDlgItem(dialog, IDC_SWATCH));
        Click(GetDlgItem(dialog, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(LoadBackgroundColor(), kPicked);
}

class AboutDialogCancel : public AboutDialogTest, public ::testing::WithParamInterface<void (*)(HWND)>
{
};

TEST_P(AboutDialogCancel, KeepsThePickedColorInUseButNotStored)
{
    ChooserAnswers(true, kPicked);
    std::uint32_t swatchAfterPick = 0;
    const INT_PTR result = Run(nullptr, [&](HWND dialog) {
        HWND swatch = GetDlgItem(dialog, IDC_SWATCH);
        EXPECT_EQ(Pixel(swatch, 6, 6), Argb(kStored));
        Click(swatch);
        swatchAfterPick = Pixel(swatch, 6, 6); // repainted at once, before any OK
        GetParam()(dialog);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(swatchAfterPick, Argb(kPicked));
    EXPECT_EQ(LoadBackgroundColor(), kPicked);
    ReadOptions();
    EXPECT_EQ(LoadBackgroundColor(), kStored);
}

INSTANTIATE_TEST_SUITE_P(Ways, AboutDialogCancel, ::testing::Values(&PressEscape, &ClickCloseBox));

TEST_F(AboutDialogTest, TheChooserStartsFromTheColorAndKeepsCustomColors)
{
    SetColorChooserDriver([this](CHOOSECOLORW& choose) {
        m_chooser.push_back(choose);
        choose.lpCustColors[3] = 0x00445566 + static_cast<COLORREF>(m_chooser.size());
        return FALSE;
    });
    HWND shown = nullptr;
    int paintsBefore = 0, paintsAfter = 0;
    for (int run = 0; run < 2; ++run) {
        Run(nullptr, [&](HWND dialog) {
            shown = dialog;
            HWND swatch = GetDlgItem(dialog, IDC_SWATCH);
            PressButton(swatch);
            paintsBefore = GetControlPaintCount(swatch);
            ReleaseButton(swatch);
            paintsAfter = GetControlPaintCount(swatch);
            PressEscape(dialog);
        });
    }
    ASSERT_EQ(m_chooser.size(), 2u);
    const CHOOSECOLORW& c = m_chooser[1];
    EXPECT_EQ(c.lStructSize, 72u);
    EXPECT_EQ(c.hwndOwner, shown);
    EXPECT_EQ(c.hInstance, nullptr);
    EXPECT_EQ(c.rgbResult, kStored);
    EXPECT_EQ(c.lpCustColors, g_CustomColors);
    EXPECT_EQ(c.Flags, static_cast<DWORD>(CC_RGBINIT | CC_FULLOPEN));
    EXPECT_EQ(c.lpfnHook, nullptr);
    EXPECT_EQ(c.lpTemplateName, nullptr);
    // The first dialog's change is what the second one's chooser saw, and it stays.
    EXPECT_EQ(g_CustomColors[3], 0x00445566u + 2);
    // A cancelled chooser changes nothing: only the release repaints, no full redraw follows.
    EXPECT_EQ(LoadBackgroundColor(), kStored);
    EXPECT_EQ(paintsAfter, paintsBefore + 1);
}

TEST_F(AboutDialogTest, CommandsWithANotificationCodeAreIgnored)
{
    ChooserAnswers(true, kPicked);
    LRESULT ok = -1, cancel = -1, swatch = -1;
    const INT_PTR result = Run(nullptr, [&](HWND dialog) {
        ok = SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 1), 0);
        cancel = SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 5), 0);
        swatch = SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_SWATCH, 1), 0);
        EXPECT_EQ(SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0), 1);
    });
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(cancel, 0);
    EXPECT_EQ(swatch, 0);
    EXPECT_EQ(result, IDCANCEL); // only the plain Cancel ended it
    EXPECT_TRUE(m_chooser.empty());
    EXPECT_EQ(LoadBackgroundColor(), kStored);
}

TEST_F(AboutDialogTest, ThePressedSwatchShowsTheSunkenFrame)
{
    // Upper-left pixel of the frame: white when raised, black when sunken; inside, the colour.
    ChooserAnswers(false, 0);
    std::uint32_t up = 0, down = 0, inside = 0, released = 0;
    Run(nullptr, [&](HWND dialog) {
        HWND swatch = GetDlgItem(dialog, IDC_SWATCH);
        up = Pixel(swatch, 0, 0);
        PressButton(swatch);
        down = Pixel(swatch, 0, 0);
        inside = Pixel(swatch, 6, 6);
        ReleaseButton(swatch);
        released = Pixel(swatch, 0, 0);
        PressEscape(dialog);
    });
    EXPECT_EQ(up, 0xFFFFFFFFu);
    EXPECT_EQ(down, 0xFF000000u);
    EXPECT_EQ(inside, Argb(kStored));
    EXPECT_EQ(released, 0xFFFFFFFFu);
}

TEST_F(AboutDialogTest, TheFocusRectangleFollowsFocusChangesOnly)
{
    std::vector<std::uint32_t> initial, focused, unfocused, redrawn;
    ChooserAnswers(true, kStored);
    Run(nullptr, [&](HWND dialog) {
        HWND swatch = GetDlgItem(dialog, IDC_SWATCH);
        initial = GetControlPixels(swatch).pixels;
        SetFocus(swatch);
        focused = GetControlPixels(swatch).pixels;
        // A full redraw while focused (a pick of the same colour) draws no rectangle.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_SWATCH, 0), 0);
        InvalidateRect(swatch, nullptr, FALSE);
        PressButton(swatch); // the focus stays: no focus change is drawn
        ReleaseButton(swatch);
        redrawn = GetControlPixels(swatch).pixels;
        SetFocus(GetDlgItem(dialog, IDOK));
        SetFocus(swatch);
        SetFocus(GetDlgItem(dialog, IDOK));
        unfocused = GetControlPixels(swatch).pixels;
        PressEscape(dialog);
    });
    ASSERT_EQ(initial.size(), focused.size());
    EXPECT_NE(initial, focused);
    EXPECT_EQ(focused[0], initial[0] ^ 0x00FFFFFFu); // the rectangle's first dot, inverted
    EXPECT_EQ(focused[1], initial[1]);               // and the gap after it
    EXPECT_EQ(redrawn, initial);
    // Drawn over a redraw that had none, the focus changes invert twice more: back to the frame
    // with one inverted rectangle (the last loss of focus undoes the one before).
    EXPECT_EQ(unfocused, focused);
}

} // namespace
