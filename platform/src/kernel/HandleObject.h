// The objects behind one family of handles: kernel objects (files, mappings; closed with
// CloseHandle) and GDI objects (bitmaps, brushes; deleted with DeleteObject). A handle is the
// object's address; each family has a table of its live objects, so a release refuses handles
// that are not open, or that belong to the other family.
#pragma once
#include <memory>

#include "kernel/HandleTable.h"

namespace platform {

template <typename Family>
class HandleObject
{
public:
    HandleObject() = default;
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;
    virtual ~HandleObject() = default;

    // Takes ownership and returns the handle; null for a null object or when it cannot be
    // recorded (the object is deleted).
    static void* Register(std::unique_ptr<HandleObject> object) noexcept
    {
        return Table::Instance().Register(std::move(object));
    }
    // The live object behind `handle` if it is of type T, else null. The caller must not release
    // the handle on another thread while using the object (as with any handle).
    template <typename T>
    static T* Find(const void* handle) noexcept
    {
        return dynamic_cast<T*>(Table::Instance().Find(handle));
    }
    // Removes and deletes; false for a handle that is not live.
    static bool Release(const void* handle) noexcept { return Table::Instance().Release(handle); }

private:
    using Table = HandleTable<HandleObject>;
};

using KernelObject = HandleObject<struct KernelHandles>;
using GdiObject = HandleObject<struct GdiHandles>;

} // namespace platform
