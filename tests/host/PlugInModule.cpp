#include "PlugInModule.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The module keeps its option in the user's configuration folder: point it at a scratch folder
// of this test process, so no test reads or writes the real one, nor opens a help viewer.
void UseScratchConfiguration()
{
    static const bool done = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "glyphora-host-tests-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        static std::string folder = pattern;
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        // Help topics go to a viewer that shows nothing, and are unpacked in the scratch folder.
        setenv("GLYPHORA_HELP_VIEWER", "true", 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return true;
    }();
    (void)done;
}

} // namespace

const char* PlugInModule::Path()
{
    return GLYPHORA_MODULE_PATH;
}

PlugInModule::PlugInModule()
{
    UseScratchConfiguration();
    m_handle = dlopen(Path(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* error = dlerror();
        m_error = error ? error : "dlopen failed";
        return;
    }
    Init = reinterpret_cast<IDP_Init_t>(Symbol("IDP_Init"));
    GetPlugInInfo = reinterpret_cast<IDP_GetPlugInInfo_t>(Symbol("IDP_GetPlugInInfo"));
    ShowPlugInDialog = reinterpret_cast<IDP_ShowPlugInDialog_t>(Symbol("IDP_ShowPlugInDialog"));
    OpenImage = reinterpret_cast<IDP_OpenImage_t>(Symbol("IDP_OpenImage"));
    OpenImageW = reinterpret_cast<IDP_OpenImageW_t>(Symbol("IDP_OpenImageW"));
    CloseImage = reinterpret_cast<IDP_CloseImage_t>(Symbol("IDP_CloseImage"));
    GetImageInfo = reinterpret_cast<IDP_GetImageInfo_t>(Symbol("IDP_GetImageInfo"));
    GetPageInfo = reinterpret_cast<IDP_GetPageInfo_t>(Symbol("IDP_GetPageInfo"));
    PageDecode = reinterpret_cast<IDP_PageDecode_t>(Symbol("IDP_PageDecode"));
    Help = reinterpret_cast<IDP_Help_t>(Symbol("IDP_Help"));
    Reload = reinterpret_cast<ReloadOptions_t>(Symbol("ReloadOptions"));
}

PlugInModule::~PlugInModule()
{
    if (m_handle)
        dlclose(m_handle);
}

void* PlugInModule::Symbol(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}
