// The platform's side of the windowing backend (platform/backends/Windowing.h): which backend is
// in use, and a dialog it shows, owned. Nothing outside platform/src/window/ and the backend
// knows which toolkit shows the windows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "backends/Windowing.h"
#include "platform/ColorDialog.h"

namespace platform::window {

enum class ControlKind : std::uint32_t
{
    PushButton = GLYPHORA_CONTROL_PUSH_BUTTON,
    DefaultPushButton = GLYPHORA_CONTROL_DEFAULT_PUSH_BUTTON,
    OwnerDrawButton = GLYPHORA_CONTROL_OWNER_DRAW_BUTTON,
    GroupBox = GLYPHORA_CONTROL_GROUP_BOX,
    TextLeft = GLYPHORA_CONTROL_TEXT_LEFT,
    TextCentre = GLYPHORA_CONTROL_TEXT_CENTRE,
    TextRight = GLYPHORA_CONTROL_TEXT_RIGHT,
    Icon = GLYPHORA_CONTROL_ICON,
};

// A dialog the backend made; destroying this destroys it.
class ShownDialog
{
public:
    // Null when the backend cannot make it.
    static std::unique_ptr<ShownDialog> Create(const GlyphoraWindowingBackend& backend,
                                               const GlyphoraDialogLayout& layout, const GlyphoraDialogEvents& events);
    ~ShownDialog() { m_backend.destroy_dialog(m_dialog); }
    ShownDialog(const ShownDialog&) = delete;
    ShownDialog& operator=(const ShownDialog&) = delete;

    void Move(int x, int y) { m_backend.move_dialog(m_dialog, x, y); }
    GlyphoraRect FrameRect() { return m_backend.dialog_frame(m_dialog); }
    void SetText(int control, const std::string& text) { m_backend.set_control_text(m_dialog, control, text.c_str()); }
    void Redraw(int control) { m_backend.redraw_control(m_dialog, control); }
    void Focus(int control) { m_backend.focus_control(m_dialog, control); }
    void RunModal() { m_backend.run_modal(m_dialog); }
    void EndModal() { m_backend.end_modal(m_dialog); }
    void* NativeWindow() { return m_backend.native_window(m_dialog); }
    GlyphoraDialog* Handle() const { return m_dialog; }
    const GlyphoraWindowingBackend& Backend() const { return m_backend; }

private:
    ShownDialog(const GlyphoraWindowingBackend& backend, GlyphoraDialog* dialog) : m_backend(backend), m_dialog(dialog) {}
    const GlyphoraWindowingBackend& m_backend;
    GlyphoraDialog* m_dialog;
};

// Whether a backend's table is one this library can drive.
bool Usable(const GlyphoraWindowingBackend* backend);

// The toolkit's backend, loaded from the platform library's folder on first use; null when it
// cannot be loaded or there is no display (set GLYPHORA_NO_DISPLAY=1 to act as if there were none).
const GlyphoraWindowingBackend* DesktopBackend();
// Asks the backend in use to run the colour chooser for ChooseColorW.
BOOL ChooseWithBackend(CHOOSECOLORW& choose);

// The seam (WindowingSeam.cpp in the shipped library; a headless stand-in in the test library):
// the backend every window call uses, null when there is none, and ChooseColorW's answer.
const GlyphoraWindowingBackend* GetBackend();
BOOL AnswerColorChooser(CHOOSECOLORW& choose);

} // namespace platform::window
