/*
 * Forwards registration, lookup and closing to the process-wide table of kernel objects, so a
 * handle is live only from its registration until it is closed.
 */
#include "kernel/KernelObject.h"

#include "kernel/HandleTable.h"

namespace platform {

HANDLE RegisterKernelObject(KernelObject* object) noexcept
{
    return HandleTable<KernelObject>::Instance().Register(std::unique_ptr<KernelObject>(object));
}

KernelObject* FindAnyKernelObject(HANDLE handle) noexcept
{
    return HandleTable<KernelObject>::Instance().Find(handle);
}

bool CloseKernelObject(HANDLE handle) noexcept
{
    return HandleTable<KernelObject>::Instance().Release(handle);
}

} // namespace platform
