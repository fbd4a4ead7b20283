// The live objects behind one kind of handle. A handle is its object's address; the table lets a
// release refuse handles that are not (or no longer) objects of that kind. Each table is
// process-wide and never destroyed: handles may be released during process exit.
#pragma once
#include <memory>
#include <unordered_map>

#include "platform/ThreadSafety.h"

namespace platform {

template <typename Object>
class HandleTable
{
public:
    static HandleTable& Instance()
    {
        static HandleTable* table = new HandleTable;
        return *table;
    }

    // Takes ownership and returns the handle; null if it cannot be recorded (the object is deleted).
    void* Register(std::unique_ptr<Object> object) noexcept
    {
        if (!object)
            return nullptr;
        void* const handle = object.get();
        try {
            const MutexLock lock(m_mutex);
            m_objects.emplace(handle, std::move(object));
        } catch (...) {
            return nullptr;
        }
        return handle;
    }

    // The live object behind `handle`, or null.
    Object* Find(const void* handle) noexcept
    {
        const MutexLock lock(m_mutex);
        const auto it = m_objects.find(const_cast<void*>(handle));
        return it != m_objects.end() ? it->second.get() : nullptr;
    }

    // Removes and deletes; false for a handle that is not live.
    bool Release(const void* handle) noexcept
    {
        std::unique_ptr<Object> object;
        {
            const MutexLock lock(m_mutex);
            const auto it = m_objects.find(const_cast<void*>(handle));
            if (it == m_objects.end())
                return false;
            object = std::move(it->second);
            m_objects.erase(it);
        }
        return true; // destroyed here, outside the table's lock
    }

private:
    HandleTable() = default;
    Mutex m_mutex;
    std::unordered_map<void*, std::unique_ptr<Object>> m_objects GUARDED_BY(m_mutex);
};

} // namespace platform
