// Loads the windowing backend's library beside this one on first use.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "loader/LibraryBeside.h"
#include "window/Backend.h"

namespace platform::window {
namespace {

Backend* LoadBackend()
{
    const char* off = std::getenv("GLYPHORA_NO_DISPLAY");
    if (off != nullptr && std::strcmp(off, "1") == 0)
        return nullptr;
    // No display named: not worth loading the toolkit only to find that out.
    auto named = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (!named("DISPLAY") && !named("WAYLAND_DISPLAY"))
        return nullptr;
    void* library = OpenLibraryBeside(kBackendLibrary);
    if (library == nullptr)
        return nullptr;
    auto entry = reinterpret_cast<CreateBackendFunction*>(dlsym(library, kBackendEntryPoint));
    Backend* backend = entry ? entry() : nullptr;
    if (backend == nullptr || !backend->HasDisplay())
        return nullptr; // the library stays loaded: the toolkit cannot be unloaded safely
    return backend;
}

} // namespace

Backend* GetBackend()
{
    static Backend* const backend = LoadBackend();
    return backend;
}

} // namespace platform::window
