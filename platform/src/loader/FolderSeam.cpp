// The shipped library's backends are the files beside its own.
#include <dlfcn.h>

#include "loader/LibraryBeside.h"

namespace platform {

std::string BackendFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&BackendFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string self = info.dli_fname;
    const std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
}

} // namespace platform
