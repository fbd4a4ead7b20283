// glyphora-host.exe: drives glyphora.dll from the command line the way a Windows image viewer
// does: LoadLibraryW on the DLL beside this program, GetProcAddress for each entry point, the file
// read into memory and handed over with its name.
//   glyphora-host info FILE.svg
//   glyphora-host decode FILE.svg -o OUT.bmp [--mode N] [--size WxH]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entry/IDP_Exports.h"

namespace {

// Run checks the command line before anything is loaded, and each mistake there ends in this usage
// text and code 2. It then loads the DLL through PlugIn, reads the file, opens it as an OpenImage
// and prints its size; decode goes on to ask for a bitmap and stores it with WriteBmp. Failures
// after the command line give code 1. Cleanup rests on declaration order: the image is declared
// after the plug-in, so it is closed while the DLL is still loaded.
int Usage()
{
    std::fputs("usage: glyphora-host info FILE.svg\n"
               "       glyphora-host decode FILE.svg -o OUT.bmp [--mode N] [--size WxH]\n",
               stderr);
    return 2;
}

// Cuts the program's own path after its last separator, so C:\tools\glyphora-host.exe leads to
// C:\tools\glyphora.dll. With no separator, npos + 1 wraps to 0 and the bare DLL name remains.
std::wstring ModuleBesideProgram()
{
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring folder(path.data(), n);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + L"glyphora.dll";
}

// The module's entry points, resolved by name.
struct PlugIn
{
    HMODULE module = nullptr;
    IDP_Init_t init = nullptr;
    IDP_GetPlugInInfo_t getPlugInInfo = nullptr;
    IDP_OpenImageW_t openImageW = nullptr;
    IDP_CloseImage_t closeImage = nullptr;
    IDP_GetImageInfo_t getImageInfo = nullptr;
    IDP_GetPageInfo_t getPageInfo = nullptr;
    IDP_PageDecode_t pageDecode = nullptr;

    PlugIn() = default;
    // A copy would free the same module a second time.
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;
    ~PlugIn()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }

    // F is deduced from the slot, so each entry point gets its own function type from the one
    // generic pointer that GetProcAddress returns. Nothing checks that the types match; only the
    // name ties them together.
    template <typename F>
    bool Resolve(F& slot, const char* name)
    {
        slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        if (slot == nullptr)
            std::fprintf(stderr, "glyphora.dll has no entry point %s\n", name);
        return slot != nullptr;
    }

    bool Load()
    {
        const std::wstring path = ModuleBesideProgram();
        module = LoadLibraryW(path.c_str());
        if (module == nullptr) {
            std::fprintf(stderr, "cannot load %ls (error %lu)\n", path.c_str(), GetLastError());
            return false;
        }
        // The chain stops at the first missing name, so one message is printed. The module stays
        // loaded then, and the destructor frees it.
        return Resolve(init, "IDP_Init") && Resolve(getPlugInInfo, "IDP_GetPlugInInfo") &&
               Resolve(openImageW, "IDP_OpenImageW") && Resolve(closeImage, "IDP_CloseImage") &&
               Resolve(getImageInfo, "IDP_GetImageInfo") && Resolve(getPageInfo, "IDP_GetPageInfo") &&
               Resolve(pageDecode, "IDP_PageDecode");
    }
};

// An empty file counts as read and gives no bytes. Only a file that cannot be opened or a stream
// gone bad returns false.
bool ReadFile(const std::string& path, std::vector<BYTE>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::wstring Widen(const std::string& text)
{
    // With length -1 the count includes the closing zero: "a.svg" gives 6, and the resize below
    // drops the last one. If the conversion fails, n is 0 and the result is an empty string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
    wide.resize(wide.size() - 1);
    return wide;
}

// An open image, closed when it goes.
struct OpenImage
{
    // Held by reference, so the PlugIn has to outlive this object.
    const PlugIn& plugIn;
    DecodeImg* image = nullptr;
    ~OpenImage()
    {
        if (image != nullptr)
            plugIn.closeImage(image);
    }
};

// The packed DIB behind a BITMAPFILEHEADER, byte for byte.
bool WriteBmp(const std::string& path, HGLOBAL block)
{
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(block));
    if (header == nullptr)
        return false;
    const SIZE_T blockBytes = GlobalSize(block);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfSize = static_cast<DWORD>(sizeof file + blockBytes);
    // Header plus palette: for a 40-byte header and no colours in biClrUsed this is 14 + 40 = 54.
    file.bfOffBits = static_cast<DWORD>(sizeof file + header->biSize + header->biClrUsed * sizeof(RGBQUAD));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(header), static_cast<std::streamsize>(blockBytes));
    GlobalUnlock(block);
    // A stream that could not be opened ignores the writes and stays failed, so this one test
    // covers opening too.
    return static_cast<bool>(out);
}

