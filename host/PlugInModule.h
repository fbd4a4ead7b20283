// Loads the decoder module the way an image viewer does: dlopen, then dlsym for each of its
// eleven exports. Nothing here links against the module; the host sees only its exports and
// the records they exchange.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "entry/IDP_Exports.h"

namespace glyphora::host {

struct PlugInExports
{
    IDP_Init_t Init = nullptr;
    IDP_GetPlugInInfo_t GetPlugInInfo = nullptr;
    IDP_ShowPlugInDialog_t ShowPlugInDialog = nullptr;
    IDP_OpenImage_t OpenImage = nullptr;
    IDP_OpenImageW_t OpenImageW = nullptr;
    IDP_CloseImage_t CloseImage = nullptr;
    IDP_GetImageInfo_t GetImageInfo = nullptr;
    IDP_GetPageInfo_t GetPageInfo = nullptr;
    IDP_PageDecode_t PageDecode = nullptr;
    IDP_Help_t Help = nullptr;
    ReloadOptions_t ReloadOptions = nullptr;
};

// A loaded module; unloads it when destroyed. Open images must be closed before that.
class PlugInModule
{
public:
    // Null on failure, with the reason (the loader's text, or the export that is missing) in
    // error.
    static std::unique_ptr<PlugInModule> Load(const std::string& path, std::string& error);

    ~PlugInModule();
    PlugInModule(const PlugInModule&) = delete;
    PlugInModule& operator=(const PlugInModule&) = delete;

    const PlugInExports& Api() const { return m_api; }
    const std::string& Path() const { return m_path; }
    // Any other symbol the module exports (its zlib, a test control); null when there is none.
    void* Symbol(const char* name) const;

private:
    PlugInModule(void* handle, std::string path, const PlugInExports& api);

    void* m_handle;
    std::string m_path;
    PlugInExports m_api;
};

// The folder of the running executable ("." when it cannot be told).
std::string ExecutableFolder();
// glyphora.so in the folder of the running executable, where the build and an install put it.
std::string DefaultModulePath();

// "IDP_ERR_CANNOT_OPEN" for -6 and so on; "unknown result" for anything else.
const char* ResultName(std::int32_t result);
// "-6 IDP_ERR_CANNOT_OPEN".
std::string DescribeResult(std::int32_t result);

// UTF-8 (as file names arrive on the command line) to UTF-16; malformed bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// The whole file, or false with the system's reason in error.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>& bytes, std::string& error);

// What the fetch callback saw; the host keeps the whole file in memory, so the callback only has
// to record the request and report everything as available.
struct FetchLog
{
    std::uint32_t calls = 0;
    std::uint32_t lastBytesNeeded = 0;
};

// The callback for IDP_OpenParams; its context must be a FetchLog.
std::int32_t RecordingFetch(void* context, std::uint32_t bytesNeeded,
                            std::uint32_t* bytesAvailable) noexcept;

// An image handle that is closed when it goes out of scope.
class OpenedImage
{
public:
    OpenedImage() = default;
    OpenedImage(const PlugInExports& api, DecodeImg* image) : m_api(&api), m_image(image) {}
    ~OpenedImage() { Close(); }
    OpenedImage(OpenedImage&& other) noexcept : m_api(other.m_api), m_image(other.m_image)
    {
        other.m_image = nullptr;
    }
    OpenedImage& operator=(OpenedImage&& other) noexcept;
    OpenedImage(const OpenedImage&) = delete;
    OpenedImage& operator=(const OpenedImage&) = delete;

    DecodeImg* Get() const { return m_image; }
    explicit operator bool() const { return m_image != nullptr; }
    // Closes now and returns the module's result (IDP_OK when nothing was open).
    std::int32_t Close();

private:
    const PlugInExports* m_api = nullptr;
    DecodeImg* m_image = nullptr;
};

// IDP_OpenImageW over bytes already in memory. data must stay alive for the call only; the
// returned handle is empty unless the result is IDP_OK.
std::int32_t OpenFromMemory(const PlugInExports& api, const std::u16string& fileName,
                            const std::vector<BYTE>& data, FetchLog& log, OpenedImage& image);

} // namespace glyphora::host
