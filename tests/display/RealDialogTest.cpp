// The real dialog on an X display (the test command starts Xvfb): the module is loaded as a host
// loads it, the dialog is shown, and a second thread acts as the user through the XTEST extension:
// it checks the shown controls, keeps screenshots, picks a colour in the chooser and presses OK.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestModule.h"
#include "StoreFolder.h"
#include "platform/Window.h"
#include "platform/WindowControl.h"

// Last: Xlib's macros (None, Bool, ...) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>

namespace {

using namespace std::chrono_literals;

// The template's places in pixels (dialog units at 6 x 13 base units).
constexpr int kClientWidth = 275, kClientHeight = 224;
// Positions are relative to the client area; the test adds the window's place on the screen before
// it clicks or reads a pixel.
constexpr int kSwatchX = 123, kSwatchY = 164;
constexpr int kOkX = 174, kOkY = 189, kOkWidth = 75, kOkHeight = 23;
constexpr unsigned long kStartColor = 0x0000C000; // 0x00BBGGRR: green
// The red byte is the lowest: 0x33 red, 0x66 green and 0x99 blue give 0x00996633, the reverse of
// the typed order.
constexpr unsigned long kPickedColor = 0x00996633; // typed as #336699 (red, green, blue)

// Owners for what Xlib, libpng and the C library hand out, each freed by its own function.
template <auto Free>
struct FreeWith
{
    // Works for any pointer that converts to the parameter of Free, so XFree, which takes a void
    // pointer, serves both text and window lists. The result of Free is dropped.
    template <typename T>
    void operator()(T* p) const
    {
        if (p != nullptr)
            Free(p);
    }
};
// A macro has no address and cannot be a template argument, hence this function around it.
void DestroyImage(XImage* image) { XDestroyImage(image); } // a macro
void CloseFile(std::FILE* file) { std::fclose(file); }
using DisplayConnection = std::unique_ptr<Display, FreeWith<XCloseDisplay>>;
using Image = std::unique_ptr<XImage, FreeWith<DestroyImage>>;
template <typename T>
using XMemory = std::unique_ptr<T, FreeWith<XFree>>;
using File = std::unique_ptr<std::FILE, FreeWith<CloseFile>>;

struct PngWriter
{
    // The initialiser of info reads png, so png has to stay declared first. When either creation
    // fails, info is null, which is the one thing a caller needs to test.
    PngWriter()
        : png(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)),
          info(png != nullptr ? png_create_info_struct(png) : nullptr)
    {
    }
    // Accepts null for either structure, so a half-built writer is cleaned up the same way.
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    png_structp png;
    png_infop info;
};

class Screen
{
public:
    // A null name makes Xlib take the display from the DISPLAY variable. Every method but Open
    // needs a connection, so Open is to be asked first.
    Screen() : m_connection(XOpenDisplay(nullptr)), m_display(m_connection.get()) {}
    bool Open() const { return m_display != nullptr; }

    // A mapped top-level window with this title, searched depth-first from the root.
    Window Find(const std::string& title) { return Find(DefaultRootWindow(m_display), title); }