int Run(const std::vector<std::string>& args)
{
    if (args.size() < 2 || (args[0] != "info" && args[0] != "decode"))
        return Usage();
    std::string output;
    IDP_DecodeParams decode{};
    decode.decodeMode = 1;
    for (std::size_t i = 2; i < args.size(); ++i) {
        // Every option takes a value, so a last argument standing alone is a mistake.
        if (i + 1 >= args.size())
            return Usage();
        if (args[i] == "-o")
            output = args[++i];
        else if (args[i] == "--mode")
            decode.decodeMode = std::atoi(args[++i].c_str());
        else if (args[i] == "--size") {
            // Both numbers must be read; "200" alone fills one field and is refused.
            if (std::sscanf(args[++i].c_str(), "%dx%d", &decode.requestedWidth, &decode.requestedHeight) != 2)
                return Usage();
        } else {
            return Usage();
        }
    }
    if (args[0] == "decode" && output.empty())
        return Usage();

    PlugIn plugIn;
    if (!plugIn.Load())
        return 1;
    IDP_InitParams initParams{};
    plugIn.init(&initParams);
    IDP_PlugInInfo* info = nullptr;
    if (plugIn.getPlugInInfo(&info) == IDP_OK && info != nullptr) {
        // The precision stops each text after 40 characters.
        std::printf("plug-in: %.40s (interface level %u)\n", info->description, info->interfaceLevel);
        for (std::uint32_t i = 0; i < info->formatCount; ++i)
            std::printf("format: %.40s (%s, %s)\n", info->formats[i].description, info->formats[i].name,
                        info->formats[i].mimeType);
    }

    std::vector<BYTE> bytes;
    if (!ReadFile(args[1], bytes)) {
        std::fprintf(stderr, "cannot read %s\n", args[1].c_str());
        return 1;
    }
    const std::wstring name = Widen(args[1]);
    IDP_OpenParams open{};
    // The parameters only point at name and bytes, which are locals of Run and so live on past the
    // last call to the module.
    open.fileName = name.c_str();
    open.data = bytes.data();
    open.dataSize = static_cast<std::uint32_t>(bytes.size());
    OpenImage image{plugIn};
    const std::int32_t opened = plugIn.openImageW(&open, &image.image);
    if (opened != IDP_OK) {
        std::fprintf(stderr, "%s: cannot be opened (%d)\n", args[1].c_str(), opened);
        return 1;
    }
    IDP_ImageInfo imageInfo{};
    plugIn.getImageInfo(image.image, &imageInfo);
    std::printf("image: %d x %d, %d pages\n", imageInfo.width, imageInfo.height, imageInfo.pageCount);
    if (args[0] == "info")
        return 0;

    IDP_DecodeResult result{};
    const std::int32_t decoded = plugIn.pageDecode(image.image, &decode, &result);
    if (decoded != IDP_OK || result.bitmap == nullptr) {
        std::fprintf(stderr, "%s: decode failed (%d)\n", args[1].c_str(), decoded);
        return 1;
    }
    const bool written = WriteBmp(output, result.bitmap);
    // The bitmap is the caller's to free, and this happens before the outcome of the write is
    // looked at, so both paths release it.
    GlobalFree(result.bitmap);
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // An exception, such as a failed allocation, unwinds through Run, so the image is closed and
    // the DLL freed before the message is printed.
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glyphora-host: %s\n", e.what());
        return 1;
    }
}
