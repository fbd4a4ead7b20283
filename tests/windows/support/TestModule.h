// The DLL as the cross-built host tests (tests/host/) meet it on Windows: loaded afresh with
// LoadLibraryW from beside the test program, its exports resolved with GetProcAddress, and images
// opened through them. The same interface as the Linux tests' TestModule.h.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "entry/IDP_Exports.h"
#include "platform/WideText.h"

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

class TestModule : public PlugInExports
{
public:
    TestModule();
    ~TestModule();
    TestModule(const TestModule&) = delete;
    TestModule& operator=(const TestModule&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    const std::string& Error() const { return m_error; }
    void* Symbol(const char* name) const;

private:
    HMODULE m_module = nullptr;
    std::string m_error;
};

class HostImage
{
public:
    HostImage(const TestModule& module, std::string bytes, const WideString& fileName = {});
    ~HostImage();
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;

    std::int32_t OpenResult() const { return m_result; }
    DecodeImg* Handle() const { return m_image; }

private:
    const TestModule& m_module;
    std::string m_bytes;
    WideString m_name;
    std::int32_t m_result = 0;
    DecodeImg* m_image = nullptr;
};

// A decoded page's block is a fixed global block: the host frees it with GlobalFree.
inline void FreeDecodedBlock(void* block) { GlobalFree(block); }

template <typename T>
T FieldAt(const void* record, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}
