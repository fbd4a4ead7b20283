#include "platform/MemoryHints.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {

// The large-page size of x86-64; only whole, aligned large pages inside the block qualify.
constexpr std::uintptr_t kLargePage = 2u << 20;
constexpr SIZE_T kLargeBlock = 4u << 20;
// Large pages are had this much at a time, each step timed.
constexpr std::uintptr_t kStep = 2 * kLargePage;
// Clearing a large page the system has at hand takes a few hundredths of a millisecond a MiB, and
// small pages about half a millisecond a MiB; where the memory behind a large page must first be
// fetched (a virtual machine whose host took back the guest's free memory), three or four. A step
// slower than this leaves the rest of the block to small pages.
constexpr std::chrono::microseconds kSlowStep{6000};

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
    // The block is written whole next, so its pages are had now, in a few calls rather than a fault
    // each; as large pages for as long as they come quickly. Only hints: where a call is refused,
    // the pages are had as they are written, as before.
    for (std::uintptr_t at = first; at < last;) {
        const std::uintptr_t end = std::min(at + kStep, last);
        auto* const step = reinterpret_cast<void*>(at);
        madvise(step, end - at, MADV_HUGEPAGE);
        const auto started = std::chrono::steady_clock::now();
        if (madvise(step, end - at, MADV_POPULATE_WRITE) != 0)
            return;
        at = end;
        if (std::chrono::steady_clock::now() - started > kSlowStep) {
            if (at < last)
                madvise(reinterpret_cast<void*>(at), last - at, MADV_POPULATE_WRITE);
            return;
        }
    }
}
