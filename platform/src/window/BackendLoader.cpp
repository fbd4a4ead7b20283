// Loads the windowing backend's library beside this one on first use.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "loader/LibraryBeside.h"
#include "window/Backend.h"

namespace platform::window {
namespace {

bool Named(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

const GlyphoraWindowingBackend* LoadBackend()
{
    const char* off = std::getenv("GLYPHORA_NO_DISPLAY");
    if (off != nullptr && std::strcmp(off, "1") == 0)
        return nullptr;
    // No display named: not worth loading the toolkit only to find that out.
    if (!Named("DISPLAY") && !Named("WAYLAND_DISPLAY"))
        return nullptr;
    void* library = OpenLibraryBeside(GLYPHORA_WINDOWING_LIBRARY);
    if (library == nullptr)
        return nullptr;
    auto entry = reinterpret_cast<GlyphoraWindowingEntry>(dlsym(library, GLYPHORA_WINDOWING_ENTRY));
    const GlyphoraWindowingBackend* backend = entry ? entry() : nullptr;
    if (!Usable(backend) || backend->has_display() == 0)
        return nullptr; // the library stays loaded: the toolkit cannot be unloaded safely
    return backend;
}

} // namespace

bool Usable(const GlyphoraWindowingBackend* backend)
{
    return backend != nullptr && backend->version == GLYPHORA_WINDOWING_VERSION &&
           backend->size >= sizeof(GlyphoraWindowingBackend);
}

const GlyphoraWindowingBackend* DesktopBackend()
{
    static const GlyphoraWindowingBackend* const backend = LoadBackend();
    return backend;
}

std::unique_ptr<ShownDialog> ShownDialog::Create(const GlyphoraWindowingBackend& backend,
                                                 const GlyphoraDialogLayout& layout, const GlyphoraDialogEvents& events)
{
    GlyphoraDialog* dialog = backend.create_dialog(&layout, &events);
    if (dialog == nullptr)
        return nullptr;
    return std::unique_ptr<ShownDialog>(new ShownDialog(backend, dialog));
}

} // namespace platform::window
