/*
 * Keeps a record of each attached module: the load address that serves as its handle, its file
 * path and its parsed resources. Attach fills a record before listing it as live, Find searches
 * the live list, and Detach moves the record to the retired list. One mutex guards both lists.
 */
#include "loader/ModuleRegistry.h"

#include "common/Utf16.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace platform {

std::string ExecutablePath()
{
    char buffer[PATH_MAX];
    // readlink writes no terminator, hence the explicit length below.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

namespace {

std::string AbsolutePath(const char* path)
{
    if (path == nullptr || *path == '\0')
        return ExecutablePath();
    char* resolved = realpath(path, nullptr);
    // A path that cannot be resolved is kept as given.
    if (resolved == nullptr)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

} // namespace

ModuleRegistry& ModuleRegistry::Instance()
{
    static ModuleRegistry* registry = new ModuleRegistry; // deliberately never destroyed
    return *registry;
}

HINSTANCE ModuleRegistry::Attach(const void* addressInModule, const void* resources, std::size_t size)
{
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || info.dli_fbase == nullptr)
        return nullptr;
    auto record = std::make_unique<ModuleRecord>();
    record->instance = static_cast<HINSTANCE>(info.dli_fbase);
    record->path = Utf8ToUtf16(AbsolutePath(info.dli_fname));
    // The entries point into the module's own bytes instead of copying them.
    record->resources = ParseResourceImage(static_cast<const BYTE*>(resources), size);
    const MutexLock lock(m_mutex);
    // Attaching a module twice lists two records; one Detach retires the first.
    m_live.push_back(std::move(record));
    return m_live.back()->instance;
}

void ModuleRegistry::Detach(HINSTANCE instance)
{
    const MutexLock lock(m_mutex);
    for (auto it = m_live.begin(); it != m_live.end(); ++it) {
        if ((*it)->instance == instance) {
            // The module's resource bytes go with its code: forget them, keep the record's memory.
            (*it)->resources.clear();
            (*it)->instance = nullptr;
            // Only the unique_ptr moves; the record keeps its address, so pointers from Find stay
            // valid.
            m_retired.push_back(std::move(*it));
            m_live.erase(it);
            return;
        }
    }
}

const ModuleRecord* ModuleRegistry::Find(HINSTANCE instance) const
{
    const MutexLock lock(m_mutex);
    for (const auto& record : m_live) {
        if (record->instance == instance)
            return record.get();
    }
    return nullptr;
}

} // namespace platform
