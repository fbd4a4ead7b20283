/*
 * Loads a decoder module at run time and gives the host a table of its entry points, plus helpers
 * for paths, result texts, file names and reading files. Load fills the table, and OpenFromMemory
 * calls through it to turn bytes in memory into an OpenedImage. That image hands its handle back
 * through the same table when it closes. It keeps only a pointer to the table, so the PlugInModule
 * that owns the table must outlive it.
 */
#include "PlugInModule.h"

#include "InputFile.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

namespace glyphora::host {

namespace {

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& target, std::string& error)
{
    // Clears any earlier loader error, so the text read after a failed lookup belongs to this
    // symbol.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        const char* why = dlerror();
        error = std::string("the module does not export ") + name + (why ? std::string(": ") + why : "");
        return false;
    }
    target = reinterpret_cast<Fn>(symbol);
    return true;
}

} // namespace

std::unique_ptr<PlugInModule> PlugInModule::Load(const std::string& path, std::string& error)
{
    dlerror();
    // RTLD_NOW makes unresolved functions fail here, where the error can be reported, instead of
    // at their first call. RTLD_LOCAL keeps the module's symbols from resolving references in
    // libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why ? why : ("cannot load " + path);
        return nullptr;
    }
    PlugInExports api;
    // The chain stops at the first failure, so error names the first missing export in this order.
    const bool all = Resolve(handle, "IDP_Init", api.Init, error) &&
                     Resolve(handle, "IDP_GetPlugInInfo", api.GetPlugInInfo, error) &&
                     Resolve(handle, "IDP_ShowPlugInDialog", api.ShowPlugInDialog, error) &&
                     Resolve(handle, "IDP_OpenImage", api.OpenImage, error) &&
                     Resolve(handle, "IDP_OpenImageW", api.OpenImageW, error) &&
                     Resolve(handle, "IDP_CloseImage", api.CloseImage, error) &&
                     Resolve(handle, "IDP_GetImageInfo", api.GetImageInfo, error) &&
                     Resolve(handle, "IDP_GetPageInfo", api.GetPageInfo, error) &&
                     Resolve(handle, "IDP_PageDecode", api.PageDecode, error) &&
                     Resolve(handle, "IDP_Help", api.Help, error) &&
                     Resolve(handle, "ReloadOptions", api.ReloadOptions, error);
    if (!all) {
        // No PlugInModule owns the handle yet, so it has to be released here.
        dlclose(handle);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<PlugInModule>(new PlugInModule(handle, path, api));
}

PlugInModule::PlugInModule(void* handle, std::string path, const PlugInExports& api)
    : m_handle(handle), m_path(std::move(path)), m_api(api)
{
}

PlugInModule::~PlugInModule()
{
    dlclose(m_handle);
}

void* PlugInModule::Symbol(const char* name) const
{
    return dlsym(m_handle, name);
}

std::string ExecutableFolder()
{
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
    // counts as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= exe.size())
        return ".";
    exe.resize(static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    // An executable directly under the root gives an empty folder, and DefaultModulePath then
    // still forms "/glyphora.so".
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

std::string DefaultModulePath()
{
    return ExecutableFolder() + "/glyphora.so";
}

const char* ResultName(std::int32_t result)
{
    switch (result) {
    case IDP_OK:
        return "IDP_OK";
    case IDP_ERR_GENERAL:
        return "IDP_ERR_GENERAL";
    case IDP_ERR_NOT_SUPPORTED:
        return "IDP_ERR_NOT_SUPPORTED";
    case IDP_ERR_CANNOT_OPEN:
        return "IDP_ERR_CANNOT_OPEN";
    case IDP_ERR_BAD_PAGE:
        return "IDP_ERR_BAD_PAGE";
    default:
        return "unknown result";
    }
}

std::string DescribeResult(std::int32_t result)
{
    return std::to_string(result) + " " + ResultName(result);
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes, as four bytes give
    // two units.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        // Leads 0x80 to 0xC1 and above 0xF4 match no branch and leave length at 0, which marks
        // them malformed.
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07u;
        }
        bool ok = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0u) == 0x80u;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are malformed too.
        if (ok && ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        // Only one byte is skipped, so valid text after a broken sequence survives: E2 82 41
        // becomes U+FFFD, U+FFFD, "A".
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // U+1F600 leaves 0xF600 after the subtraction, giving the pair D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

bool ReadWholeFile(const std::string& path, std::vector<BYTE>& bytes, std::string& error)
{
    // The open request carries a 32-bit size.
    return ReadRegularFile(path, bytes, error, std::numeric_limits<std::uint32_t>::max());
}

std::int32_t RecordingFetch(void* context, std::uint32_t bytesNeeded,
                            std::uint32_t* bytesAvailable) noexcept
{
    if (auto* log = static_cast<FetchLog*>(context)) {
        ++log->calls;
        log->lastBytesNeeded = bytesNeeded;
    }
    if (bytesAvailable != nullptr)
        *bytesAvailable = bytesNeeded;
    return 0;
}

OpenedImage& OpenedImage::operator=(OpenedImage&& other) noexcept
{
    if (this != &other) {
        // The old handle must be closed while m_api still points to the table it was opened
        // through.
        Close();
        m_api = other.m_api;
        m_image = other.m_image;
        other.m_image = nullptr;
    }
    return *this;
}

std::int32_t OpenedImage::Close()
{
    if (m_image == nullptr)
        return IDP_OK;
    DecodeImg* image = m_image;
    // Cleared before the call, so a second Close or the destructor cannot close the same handle
    // again.
    m_image = nullptr;
    return m_api->CloseImage(image);
}

std::int32_t OpenFromMemory(const PlugInExports& api, const std::u16string& fileName,
                            const std::vector<BYTE>& data, FetchLog& log, OpenedImage& image)
{
    // An empty file still gets a valid data pointer.
    static const BYTE kNoBytes[1] = {0};
    IDP_OpenParams params{};
    params.request = 0;
    params.fileName = fileName.c_str();
    params.data = data.empty() ? kNoBytes : data.data();
    // data must fit a 32-bit size; ReadWholeFile passes that same maximum as its limit.
    params.dataSize = static_cast<std::uint32_t>(data.size());
    params.fetch = &RecordingFetch;
    params.fetchContext = &log;
    DecodeImg* handle = nullptr;
    const std::int32_t result = api.OpenImageW(&params, &handle);
    // Assigning closes whatever image held before, even when this open failed.
    image = OpenedImage(api, result == IDP_OK ? handle : nullptr);
    return result;
}

} // namespace glyphora::host
