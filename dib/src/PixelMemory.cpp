#include "PixelMemory.h"

#include <array>
#include <atomic>
#include <limits>
#include <new>

#include "dib/DIBAllocationFilter.h"
#include "platform/IdleMemory.h"
#include "platform/MemoryHints.h"
#include "platform/ThreadSafety.h"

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

using platform::Mutex;
using platform::MutexLock;

// A large block freed comes back from the system, for the next image of its size, as fresh pages
// that are faulted in and zeroed only to be written whole by the copy that fills them; and giving
// it back tears its mappings down. So the last two large blocks freed (at most one past 64 MiB)
// are kept for the next images, as the platform keeps its drawing targets: a page decoded after
// one of its size is copied into memory that is there already. They go back before a page's
// packed block is had, which is not kept: a page decode then holds no more memory at once than
// without them. A 24-bit copy is written into its page's drawing target's memory when the
// platform lends it (see Borrow), and goes back there, so these serve what no target's memory
// does. Kept by the process, not per thread: a thread-local object with a destructor would keep
// the module from being unloaded.
constexpr std::uint64_t kKeptFrom = std::uint64_t{4} << 20;
constexpr std::size_t kKeptBlocks = 2;
constexpr std::size_t kLargeBlock = std::size_t{64} << 20;

enum class Kind
{
    Aligned,
    Array,
};

struct Block
{
    BYTE* data = nullptr;
    std::size_t bytes = 0;
    Kind kind = Kind::Aligned;
};

void GiveBack(const Block& block) noexcept
{
    if (block.data == nullptr)
        return;
    if (block.kind == Kind::Aligned)
        ::operator delete(block.data, kAlignment);
    else
        delete[] block.data;
}

// The sizes of the large blocks handed out (a fixed table: a block it has no room for is not kept
// when freed), and the blocks kept. Its destructor, at exit or when the module is unloaded, gives
// the kept ones back; a block freed after that is not kept.
struct LargeBlocks
{
    struct Entry
    {
        BYTE* data = nullptr;
        std::size_t bytes = 0;
        bool lent = false; // a drawing target's memory, which goes back to the targets
    };
    Mutex mutex;
    std::array<Entry, 64> live GUARDED_BY(mutex);
    Block kept[kKeptBlocks] GUARDED_BY(mutex);
    bool gone GUARDED_BY(mutex) = false;

    LargeBlocks() = default;
    LargeBlocks(const LargeBlocks&) = delete;
    LargeBlocks& operator=(const LargeBlocks&) = delete;
    ~LargeBlocks()
    {
        const MutexLock lock(mutex);
        gone = true;
        for (Block& block : kept) {
            GiveBack(block);
            block = Block{};
        }
    }
};
LargeBlocks& Large()
{
    static LargeBlocks large;
    return large;
}

bool Register(BYTE* data, std::size_t bytes, bool lent = false) noexcept
{
    LargeBlocks& large = Large();
    const MutexLock lock(large.mutex);
    for (LargeBlocks::Entry& entry : large.live)
        if (entry.data == nullptr) {
            entry = {data, bytes, lent};
            return true;
        }
    return false;
}

// A page's 24-bit copy is made once its drawing target has been read back: the target's memory,
// idle from then on, holds it, rather than fresh memory beside the kept target. A page decode
// then holds two pages at its peak, and the target's memory still serves the next page.
BYTE* Borrow(std::uint64_t bytes) noexcept
{
    if (bytes < kKeptFrom)
        return nullptr;
    auto* block = static_cast<BYTE*>(BorrowIdlePixelMemory(static_cast<SIZE_T>(bytes)));
    if (block != nullptr && !Register(block, static_cast<std::size_t>(bytes), true)) {
        ReturnPixelMemory(block); // unknown when freed, so not taken at all
        return nullptr;
    }
    return block;
}

// A kept block of the kind, of at least `bytes` and not wastefully larger, taken out and
// registered again with its own size.
BYTE* Reuse(std::uint64_t bytes, Kind kind) noexcept
{
    if (bytes < kKeptFrom)
        return nullptr;
    LargeBlocks& large = Large();
    Block taken;
    {
        const MutexLock lock(large.mutex);
        Block* best = nullptr;
        for (Block& block : large.kept)
            if (block.data != nullptr && block.kind == kind && block.bytes >= bytes && block.bytes / 2 <= bytes &&
                (best == nullptr || block.bytes < best->bytes))
                best = &block;
        if (best == nullptr)
            return nullptr;
        taken = *best;
        *best = Block{};
    }
    Register(taken.data, taken.bytes);
    return taken.data;
}