    // Looks every 50 ms and returns 0 when the time is up, because the window is created on
    // another thread at a moment this one cannot know.
    Window WaitFor(const std::string& title, std::chrono::milliseconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Window w = Find(title))
                return w;
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    // A window that is merely unmapped counts as gone too, since the search passes over windows
    // that are not viewable.
    bool Gone(const std::string& title, std::chrono::milliseconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Find(title) == 0)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The window's client area on the screen.
    void Geometry(Window w, int& x, int& y, int& width, int& height)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(m_display, w, &a);
        Window child;
        // The position in the attributes is relative to the parent window, so the client origin
        // (0, 0) is translated to root coordinates instead.
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        width = a.width;
        height = a.height;
    }

    void Click(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        // The release is delayed by 20 ms so that the press and the release arrive as separate
        // steps. The call returns without waiting for the dialog to react.
        XTestFakeButtonEvent(m_display, 1, False, 20);
        XFlush(m_display);
    }

    void Key(KeySym sym, bool control = false, bool shift = false)
    {
        const KeyCode ctrl = XKeysymToKeycode(m_display, XK_Control_L);
        const KeyCode shiftKey = XKeysymToKeycode(m_display, XK_Shift_L);
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        // The modifiers go down before the key and come up after it, in reverse order. One left
        // pressed would change every later key and click.
        if (control)
            XTestFakeKeyEvent(m_display, ctrl, True, 0);
        if (shift)
            XTestFakeKeyEvent(m_display, shiftKey, True, 0);
        XTestFakeKeyEvent(m_display, code, True, 10);
        XTestFakeKeyEvent(m_display, code, False, 10);
        if (shift)
            XTestFakeKeyEvent(m_display, shiftKey, False, 0);
        if (control)
            XTestFakeKeyEvent(m_display, ctrl, False, 0);
        XFlush(m_display);
        std::this_thread::sleep_for(30ms);
    }

    // With no window manager the keyboard follows the pointer: put both on the window.
    void FocusOn(Window w)
    {
        int x = 0, y = 0, width = 0, height = 0;
        Geometry(w, x, y, width, height);
        // The pointer goes to the middle of the width but just 4 pixels below the top edge. The
        // window must be viewable, or the X server refuses to give it the focus.
        XTestFakeMotionEvent(m_display, -1, x + width / 2, y + 4, 0);
        XSetInputFocus(m_display, w, RevertToPointerRoot, CurrentTime);
        XFlush(m_display);
        std::this_thread::sleep_for(100ms);
    }

    void Type(const std::string& text)
    {
        // A single character is also its keysym name for letters and digits, but not for
        // punctuation, so '#' is named and typed with Shift. Capital letters would arrive without
        // Shift, as small ones.
        for (char c : text) {
            if (c == '#')
                Key(XK_numbersign, false, true);
            else
                Key(XStringToKeysym(std::string(1, c).c_str()));
        }
    }

    // 0x00RRGGBB of a screen pixel.
    unsigned long PixelAt(int x, int y)
    {
        const Image image(XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap));
        // The value for a failed read lies above 0xFFFFFF and so cannot be mistaken for a colour.
        if (image == nullptr)
            return 0xFFFFFFFF;
        return XGetPixel(image.get(), 0, 0) & 0xFFFFFF;
    }

    // The pixel once it shows `expected` (drawing is asynchronous), or its value when time is up.
    unsigned long WaitForPixel(int x, int y, unsigned long expected, std::chrono::milliseconds limit = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Read once before the loop, so the result is a real pixel even with no time allowed, and
        // a failed expectation prints the colour that was found.
        unsigned long p = PixelAt(x, y);
        while (p != expected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            p = PixelAt(x, y);
        }
        return p;
    }

    bool SavePng(const std::string& path, int x, int y, int width, int height)
    {
        // Taken from the root window, so the picture shows what is on the screen in that area,
        // including another window lying on top.
        const Image image(XGetImage(m_display, DefaultRootWindow(m_display), x, y, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height), AllPlanes, ZPixmap));
        if (image == nullptr)
            return false;
        const File f(std::fopen(path.c_str(), "wb"));
        PngWriter writer;
        std::vector<png_byte> row(static_cast<std::size_t>(width) * 3); // before setjmp: nothing to skip
        // The null checks must come before setjmp, which needs the png structure. A later libpng
        // error jumps back here with a non-zero value and ends in false, after which the owners
        // close the file and free the rest.
        if (f == nullptr || writer.info == nullptr || setjmp(png_jmpbuf(writer.png)) != 0)
            return false;
        png_init_io(writer.png, f.get());
        png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(writer.png, writer.info);
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                const unsigned long p = XGetPixel(image.get(), c, r);
                // The pixel is 0x00RRGGBB and the file wants red, green, blue: 0x336699 becomes
                // the bytes 33, 66, 99 in hexadecimal.
                row[static_cast<std::size_t>(c) * 3] = static_cast<png_byte>((p >> 16) & 0xFF);
                row[static_cast<std::size_t>(c) * 3 + 1] = static_cast<png_byte>((p >> 8) & 0xFF);
                row[static_cast<std::size_t>(c) * 3 + 2] = static_cast<png_byte>(p & 0xFF);
            }
            png_write_row(writer.png, row.data());
        }
        png_write_end(writer.png, nullptr);
        return true;
    }

