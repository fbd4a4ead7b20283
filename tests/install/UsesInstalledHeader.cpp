// A host as a third party writes it, compiled by install-and-decode.sh against the installed
// headers alone (with the pkg-config file's flags): it loads the module the file names, resolves
// every entry point through the header's types, and the platform library's host calls by their
// names on the module's handle: it attaches a debugger-output listener, decodes PICTURE and frees
// the page with GlobalFree, and sees the plug-in's line for SLOW, a page the engine cannot draw in
// its time limit (the script sets it).
//   uses-header MODULE PICTURE SLOW
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entry/IDP_Exports.h"
#include "platform/DebugOutput.h"
#include "platform/GlobalMemory.h"

namespace {

template <typename Function>
bool Resolve(void* module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(module, name));
    if (function == nullptr)
        std::fprintf(stderr, "uses-header: %s is not exported\n", name);
    return function != nullptr;
}

// The debugger lines the plug-in wrote, as UTF-8 (they are ASCII here).
void Listen(void* context, LPCWSTR text)
{
    std::string& lines = *static_cast<std::string*>(context);
    for (; *text != 0; ++text)
        lines += *text < 0x80 ? static_cast<char>(*text) : '?';
}

std::int32_t AllAvailable(void*, std::uint32_t, std::uint32_t*) { return 0; }

struct Api
{
    IDP_OpenImageW_t open;
    IDP_CloseImage_t close;
    IDP_PageDecode_t decode;
};

// Opens FILE and decodes its first page toward SIDE x SIDE: the decode's result code, and the page.
std::int32_t DecodeFile(const Api& api, const char* file, std::int32_t side, IDP_DecodeResult& result)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || bytes.empty()) {
        std::fprintf(stderr, "uses-header: cannot read %s\n", file);
        return -1;
    }
    IDP_OpenParams params{};
    params.data = bytes.data();
    params.dataSize = static_cast<std::uint32_t>(bytes.size());
    params.fetch = &AllAvailable;
    DecodeImg* image = nullptr;
    if (api.open(&params, &image) != IDP_OK || image == nullptr) {
        std::fprintf(stderr, "uses-header: the module cannot open %s\n", file);
        return -1;
    }
    IDP_DecodeParams decode{};
    decode.requestedWidth = side;
    decode.requestedHeight = side;
    decode.decodeMode = 0;
    const std::int32_t decoded = api.decode(image, &decode, &result);
    api.close(image);
    return decoded;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: uses-header MODULE PICTURE SLOW\n");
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

    SetDebugOutputListener_t setListener = nullptr;
    GlobalFree_t globalFree = nullptr;
    GlobalSize_t globalSize = nullptr;
    if (!(Resolve(module, "SetDebugOutputListener", setListener) & Resolve(module, "GlobalFree", globalFree) &
          Resolve(module, "GlobalSize", globalSize)))
        return 1;
    std::string lines;
    setListener(&Listen, &lines);
    const Api api{openW, close, decode};
    int failures = 0;

    IDP_DecodeResult page{};
    if (DecodeFile(api, argv[2], 64, page) != IDP_OK || page.bitmap == nullptr) {
        std::fprintf(stderr, "uses-header: no page of %s\n", argv[2]);
        ++failures;
    } else {
        BITMAPINFOHEADER header{};
        std::memcpy(&header, page.bitmap, sizeof header);
        std::printf("%s: %d x %d, %d bits, a block of %zu bytes\n", argv[2], header.biWidth, header.biHeight,
                    header.biBitCount, globalSize(page.bitmap));
        if (header.biBitCount != 24 || globalSize(page.bitmap) < sizeof header)
            ++failures;
        if (globalFree(page.bitmap) != nullptr) {
            std::fprintf(stderr, "uses-header: GlobalFree refused the page\n");
            ++failures;
        }
    }

    // A page that cannot be drawn is no page: the record is left as it was.
    IDP_DecodeResult lost{};
    DecodeFile(api, argv[3], 4000, lost);
    if (lost.bitmap != nullptr) {
        std::fprintf(stderr, "uses-header: %s was drawn within the time limit\n", argv[3]);
        globalFree(lost.bitmap);
        ++failures;
    }
    setListener(nullptr, nullptr);
    std::printf("debugger lines: %s", lines.c_str());
    if (lines.find("Glyphora: drawing failed: ") == std::string::npos) {
        std::fprintf(stderr, "uses-header: the listener did not get the plug-in's line\n");
        ++failures;
    }
    dlclose(module);
    return failures == 0 ? 0 : 1;
}
