// Loads the built module with dlopen and resolves its exports, as a host does. Each instance is a
// fresh load: the module is unloaded again when the instance goes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "entry/IDP_Exports.h"

class PlugInModule
{
public:
    PlugInModule();
    ~PlugInModule();
    PlugInModule(const PlugInModule&) = delete;
    PlugInModule& operator=(const PlugInModule&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    const std::string& Error() const { return m_error; }
    void* Symbol(const char* name) const;
    static const char* Path();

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
    ReloadOptions_t Reload = nullptr;

private:
    void* m_handle = nullptr;
    std::string m_error;
};

// Reads a field of a host record by its byte offset, as a separately built host would.
template <typename T>
T FieldAt(const void* record, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}
