// Pixel allocations of the image buffer library, all of which report failure as null.
#pragma once
#include <cstdint>

#include "platform/WinTypes.h"

namespace dib_detail {

// 16-byte aligned; release with FreeAligned.
BYTE* AllocateAligned(std::uint64_t bytes) noexcept;
void FreeAligned(BYTE* block) noexcept;
// Released with FreeArray.
BYTE* AllocateArray(std::uint64_t bytes) noexcept;
void FreeArray(BYTE* block) noexcept;
// Gives the large buffers this thread keeps for reuse back to the system, before a block of that
// many bytes is had elsewhere (a small one takes nothing).
void GiveBackKept(std::uint64_t bytes) noexcept;

} // namespace dib_detail
