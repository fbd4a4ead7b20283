// The objects behind the handles of the kernel services (files, mappings, ...). A handle is the
// object's address; a table of the live ones lets CloseHandle refuse handles that are not open.
#pragma once
#include "platform/WinTypes.h"

namespace platform {

class KernelObject
{
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;
};

// Takes ownership and returns the handle; null if it cannot be recorded (the object is deleted).
HANDLE RegisterKernelObject(KernelObject* object) noexcept;
// The live object behind `handle` if it is of type T, else null. The caller must not close the
// handle on another thread while using the object (as with any handle).
template <typename T>
T* FindKernelObject(HANDLE handle) noexcept;
// Removes and deletes; false for a handle that is not open.
bool CloseKernelObject(HANDLE handle) noexcept;

KernelObject* FindAnyKernelObject(HANDLE handle) noexcept;

template <typename T>
T* FindKernelObject(HANDLE handle) noexcept
{
    return dynamic_cast<T*>(FindAnyKernelObject(handle));
}

} // namespace platform
