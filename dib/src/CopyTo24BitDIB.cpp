#include <functional>
#include <optional>

#include "PixelRows.h"
#include "dib/CDIBFactory.h"

CDIBPtr CopyTo24BitDIB(const CDIBPtr& source, DIBProgressCallback callback, void* userData)
{
    // The copy reads four bytes per pixel, so only 32-bit sources are taken.
    if (!source || source->GetBitCount() != 32)
        return CDIBPtr();
    const std::shared_ptr<CDIBFactory> factory = GetDIBFactory();
    if (!factory)
        return CDIBPtr();
    const std::int32_t width = source->GetWidth();
    const std::int32_t height = source->GetHeight(); // never negative: the copy is bottom-up
    CDIBPtr destination = factory->GetDIB(width, height, 24, 0, nullptr, false);
    if (!destination)
        return CDIBPtr(); // the factory has written its line

    // Destination first, then source; released in reverse, so the destination view goes last.
    const std::optional<DIB_LockedBits> destinationView = destination->LockBits(destination);
    if (!destinationView)
        return CDIBPtr();
    const std::optional<DIB_LockedBits> sourceView = source->LockBits(source);
    if (!sourceView)
        return CDIBPtr();
    const DIBRowFunctor destinationRow = destinationView->GetRowFunctor();
    const DIBRowFunctor sourceRow = sourceView->GetRowFunctor();

    for (std::int32_t i = 0; i < height; ++i) {
        const BYTE* s = sourceRow(i);
        BYTE* d = destinationRow(i);
        // Blue, green and red kept; the fourth byte dropped as it is, and the row's filler bytes
        // past 3 x width left alone.
        dib_detail::DropFourthBytes(s, d, width);
        if (callback != nullptr && callback(userData, i, height) == 0)
            return CDIBPtr(); // the new image goes with the last local handle
    }
    return destination;
}