private:
    Window Find(Window at, const std::string& title)
    {
        XWindowAttributes a{};
        // A window is viewable when it and all its ancestors are mapped. One that is not is
        // skipped as a match, but its children are still visited.
        if (XGetWindowAttributes(m_display, at, &a) != 0 && a.map_state == IsViewable) {
            XTextProperty name{};
            if (XGetWMName(m_display, at, &name) != 0 && name.value != nullptr) {
                const XMemory<unsigned char> text(name.value);
                if (title == reinterpret_cast<const char*>(text.get()))
                    return at;
            }
        }
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_display, at, &root, &parent, &children, &count) == 0)
            return 0;
        // Owns the list through the recursion and on every return; it is null when the window has
        // no children.
        const XMemory<Window> owned(children);
        Window found = 0;
        for (unsigned i = 0; i < count && found == 0; ++i)
            found = Find(owned.get()[i], title);
        return found;
    }

    // Declared before the plain pointer, which is initialised from it.
    DisplayConnection m_connection;
    Display* m_display; // m_connection's, for the macros that take it
};

std::string ControlText(HWND dialog, int id)
{
    WCHAR text[128] = {};
    // Text longer than 127 characters is cut. A character outside ASCII turns into '?', so it
    // cannot pass for an expected letter.
    GetDlgItemTextW(dialog, id, text, 128);
    std::string out;
    for (const WCHAR* p = text; *p != 0; ++p)
        out += static_cast<char>(*p < 128 ? *p : '?');
    return out;
}

