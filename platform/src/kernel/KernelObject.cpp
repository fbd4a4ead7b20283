#include "kernel/KernelObject.h"

#include <memory>
#include <mutex>
#include <unordered_map>


namespace platform {
namespace {

struct ObjectTable
{
    std::mutex mutex;
    std::unordered_map<HANDLE, std::unique_ptr<KernelObject>> objects;
};

ObjectTable& Table()
{
    static ObjectTable* table = new ObjectTable; // never destroyed: handles may be closed during exit
    return *table;
}

} // namespace

HANDLE RegisterKernelObject(KernelObject* object) noexcept
{
    std::unique_ptr<KernelObject> owned(object);
    if (!owned)
        return nullptr;
    const HANDLE handle = owned.get();
    try {
        ObjectTable& table = Table();
        const std::lock_guard<std::mutex> lock(table.mutex);
        table.objects.emplace(handle, std::move(owned));
    } catch (...) {
        return nullptr;
    }
    return handle;
}

KernelObject* FindAnyKernelObject(HANDLE handle) noexcept
{
    ObjectTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.objects.find(handle);
    return it != table.objects.end() ? it->second.get() : nullptr;
}

bool CloseKernelObject(HANDLE handle) noexcept
{
    std::unique_ptr<KernelObject> object;
    {
        ObjectTable& table = Table();
        const std::lock_guard<std::mutex> lock(table.mutex);
        const auto it = table.objects.find(handle);
        if (it == table.objects.end())
            return false;
        object = std::move(it->second);
        table.objects.erase(it);
    }
    return true; // the object is destroyed here, outside the table's lock
}

} // namespace platform
