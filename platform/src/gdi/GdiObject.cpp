/*
 * Forwards registering, finding and deleting GDI objects to one HandleTable<GdiObject>, so a
 * handle given out by the first is what the other two look up.
 */
#include "gdi/GdiObject.h"

#include "kernel/HandleTable.h"
#include "platform/Gdi.h"

namespace platform {

HGDIOBJ RegisterGdiObject(GdiObject* object) noexcept
{
    // The temporary unique_ptr owns the object before the table sees it, so a failed registration
    // leaks nothing.
    return HandleTable<GdiObject>::Instance().Register(std::unique_ptr<GdiObject>(object));
}

GdiObject* FindGdiObject(HGDIOBJ handle) noexcept
{
    return HandleTable<GdiObject>::Instance().Find(handle);
}

bool DeleteGdiObject(HGDIOBJ handle) noexcept
{
    return HandleTable<GdiObject>::Instance().Release(handle);
}

} // namespace platform

BOOL DeleteObject(HGDIOBJ object) { return platform::DeleteGdiObject(object) ? TRUE : FALSE; }