// Swaps the outer bytes and keeps green in the middle: 0x00996633 becomes 0x336699, while
// 0x0000C000 stays 0x00C000.
unsigned long ScreenColor(unsigned long colorref)
{
    return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

TEST(RealDialog, ShowsTheTemplatePicksAColorAndStoresItOnOk)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through the test command, which starts Xvfb";
    TestModule module; // first: it points the configuration folder at one of its own
    StoreFolder store;
    char color[16];
    std::snprintf(color, sizeof color, "%08lx", kStartColor);
    // Must be written before the options are loaded below, so that the dialog opens with the green
    // swatch. The value is eight hexadecimal digits, here 0000c000.
    store.WriteStore(std::string("Windows Registry Editor Version 5.00\n\n") +
                     "[HKEY_CURRENT_USER\\Software\\Quelbrin Systems\\PlugIns\\Glyphora]\n" +
                     "\"BackgroundColor\"=dword:" + color + "\n");
    ASSERT_TRUE(module.Loaded()) << module.Error();
    IDP_InitParams params{};
    ASSERT_EQ(IDP_OK, module.Init(&params));
    ASSERT_EQ(0, module.ReloadOptions());

    const std::string artefacts = GLYPHORA_ARTEFACT_DIR;
    std::string failure;
    // Started before the dialog is shown, because showing it blocks the main thread until the
    // dialog closes; the wait for the window bridges the gap.
    std::thread user([&] {
        Screen screen;
        auto fail = [&](const std::string& why) {
            // The main thread reads this after the join, so it needs no lock.
            failure = why;
            // Never leave the test hanging on the dialog: Escape closes the chooser, then the dialog.
            for (const char* title : {"Color", "About Glyphora"}) {
                if (Window open = screen.Find(title)) {
                    screen.FocusOn(open);
                    screen.Key(XK_Escape);
                    screen.Gone(title, 2s);
                }
            }
        };
        if (!screen.Open())
            return fail("cannot open the display");
        const Window shown = screen.WaitFor("About Glyphora");
        if (shown == 0)
            return fail("the dialog did not appear");
        std::this_thread::sleep_for(700ms); // let it draw
        HWND dialog = GetOpenDialog();
        int x = 0, y = 0, w = 0, h = 0;
        screen.Geometry(shown, x, y, w, h);
        EXPECT_EQ(w, kClientWidth);
        EXPECT_EQ(h, kClientHeight);
        EXPECT_EQ(ControlText(dialog, 1003), "Version 1.1.1828.0000");
        EXPECT_EQ(ControlText(dialog, IDOK), "OK");
        RECT frame{}, ok{};
        GetWindowRect(dialog, &frame);
        GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
        EXPECT_EQ(ok.right - ok.left, kOkWidth);
        EXPECT_EQ(ok.bottom - ok.top, kOkHeight);
        // Measured from the window's corner but compared with a client position; this holds
        // because the dialog has no frame with no window manager running.
        EXPECT_EQ(ok.left - frame.left, kOkX);
        EXPECT_EQ(ok.top - frame.top, kOkY);
        // Six pixels inside the swatch, clear of its border. Waiting for the colour allows for a
        // dialog that is up but not yet drawn.
        EXPECT_EQ(screen.WaitForPixel(x + kSwatchX + 6, y + kSwatchY + 6, ScreenColor(kStartColor)),
                  ScreenColor(kStartColor));
        // The result is ignored here and below: a screenshot that cannot be saved does not fail
        // the test.
        screen.SavePng(artefacts + "/about-dialog.png", x, y, w, h);

        screen.Click(x + kSwatchX + 6, y + kSwatchY + 6);
        const Window chooser = screen.WaitFor("Color");
        if (chooser == 0)
            return fail("the colour chooser did not appear");
        std::this_thread::sleep_for(1500ms);
        int cx = 0, cy = 0, cw = 0, ch = 0;
        screen.Geometry(chooser, cx, cy, cw, ch);
        screen.SavePng(artefacts + "/colour-chooser.png", cx, cy, cw, ch);
        // The editor's entry has the focus: replace its text and confirm.
        screen.FocusOn(chooser);
        // Control+A selects the old text, so the typed colour replaces it instead of being added
        // to it.
        screen.Key(XK_a, true);
        screen.Type("#336699");
        screen.Key(XK_Return);
        std::this_thread::sleep_for(200ms);
        screen.SavePng(artefacts + "/colour-chooser-typed.png", cx, cy, cw, ch);
        // Enter only applies the text; Select is the lower-right button of the chooser.
        screen.Click(cx + cw - 51, cy + ch - 25);
        if (!screen.Gone("Color"))
            return fail("the colour chooser did not close");
        // The swatch has to show the picked colour while the dialog is still open, before OK
        // stores it.
        EXPECT_EQ(screen.WaitForPixel(x + kSwatchX + 6, y + kSwatchY + 6, ScreenColor(kPickedColor)),
                  ScreenColor(kPickedColor));
        screen.SavePng(artefacts + "/about-dialog-picked.png", x, y, w, h);

        screen.FocusOn(shown);
        // The middle of the button: 174 + 37 = 211 across and 189 + 11 = 200 down from the client
        // corner.
        screen.Click(x + kOkX + kOkWidth / 2, y + kOkY + kOkHeight / 2);
        if (!screen.Gone("About Glyphora"))
            return fail("OK did not close the dialog");
    });
    // Returns once the user thread has closed the dialog, by OK or, after a failure, by Escape.
    EXPECT_EQ(IDP_OK, module.ShowPlugInDialog(nullptr));
    user.join();
    EXPECT_EQ(failure, "");
    // The store keeps the number with blue highest, so #336699 is looked for as 00996633.
    EXPECT_NE(store.ReadStore().find("\"BackgroundColor\"=dword:00996633"), std::string::npos) << store.ReadStore();
}

} // namespace
