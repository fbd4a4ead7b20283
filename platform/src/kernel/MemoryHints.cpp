#include "platform/MemoryHints.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

// The large-page size of x86-64; only whole, aligned large pages inside the block qualify.
constexpr std::uintptr_t kLargePage = 2u << 20;
constexpr SIZE_T kLargeBlock = 4u << 20;

} // namespace

void AdviseLargeBlock(void* address, SIZE_T bytes)
{
    if (address == nullptr || bytes < kLargeBlock)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (last <= first)
        return;
    // Only a hint: where large pages are off or refused, nothing changes.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
