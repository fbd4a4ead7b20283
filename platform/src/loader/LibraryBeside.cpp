/*
 * Loads a backend library from BackendFolder() and leaves it open.
 */
#include "loader/LibraryBeside.h"

#include <dlfcn.h>

namespace platform {

void* OpenLibraryBeside(const char* fileName, std::string* error)
{
    const std::string path = BackendFolder() + fileName;
    // RTLD_NOW makes unresolved functions fail here, not at their first call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char* reason = dlerror();
        *error = reason ? reason : "cannot load " + path;
    }
    return library;
}

} // namespace platform
