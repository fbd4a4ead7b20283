// The one door to the desktop's windowing system. Everything crossing it is plain data (texts,
// pixel rectangles, premultiplied BGRA pixels) and a few callbacks, so nothing outside
// platform/src/window/ and the backend library knows which toolkit shows the windows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::window {

struct Rect
{
    int left = 0, top = 0, right = 0, bottom = 0;
};

enum class ControlKind : std::uint32_t
{
    PushButton,
    DefaultPushButton,
    OwnerDrawButton,
    GroupBox,
    TextLeft,
    TextCentre,
    TextRight,
    Icon,
};

struct Pixels
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb; // premultiplied 0xAARRGGBB, top row first
};

struct ControlLayout
{
    int id = 0;
    ControlKind kind = ControlKind::TextLeft;
    std::string text; // UTF-8
    Rect rect;        // client pixels of the dialog
    Pixels icon;      // for ControlKind::Icon
};

struct DialogLayout
{
    std::string caption; // UTF-8
    int clientWidth = 0;
    int clientHeight = 0;
    void* owner = nullptr; // a toolkit window of the host, or null
    std::vector<ControlLayout> controls;
};

// What the user does to a shown dialog; called on the thread running the modal loop.
class DialogEvents
{
public:
    virtual ~DialogEvents() = default;
    virtual void Pressed(int controlIndex) = 0;  // mouse button down on a button
    virtual void Released(int controlIndex, bool inside) = 0;
    virtual void Activated(int controlIndex) = 0; // keyboard (space, Enter on the default)
    virtual void FocusChanged(int controlIndex) = 0; // -1: none
    virtual void Escape() = 0;
    virtual void CloseBox() = 0;
    virtual Pixels Paint(int controlIndex) = 0; // current pixels of an owner-drawn control
};

class DialogWindow
{
public:
    virtual ~DialogWindow() = default;
    virtual void Move(int x, int y) = 0;          // frame's upper-left, screen pixels
    virtual Rect FrameRect() = 0;                 // frame included, screen pixels
    virtual void SetText(int controlIndex, const std::string& text) = 0;
    virtual void Redraw(int controlIndex) = 0;
    virtual void Focus(int controlIndex) = 0;
    virtual void RunModal() = 0; // shows the window and returns after EndModal
    virtual void EndModal() = 0;
    virtual void* NativeWindow() = 0; // the toolkit's window, as an owner for windows over it
};

struct ColourChoice
{
    bool chosen = false;
    std::uint32_t colour = 0; // 0x00BBGGRR
    std::uint32_t custom[16] = {};
};

class Backend
{
public:
    virtual ~Backend() = default;
    virtual bool HasDisplay() = 0;
    virtual Rect VirtualScreen() = 0;
    // Whether `window` is a live top-level toolkit window of this process (never dereferenced
    // otherwise), its frame and whether it is minimised.
    virtual bool IsToolkitWindow(void* window) = 0;
    virtual bool ToolkitWindowRect(void* window, Rect& rect, bool& minimised) = 0;
    virtual std::unique_ptr<DialogWindow> CreateDialog(const DialogLayout& layout, DialogEvents& events) = 0;
    // Modal over owner (a toolkit window or null), or over the dialog window given.
    virtual ColourChoice ChooseColour(DialogWindow* over, void* owner, std::uint32_t initial,
                                      const std::uint32_t (&custom)[16]) = 0;
};

// The backend library's one export: makes the backend (never destroyed).
extern "C" using CreateBackendFunction = Backend* ();
inline constexpr const char* kBackendEntryPoint = "glyphora_window_backend";
inline constexpr const char* kBackendLibrary = "libglyphora-gtk.so";

// The backend, loaded from the platform library's folder on first use; null when it cannot be
// loaded or there is no display (set GLYPHORA_NO_DISPLAY=1 to act as if there were none).
Backend* GetBackend();

} // namespace platform::window
