// The colour chooser: the backend's, modal over the owner; a test's driver in its place.
#include <algorithm>

#include "platform/ColorDialog.h"
#include "window/WindowTable.h"

using namespace platform::window;

BOOL ChooseColorW(CHOOSECOLORW* choose)
{
    if (choose == nullptr || choose->lStructSize != sizeof(CHOOSECOLORW))
        return FALSE;
    try {
        if (auto driver = ColourDriver())
            return driver(*choose);
        if (DriverActive())
            return FALSE; // a driven dialog never opens a real chooser
        Backend* backend = GetBackend();
        if (backend == nullptr)
            return FALSE;
        std::uint32_t custom[16] = {};
        if (choose->lpCustColors != nullptr)
            std::copy_n(choose->lpCustColors, 16, custom);
        const std::uint32_t initial = (choose->Flags & CC_RGBINIT) != 0 ? choose->rgbResult : 0;
        DialogWindow* over = nullptr;
        void* owner = nullptr;
        if (const auto w = FindWindow(choose->hwndOwner)) {
            Window* top = w->parent != nullptr ? w->parent : w.get();
            over = top->backendWindow.get();
        } else if (backend->IsToolkitWindow(choose->hwndOwner)) {
            owner = choose->hwndOwner;
        }
        const ColourChoice choice = backend->ChooseColour(over, owner, initial, custom);
        if (choose->lpCustColors != nullptr)
            std::copy_n(choice.custom, 16, choose->lpCustColors);
        if (!choice.chosen)
            return FALSE;
        choose->rgbResult = choice.colour & 0x00FFFFFFu;
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}
