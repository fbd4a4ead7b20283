// Loads the windowing backend's library beside this one on first use, so the toolkit and the
// libraries it stands on (GLib, cairo, zlib among them) get a lookup scope of their own and never
// bind to the plug-in module's zlib exports.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "window/Backend.h"

namespace platform::window {
namespace {

std::string BackendLibraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&GetBackend), &info) == 0 || info.dli_fname == nullptr)
        return kBackendLibrary;
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(kBackendLibrary) : path.substr(0, slash + 1) + kBackendLibrary;
}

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
    void* library = dlopen(BackendLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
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
