/*
 * Keeps the swatch's two icon handles in atomic slots that own them: loading swaps a new handle in
 * and destroys the one it replaces, and release empties the slots.
 */
#include "options/DialogIcons.h"

#include <atomic>

#include "platform/Resources.h"
#include "res/resource.h"

namespace {

std::atomic<HICON> g_SwatchIconRaised{nullptr};
std::atomic<HICON> g_SwatchIconPressed{nullptr};

void Load(HINSTANCE module, WORD id, std::atomic<HICON>& slot)
{
    // Without LR_SHARED the handle is this module's to destroy, which is why a slot frees what it
    // gives up.
    auto* icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    if (icon == nullptr)
        return;
    if (HICON previous = slot.exchange(icon))
        DestroyIcon(previous);
}

void Release(std::atomic<HICON>& slot)
{
    if (HICON icon = slot.exchange(nullptr))
        DestroyIcon(icon);
}

} // namespace

void LoadDialogIcons(HINSTANCE module)
{
    Load(module, IDI_SWATCH_RAISED, g_SwatchIconRaised);
    Load(module, IDI_SWATCH_PRESSED, g_SwatchIconPressed);
}

void ReleaseDialogIcons()
{
    Release(g_SwatchIconRaised);
    Release(g_SwatchIconPressed);
}

HICON GetSwatchIconRaised() { return g_SwatchIconRaised.load(); }
HICON GetSwatchIconPressed() { return g_SwatchIconPressed.load(); }
