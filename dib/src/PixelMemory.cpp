#include "PixelMemory.h"

#include <atomic>
#include <limits>
#include <new>

#include "dib/DIBAllocationFilter.h"
#include "platform/MemoryHints.h"

namespace dib_detail {
namespace {

std::atomic<DIBAllocationFilter> g_filter{nullptr};

bool Permitted(std::uint64_t bytes) noexcept
{
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max())
        return false;
    const DIBAllocationFilter filter = g_filter.load(std::memory_order_acquire);
    return filter == nullptr || filter(bytes);
}

constexpr std::align_val_t kAlignment{16};

} // namespace

BYTE* AllocateAligned(std::uint64_t bytes) noexcept
{
    if (!Permitted(bytes))
        return nullptr;
    void* block = ::operator new(static_cast<std::size_t>(bytes), kAlignment, std::nothrow);
    AdviseLargeBlock(block, static_cast<SIZE_T>(bytes)); // pixel rows are written whole, soon
    return static_cast<BYTE*>(block);
}

void FreeAligned(BYTE* block) noexcept
{
    if (block != nullptr)
        ::operator delete(block, kAlignment);
}

BYTE* AllocateArray(std::uint64_t bytes) noexcept
{
    if (!Permitted(bytes))
        return nullptr;
    try {
        BYTE* block = new (std::nothrow) BYTE[static_cast<std::size_t>(bytes)];
        AdviseLargeBlock(block, static_cast<SIZE_T>(bytes));
        return block;
    } catch (const std::bad_alloc&) {
        // A replaced allocator may still throw; it means the same as null.
        return nullptr;
    }
}

} // namespace dib_detail

void SetDIBAllocationFilter(DIBAllocationFilter filter) noexcept
{
    dib_detail::g_filter.store(filter, std::memory_order_release);
}
