// The colour chooser: the backend's, modal over the owner.
#include <algorithm>

#include "platform/ColorDialog.h"
#include "window/WindowTable.h"

namespace platform::window {

BOOL ChooseWithBackend(CHOOSECOLORW& choose)
{
    const GlyphoraWindowingBackend* backend = GetBackend();
    if (backend == nullptr)
        return FALSE;
    GlyphoraColorRequest request{};
    request.size = sizeof request;
    // A custom colour array, when given, must hold 16 entries; it is read here and written back
    // below.
    if (choose.lpCustColors != nullptr)
        std::copy_n(choose.lpCustColors, 16, request.custom);
    request.initial = (choose.Flags & CC_RGBINIT) != 0 ? choose.rgbResult : 0;
    if (const auto w = FindWindow(choose.hwndOwner)) {
        // The owner may be a control, in which case its dialog is used.
        Window* top = w->parent != nullptr ? w->parent : w.get();
        // Only a dialog of the same backend can be the chooser's parent.
        if (top->backendWindow && &top->backendWindow->Backend() == backend)
            request.over = top->backendWindow->Handle();
    } else if (backend->is_toolkit_window(choose.hwndOwner) != 0) {
        request.owner = choose.hwndOwner;
    }
    GlyphoraColorChoice choice{};
    // Starting from the caller's colours keeps them when the backend writes none.
    std::copy(std::begin(request.custom), std::end(request.custom), std::begin(choice.custom));
    backend->choose_color(&request, &choice);
    // Custom colours go back before the cancel check, so changes to them survive a cancelled
    // chooser, while rgbResult stays as it was.
    if (choose.lpCustColors != nullptr)
        std::copy_n(choice.custom, 16, choose.lpCustColors);
    if (choice.chosen == 0)
        return FALSE;
    // Clears the top byte, leaving the three colour bytes.
    choose.rgbResult = choice.color & 0x00FFFFFFu;
    return TRUE;
}

} // namespace platform::window

BOOL ChooseColorW(CHOOSECOLORW* choose)
{
    if (choose == nullptr || choose->lStructSize != sizeof(CHOOSECOLORW))
        return FALSE;
    try {
        // An exception from the chooser becomes FALSE and does not reach the caller.
        return platform::window::AnswerColorChooser(*choose);
    } catch (...) {
        return FALSE;
    }
}
