#include "gdi/GdiObject.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Gdi.h"

namespace platform {
namespace {

struct ObjectTable
{
    std::mutex mutex;
    std::unordered_map<HGDIOBJ, std::unique_ptr<GdiObject>> objects;
};

ObjectTable& Table()
{
    static ObjectTable* table = new ObjectTable; // never destroyed: objects may be deleted during exit
    return *table;
}

} // namespace

HGDIOBJ RegisterGdiObject(GdiObject* object) noexcept
{
    std::unique_ptr<GdiObject> owned(object);
    if (!owned)
        return nullptr;
    const HGDIOBJ handle = owned.get();
    try {
        ObjectTable& table = Table();
        const std::lock_guard<std::mutex> lock(table.mutex);
        table.objects.emplace(handle, std::move(owned));
    } catch (...) {
        return nullptr;
    }
    return handle;
}

GdiObject* FindGdiObject(HGDIOBJ handle) noexcept
{
    ObjectTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.objects.find(handle);
    return it != table.objects.end() ? it->second.get() : nullptr;
}

bool DeleteGdiObject(HGDIOBJ handle) noexcept
{
    std::unique_ptr<GdiObject> object;
    {
        ObjectTable& table = Table();
        const std::lock_guard<std::mutex> lock(table.mutex);
        const auto it = table.objects.find(handle);
        if (it == table.objects.end())
            return false;
        object = std::move(it->second);
        table.objects.erase(it);
    }
    return true; // destroyed here, outside the table's lock
}

} // namespace platform

BOOL DeleteObject(HGDIOBJ object) { return platform::DeleteGdiObject(object) ? TRUE : FALSE; }