// A freed block: kept in a free place, else in the other large one's or the oldest one's, which
// goes back to the system; given back itself when its size is not known or nothing is kept now.
void Release(BYTE* data, Kind kind) noexcept
{
    if (data == nullptr)
        return;
    LargeBlocks& large = Large();
    Block out{data, 0, kind};
    bool lent = false;
    {
        const MutexLock lock(large.mutex);
        LargeBlocks::Entry* entry = nullptr;
        for (LargeBlocks::Entry& e : large.live)
            if (e.data == data)
                entry = &e;
        if (entry != nullptr && entry->lent) {
            *entry = {};
            out = Block{};
            lent = true;
        } else if (entry != nullptr && !large.gone) {
            const Block block{data, entry->bytes, kind};
            *entry = {};
            std::size_t at = kKeptBlocks;
            if (block.bytes > kLargeBlock)
                for (std::size_t i = 0; i < kKeptBlocks; ++i)
                    if (large.kept[i].data != nullptr && large.kept[i].bytes > kLargeBlock)
                        at = i;
            for (std::size_t i = 0; i < kKeptBlocks && at == kKeptBlocks; ++i)
                if (large.kept[i].data == nullptr)
                    at = i;
            if (at == kKeptBlocks)
                at = kKeptBlocks - 1;
            out = large.kept[at];
            for (std::size_t i = at; i > 0; --i)
                large.kept[i] = large.kept[i - 1];
            large.kept[0] = block;
        } else if (entry != nullptr) {
            *entry = {};
        }
    }
    if (lent)
        ReturnPixelMemory(data);
    GiveBack(out); // outside the lock: tearing a large mapping down takes a while
}

} // namespace

BYTE* AllocateAligned(std::uint64_t bytes) noexcept
{
    if (!Permitted(bytes))
        return nullptr;
    if (BYTE* kept = Reuse(bytes, Kind::Aligned))
        return kept;
    void* block = ::operator new(static_cast<std::size_t>(bytes), kAlignment, std::nothrow);
    AdviseLargeBlock(block, static_cast<SIZE_T>(bytes)); // pixel rows are written whole, soon
    if (block != nullptr && bytes >= kKeptFrom)
        Register(static_cast<BYTE*>(block), static_cast<std::size_t>(bytes));
    return static_cast<BYTE*>(block);
}

void FreeAligned(BYTE* block) noexcept { Release(block, Kind::Aligned); }

BYTE* AllocateArray(std::uint64_t bytes) noexcept
{
    if (!Permitted(bytes))
        return nullptr;
    if (BYTE* kept = Reuse(bytes, Kind::Array))
        return kept;
    if (BYTE* lent = Borrow(bytes))
        return lent;
    try {
        BYTE* block = new (std::nothrow) BYTE[static_cast<std::size_t>(bytes)];
        AdviseLargeBlock(block, static_cast<SIZE_T>(bytes));
        if (block != nullptr && bytes >= kKeptFrom)
            Register(block, static_cast<std::size_t>(bytes));
        return block;
    } catch (const std::bad_alloc&) {
        // A replaced allocator may still throw; it means the same as null.
        return nullptr;
    }
}

void FreeArray(BYTE* block) noexcept { Release(block, Kind::Array); }

void GiveBackKept(std::uint64_t bytes) noexcept
{
    if (bytes < kKeptFrom)
        return;
    LargeBlocks& large = Large();
    Block out[kKeptBlocks];
    {
        const MutexLock lock(large.mutex);
        for (std::size_t i = 0; i < kKeptBlocks; ++i) {
            out[i] = large.kept[i];
            large.kept[i] = Block{};
        }
    }
    for (const Block& block : out)
        GiveBack(block);
}

} // namespace dib_detail

void SetDIBAllocationFilter(DIBAllocationFilter filter) noexcept
{
    dib_detail::g_filter.store(filter, std::memory_order_release);
}
