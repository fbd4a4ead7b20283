#include "TestModule.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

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

const char* TestModule::Path()
{
    return GLYPHORA_MODULE_PATH;
}

TestModule::TestModule()
{
    UseScratchConfiguration();
    m_module = glyphora::host::PlugInModule::Load(Path(), m_error);
    if (m_module)
        static_cast<glyphora::host::PlugInExports&>(*this) = m_module->Api();
}

TestModule::~TestModule() = default;

HostImage::HostImage(const TestModule& module, std::string bytes, const std::u16string& fileName)
    : m_bytes(std::move(bytes)), m_name(fileName)
{
    IDP_OpenParams params{};
    params.fileName = m_name.empty() ? nullptr : m_name.c_str();
    params.data = reinterpret_cast<const BYTE*>(m_bytes.data());
    params.dataSize = static_cast<std::uint32_t>(m_bytes.size());
    DecodeImg* handle = nullptr;
    m_result = module.OpenImageW(&params, &handle);
    m_image = glyphora::host::OpenedImage(module, handle);
}
