// The modules that registered with the loader. Process-wide and never destroyed, so a module's
// unload that runs late in process exit can still reach it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "loader/ResourceImage.h"
#include "platform/ThreadSafety.h"
#include "platform/WinTypes.h"

namespace platform {

struct ModuleRecord
{
    HINSTANCE instance = nullptr;
    std::u16string path;
    std::vector<ResourceEntry> resources;
};

// The running program's file; empty when it cannot be told.
std::string ExecutablePath();

class ModuleRegistry
{
public:
    static ModuleRegistry& Instance();

    HINSTANCE Attach(const void* addressInModule, const void* resources, std::size_t size);
    void Detach(HINSTANCE instance);
    // Null when the module is not registered. Records are never freed while the process runs, so
    // the pointer (and the resource entries in it) stays valid, as resource handles do on Windows.
    const ModuleRecord* Find(HINSTANCE instance) const;

private:
    ModuleRegistry() = default;
    mutable Mutex m_mutex;
    std::vector<std::unique_ptr<ModuleRecord>> m_live GUARDED_BY(m_mutex);
    std::vector<std::unique_ptr<ModuleRecord>> m_retired GUARDED_BY(m_mutex);
};

} // namespace platform
