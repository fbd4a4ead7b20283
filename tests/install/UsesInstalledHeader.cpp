// A host as a third party writes it, compiled by install-and-decode.sh against the installed
// header alone (with the pkg-config file's flags): it loads the module the file names and
// resolves every entry point through the header's types.
//   uses-header MODULE
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "entry/IDP_Exports.h"

namespace {

template <typename Function>
bool Resolve(void* module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(module, name));
    if (function == nullptr)
        std::fprintf(stderr, "uses-header: %s is not exported\n", name);
    return function != nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: uses-header MODULE\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "uses-header: %s\n", dlerror());
        return 1;
    }
    IDP_Init_t init = nullptr;
    IDP_GetPlugInInfo_t getInfo = nullptr;
    IDP_ShowPlugInDialog_t showDialog = nullptr;
    IDP_OpenImage_t open = nullptr;
    IDP_OpenImageW_t openW = nullptr;
    IDP_CloseImage_t close = nullptr;
    IDP_GetImageInfo_t imageInfo = nullptr;
    IDP_GetPageInfo_t pageInfo = nullptr;
    IDP_PageDecode_t decode = nullptr;
    IDP_Help_t help = nullptr;
    ReloadOptions_t reload = nullptr;
    const bool all = Resolve(module, "IDP_Init", init) & Resolve(module, "IDP_GetPlugInInfo", getInfo) &
                     Resolve(module, "IDP_ShowPlugInDialog", showDialog) & Resolve(module, "IDP_OpenImage", open) &
                     Resolve(module, "IDP_OpenImageW", openW) & Resolve(module, "IDP_CloseImage", close) &
                     Resolve(module, "IDP_GetImageInfo", imageInfo) & Resolve(module, "IDP_GetPageInfo", pageInfo) &
                     Resolve(module, "IDP_PageDecode", decode) & Resolve(module, "IDP_Help", help) &
                     Resolve(module, "ReloadOptions", reload);
    if (!all)
        return 1;
    IDP_InitParams params{};
    IDP_PlugInInfo* info = nullptr;
    if (init(&params) != IDP_OK || getInfo(&info) != IDP_OK || info == nullptr || info->formatCount < 1 ||
        info->formats[0].formatTag != IDP_FORMAT_TAG_SVG) {
        std::fprintf(stderr, "uses-header: the module does not describe itself as an SVG decoder\n");
        return 1;
    }
    std::printf("%s: %.*s\n", argv[1], static_cast<int>(sizeof info->description), info->description);
    dlclose(module);
    return 0;
}
