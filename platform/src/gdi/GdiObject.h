// The objects behind GDI handles. A handle is the object's address; a table of the live ones
// lets DeleteObject refuse handles that are not (or no longer) objects. Each kind of GDI object
// (bitmaps, brushes, ...) derives from GdiObject.
#pragma once
#include "platform/WinTypes.h"

namespace platform {

class GdiObject
{
public:
    GdiObject() = default;
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    virtual ~GdiObject() = default;
};

// Takes ownership and returns the handle; null if it cannot be recorded (the object is deleted).
HGDIOBJ RegisterGdiObject(GdiObject* object) noexcept;
// The live object behind `handle`, or null.
GdiObject* FindGdiObject(HGDIOBJ handle) noexcept;
// Removes and deletes; false for a handle that is not live.
bool DeleteGdiObject(HGDIOBJ handle) noexcept;

} // namespace platform
