/*
 * Loads glyphora.dll from the program's folder, fills a table of typed entry points from its
 * exports, and opens and closes images through that table. Loading is all or nothing: if one
 * export is missing the DLL is released again and the error text says why. An image keeps a
 * reference to its module and calls it on destruction, so the module must outlive it.
 */
#include "TestModule.h"

#include <vector>

namespace {

std::wstring DllBesideProgram()
{
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring folder(path.data(), n);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + L"glyphora.dll";
}

template <typename F>
void Resolve(HMODULE module, F& slot, const char* name, std::string& error)
{
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    // Keeps the first missing name; later ones do not overwrite it.
    if (slot == nullptr && error.empty())
        error = std::string("no export ") + name;
}

} // namespace

TestModule::TestModule() : m_module(LoadLibraryW(DllBesideProgram().c_str()))
{
    if (m_module == nullptr) {
        m_error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
        return;
    }
    Resolve(m_module, Init, "IDP_Init", m_error);
    Resolve(m_module, GetPlugInInfo, "IDP_GetPlugInInfo", m_error);
    Resolve(m_module, ShowPlugInDialog, "IDP_ShowPlugInDialog", m_error);
    Resolve(m_module, OpenImage, "IDP_OpenImage", m_error);
    Resolve(m_module, OpenImageW, "IDP_OpenImageW", m_error);
    Resolve(m_module, CloseImage, "IDP_CloseImage", m_error);
    Resolve(m_module, GetImageInfo, "IDP_GetImageInfo", m_error);
    Resolve(m_module, GetPageInfo, "IDP_GetPageInfo", m_error);
    Resolve(m_module, PageDecode, "IDP_PageDecode", m_error);
    Resolve(m_module, Help, "IDP_Help", m_error);
    Resolve(m_module, ReloadOptions, "ReloadOptions", m_error);
    if (!m_error.empty()) {
        FreeLibrary(m_module);
        m_module = nullptr;
    }
}

TestModule::~TestModule()
{
    if (m_module != nullptr)
        FreeLibrary(m_module);
}

void* TestModule::Symbol(const char* name) const
{
    return m_module ? reinterpret_cast<void*>(GetProcAddress(m_module, name)) : nullptr;
}

HostImage::HostImage(const TestModule& module, std::string bytes, const WideString& fileName)
    : m_module(module), m_bytes(std::move(bytes)), m_name(fileName)
{
    IDP_OpenParams params{};
    // An empty name is passed as null, which is how a host opens bytes without a file name.
    params.fileName = m_name.empty() ? nullptr : m_name.c_str();
    // Points into the member copy, not the caller's string, so the bytes last as long as the
    // image.
    params.data = reinterpret_cast<const BYTE*>(m_bytes.data());
    params.dataSize = static_cast<std::uint32_t>(m_bytes.size());
    m_result = module.OpenImageW(&params, &m_image);
    // Whatever a failed open left here is dropped, so the destructor closes just what was opened.
    if (m_result != IDP_OK)
        m_image = nullptr;
}

HostImage::~HostImage()
{
    if (m_image != nullptr)
        m_module.CloseImage(m_image);
}
