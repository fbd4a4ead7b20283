#include "loader/LibraryBeside.h"

#include <dlfcn.h>

namespace platform {

void* OpenLibraryBeside(const char* fileName, std::string* error)
{
    std::string path = fileName;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&OpenLibraryBeside), &info) != 0 && info.dli_fname != nullptr) {
        const std::string self = info.dli_fname;
        const std::size_t slash = self.rfind('/');
        if (slash != std::string::npos)
            path = self.substr(0, slash + 1) + fileName;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char* reason = dlerror();
        *error = reason ? reason : "cannot load " + path;
    }
    return library;
}

} // namespace platform
