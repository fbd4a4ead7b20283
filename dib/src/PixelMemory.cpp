#include "PixelMemory.h"

#include <array>
#include <atomic>
#include <limits>
#include <new>
#include <optional>

#include "dib/DIBAllocationFilter.h"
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
// it back tears its mappings down. So each thread keeps the last two large blocks it freed for
// its next images (at most one past 64 MiB), as the platform keeps its drawing targets: a page
// decoded after one of its size is copied into memory that is there already. They go back before
// a page's packed block is had, which is not kept: a page decode then holds no more memory at
// once than without them, and the 24-bit copy, freed last, is what serves the next page.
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
    if (block.kind == Kind::Aligned)
        ::operator delete(block.data, kAlignment);
    else
        delete[] block.data;
}

// The sizes of the large blocks handed out: a block may be freed on another thread than the one
// that had it. A fixed table, with nothing to free at exit or when the module is unloaded: a
// block it has no room for is not kept when freed.
struct LiveBlocks
{
    struct Entry
    {
        BYTE* data = nullptr;
        std::size_t bytes = 0;
    };
    Mutex mutex;
    std::array<Entry, 64> entries GUARDED_BY(mutex);
};
LiveBlocks& Live()
{
    static LiveBlocks live;
    return live;
}

void Register(BYTE* data, std::size_t bytes) noexcept
{
    LiveBlocks& live = Live();
    const MutexLock lock(live.mutex);
    for (LiveBlocks::Entry& entry : live.entries)
        if (entry.data == nullptr) {
            entry = {data, bytes};
            return;
        }
}

std::optional<std::size_t> Unregister(BYTE* data) noexcept
{
    LiveBlocks& live = Live();
    const MutexLock lock(live.mutex);
    for (LiveBlocks::Entry& entry : live.entries)
        if (entry.data == data) {
            const std::size_t bytes = entry.bytes;
            entry = {};
            return bytes;
        }
    return std::nullopt;
}

// This thread's kept blocks, given back when it ends; a block freed after that (by another
// thread-local object's destructor) is not kept.
thread_local bool t_keptGone = false;
struct KeptBlocks
{
    Block blocks[kKeptBlocks];
    KeptBlocks() = default;
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;
    ~KeptBlocks()
    {
        t_keptGone = true;
        for (const Block& block : blocks)
            if (block.data != nullptr)
                GiveBack(block);
    }
};
thread_local KeptBlocks t_kept;

// A kept block of the kind, of at least `bytes` and not wastefully larger, taken out.
std::optional<Block> TakeKept(std::size_t bytes, Kind kind) noexcept
{
    if (t_keptGone)
        return std::nullopt;
    Block* best = nullptr;
    for (Block& block : t_kept.blocks)
        if (block.data != nullptr && block.kind == kind && block.bytes >= bytes && block.bytes / 2 <= bytes &&
            (best == nullptr || block.bytes < best->bytes))
            best = &block;
    if (best == nullptr)
        return std::nullopt;
    const Block taken = *best;
    *best = Block{};
    return taken;
}

// Keeps the block in a free place, else in the other large one's or the oldest one's, which goes
// back to the system.
bool Keep(const Block& block) noexcept
{
    if (t_keptGone)
        return false;
    Block (&blocks)[kKeptBlocks] = t_kept.blocks;
    std::size_t out = kKeptBlocks;
    if (block.bytes > kLargeBlock)
        for (std::size_t i = 0; i < kKeptBlocks; ++i)
            if (blocks[i].data != nullptr && blocks[i].bytes > kLargeBlock)
                out = i;
    for (std::size_t i = 0; i < kKeptBlocks && out == kKeptBlocks; ++i)
        if (blocks[i].data == nullptr)
            out = i;
    if (out == kKeptBlocks)
        out = kKeptBlocks - 1;
    const Block evicted = blocks[out];
    for (std::size_t i = out; i > 0; --i)
        blocks[i] = blocks[i - 1];
    blocks[0] = block;
    if (evicted.data != nullptr)
        GiveBack(evicted);
    return true;
}

// A kept block for a large request, registered again with its own size.
BYTE* Reuse(std::uint64_t bytes, Kind kind) noexcept
{
    if (bytes < kKeptFrom)
        return nullptr;
    const std::optional<Block> kept = TakeKept(static_cast<std::size_t>(bytes), kind);
    if (!kept)
        return nullptr;
    Register(kept->data, kept->bytes);
    return kept->data;
}

void Release(BYTE* data, Kind kind) noexcept
{
    if (data == nullptr)
        return;
    const std::optional<std::size_t> bytes = Unregister(data);
    const Block block{data, bytes.value_or(0), kind};
    if (!bytes || !Keep(block))
        GiveBack(block);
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
    if (bytes < kKeptFrom || t_keptGone)
        return;
    for (Block& block : t_kept.blocks)
        if (block.data != nullptr) {
            GiveBack(block);
            block = Block{};
        }
}

} // namespace dib_detail

void SetDIBAllocationFilter(DIBAllocationFilter filter) noexcept
{
    dib_detail::g_filter.store(filter, std::memory_order_release);
}
