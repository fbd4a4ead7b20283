#include "graphics/Bitmap.h"

#include "platform/D3D11.h"
#include "platform/IdleMemory.h"
#include "platform/ThreadSafety.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <unordered_set>
#include <cstring>
#include <vector>

namespace platform::graphics {
namespace {

// Rows are packed, each starting on a 4-byte boundary (so an A8 bitmap's mapped pitch can be
// longer than its row): the engine draws a page in the target's own memory, as one picture
// whose rows follow each other.
constexpr UINT32 kRowAlignment = 4;
constexpr FLOAT kDefaultDpi = 96.0f;
constexpr std::size_t kPopulateFrom = std::size_t{1} << 20;
// Beyond the 16384-a-side device limit, a bound on a bitmap's whole area (16384 x 8192, 512 MiB
// at four bytes a pixel), checked before any memory is had.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 27;

bool ValidAlphaMode(D2D1_ALPHA_MODE mode)
{
    return mode == D2D1_ALPHA_MODE_PREMULTIPLIED || mode == D2D1_ALPHA_MODE_STRAIGHT ||
           mode == D2D1_ALPHA_MODE_IGNORE;
}

} // namespace

namespace {

// Shared memory is slow to come by (every page is faulted in, zeroed and accounted for in both
// processes) and to give back (every mapping of it torn down, on every processor that ran the
// process), so each host thread keeps the last stores of its drawing targets for its next pages:
// decoding one page after another at one size then reuses the same memory, and threads decoding
// at once neither share nor contend for it. Of any page size the limits allow, but at most one
// block past 64 MiB per thread.
constexpr std::size_t kCachedStores = 2;
constexpr std::size_t kLargeStore = std::size_t{64} << 20;
// A store this large is worth waiting up to kEndWait milliseconds for.
constexpr std::size_t kWaitedFor = std::size_t{64} << 20;
constexpr std::uint32_t kEndWait = 50;

struct CachedBlock
{
    std::uint8_t* data = nullptr;
    std::size_t mapped = 0;
    UniqueFd fd;
    svg::DocumentId mappedBy = 0; // the document whose worker was handed it, if any
};

// The documents whose workers may still be running: memory one of them was handed goes to no
// one else while it lives, as it may have kept its mapping.
struct LiveDocuments
{
    Mutex mutex;
    std::unordered_set<svg::DocumentId> ids GUARDED_BY(mutex);
    // Released, but their workers not yet seen to end.
    std::unordered_set<svg::DocumentId> closed GUARDED_BY(mutex);
};
LiveDocuments& Live()
{
    static LiveDocuments* const live = new LiveDocuments(); // outlives stores freed at exit
    return *live;
}

// wait: how long to wait for a released document's workers to end (they were killed as it was
// released; what is left is the system tearing them down).
bool StillMapped(svg::DocumentId id, std::uint32_t wait = 0)
{
    if (id == 0)
        return false;
    LiveDocuments& live = Live();
    {
        const MutexLock lock(live.mutex);
        if (live.ids.count(id) != 0)
            return true;
        if (live.closed.count(id) == 0)
            return false;
    }
    // Waited for without the lock, which every thread's opens, closes and targets take.
    if (!svg::GetEngine().AwaitEnded(id, wait))
        return true;
    const MutexLock lock(live.mutex);
    live.closed.erase(id);
    return false;
}

void FreeBlock(CachedBlock& block)
{
    ::munmap(block.data, block.mapped);
    block.fd.Reset();
}

// This thread's kept blocks, given back when the thread ends. A store released after that (by
// another thread-local object's destructor) is not kept: `t_blocksGone` is plain data, so it can
// be asked even then.
thread_local bool t_blocksGone = false;
struct ThreadBlocks
{
    CachedBlock blocks[kCachedStores];
    ThreadBlocks() = default;
    ThreadBlocks(const ThreadBlocks&) = delete;
    ThreadBlocks& operator=(const ThreadBlocks&) = delete;
    ~ThreadBlocks()
    {
        t_blocksGone = true;
        for (CachedBlock& block : blocks)
            if (block.data != nullptr)
                FreeBlock(block);
    }
};
thread_local ThreadBlocks t_blocks;

// A kept block of at least size bytes and not wastefully larger, that no running worker but the
// owner's own (`own`, 0 for none) can still see, taken out of the cache; the owner's own first.
std::optional<CachedBlock> TakeCached(std::size_t size, svg::DocumentId own)
{
    if (t_blocksGone)
        return std::nullopt;
    CachedBlock* best = nullptr;
    const auto rank = [own](const CachedBlock& block) { return own != 0 && block.mappedBy == own ? 0 : 1; };
    for (CachedBlock& block : t_blocks.blocks)
        if (block.data != nullptr && block.mapped >= size && block.mapped / 2 <= size &&
            (rank(block) == 0 || !StillMapped(block.mappedBy)) &&
            (best == nullptr || rank(block) < rank(*best) ||
             (rank(block) == rank(*best) && block.mapped < best->mapped)))
            best = &block;
    // A large store is slow to make anew (every page of it faulted in and zeroed), far slower than
    // the end of a worker killed a moment ago, which is all that may hold back the last page's.
    if (best == nullptr && size >= kWaitedFor)
        for (CachedBlock& block : t_blocks.blocks)
            if (block.data != nullptr && block.mapped >= size && block.mapped / 2 <= size &&
                !StillMapped(block.mappedBy, kEndWait)) {
                best = &block;
                break;
            }
    if (best == nullptr)
        return std::nullopt;
    CachedBlock taken = std::move(*best);
    *best = CachedBlock{};
    return taken;
}

// Keeps the block for reuse (taking it), giving back the oldest kept one (or the other large one)
// if need be; false when it is not kept (and left with the caller).
bool Keep(CachedBlock& block)
{
    if (t_blocksGone)
        return false;
    CachedBlock (&blocks)[kCachedStores] = t_blocks.blocks;
    // A free place first (a block taken out, or lent, leaves one wherever it was), else the
    // oldest; the other large one in any case.
    std::size_t out = kCachedStores - 1;
    for (std::size_t i = 0; i < kCachedStores; ++i)
        if (blocks[i].data == nullptr) {
            out = i;
            break;
        }
    if (block.mapped > kLargeStore)
        for (std::size_t i = 0; i < kCachedStores; ++i)
            if (blocks[i].data != nullptr && blocks[i].mapped > kLargeStore)
                out = i;
    CachedBlock evicted = std::move(blocks[out]);
    for (std::size_t i = out; i > 0; --i)
        blocks[i] = std::move(blocks[i - 1]);
    blocks[0] = std::move(block);
    if (evicted.data != nullptr)
        FreeBlock(evicted);
    return true;
}

// The document whose worker this thread last handed a target to (0 for a page no worker draws):
// the host's buffers of that page may be written into memory that worker can still see, as they
// hold only its own picture.
thread_local svg::DocumentId t_pageDocument = 0;

// Blocks lent out of the threads' kept stores: no target gets one until it is returned.
struct LentBlocks
{
    Mutex mutex;
    std::vector<CachedBlock> blocks GUARDED_BY(mutex);
};
LentBlocks& Lent()
{
    static LentBlocks* const lent = new LentBlocks(); // outlives buffers freed at exit
    return *lent;
}

} // namespace

} // namespace platform::graphics

using namespace platform::graphics;
using platform::MutexLock;

void* BorrowIdlePixelMemory(SIZE_T bytes)
{
    try {
        if (bytes == 0 || t_blocksGone)
            return nullptr;
        CachedBlock* best = nullptr;
        for (CachedBlock& block : t_blocks.blocks)
            if (block.data != nullptr && block.mapped >= bytes && block.mapped / 2 <= bytes &&
                (block.mappedBy == t_pageDocument || !StillMapped(block.mappedBy)) &&
                (best == nullptr || block.mapped < best->mapped))
                best = &block;
        if (best == nullptr)
            return nullptr;
        LentBlocks& lent = Lent();
        const MutexLock lock(lent.mutex);
        lent.blocks.push_back(std::move(*best)); // left in the cache if this throws
        *best = CachedBlock{};
        return lent.blocks.back().data;
    } catch (...) {
        return nullptr;
    }
}

bool ReturnPixelMemory(void* block)
{
    if (block == nullptr)
        return false;
    CachedBlock back;
    {
        LentBlocks& lent = Lent();
        const MutexLock lock(lent.mutex);
        auto it = lent.blocks.begin();
        while (it != lent.blocks.end() && it->data != block)
            ++it;
        if (it == lent.blocks.end())
            return false;
        back = std::move(*it);
        lent.blocks.erase(it);
    }
    // Its contents are some page's: a target that gets it next clears it as any kept store.
    if (!Keep(back))
        FreeBlock(back);
    return true;
}

namespace platform::graphics {

std::shared_ptr<PixelStore> PixelStore::Allocate(std::size_t size, Contents contents, svg::DocumentId own,
                                                 bool byWorkers)
{
    if (contents != Contents::Zero && size != 0) {
        if (std::optional<CachedBlock> block = TakeCached(size, contents == Contents::Private ? own : 0)) {
            std::unique_ptr<PixelStore> store(
                new (std::nothrow) PixelStore(block->data, size, block->mapped, std::move(block->fd)));
            if (store == nullptr) {
                FreeBlock(*block);
                return nullptr;
            }
            // Memory the same document's worker had holds nothing it has not seen; any other is
            // cleared by the caller before anyone draws into it.
            store->m_stale = contents == Contents::Private && !(own != 0 && block->mappedBy == own);
            store->m_mappedBy = block->mappedBy == own ? own : 0;
            return Share(std::move(store));
        }
    }
    return Create(size, !byWorkers);
}

std::shared_ptr<PixelStore> PixelStore::Create(std::size_t size, bool populate)
{
    const std::size_t mapped = size == 0 ? 1 : size;
    UniqueFd fd(static_cast<int>(::memfd_create("glyphora-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING)));
    if (!fd.Valid() || ::ftruncate(fd.Get(), static_cast<off_t>(mapped)) != 0)
        return nullptr;
    // Its size is fixed for good: a worker that shrank it would make the host fault on reading.
    if (::fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return nullptr;
    // A large store is about to be filled whole: its pages are had in one call, not a fault each.
    const int flags = populate && size >= kPopulateFrom ? MAP_POPULATE : 0;
    void* data = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED | flags, fd.Get(), 0);
    if (data == MAP_FAILED)
        return nullptr;
    std::unique_ptr<PixelStore> store(
        new (std::nothrow) PixelStore(static_cast<std::uint8_t*>(data), size, mapped, std::move(fd)));
    if (store == nullptr) {
        ::munmap(data, mapped);
        return nullptr;
    }
    store->m_zeroed = true; // as the kernel hands it out
    return Share(std::move(store));
}

std::shared_ptr<PixelStore> PixelStore::Share(std::unique_ptr<PixelStore> store) noexcept
{
    try {
        return std::shared_ptr<PixelStore>(std::move(store));
    } catch (...) {
        return nullptr; // still the unique owner's, which gives the memory back
    }
}

// All of the block, past the pixels too: a worker may map the whole of it.
void PixelStore::ClearAll()
{
    std::memset(m_data, 0, m_mapped);
    m_stale = false;
    m_zeroed = true;
}

void PixelStore::ClearAllBut(std::size_t rowBytes, std::size_t pitch, std::size_t rows)
{
    if (rowBytes > pitch || pitch * rows > m_size) {
        ClearAll();
        return;
    }
    if (rowBytes < pitch)
        for (std::size_t y = 0; y < rows; ++y)
            std::memset(m_data + y * pitch + rowBytes, 0, pitch - rowBytes);
    std::memset(m_data + pitch * rows, 0, m_mapped - pitch * rows);
}

PixelStore::~PixelStore()
{
    CachedBlock block{m_data, m_mapped, std::move(m_fd), m_mappedBy};
    if (!m_reusable || !Keep(block))
        FreeBlock(block);
}

UINT32 BytesPerPixel(DXGI_FORMAT format)
{
    switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
        return 4;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
        return 8;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        return 16;
    case DXGI_FORMAT_A8_UNORM:
        return 1;
    case DXGI_FORMAT_UNKNOWN:
        break;
    }
    return 0;
}

Bitmap::Bitmap(D2D1_SIZE_U size, D2D1_PIXEL_FORMAT format, FLOAT dpiX, FLOAT dpiY, D2D1_BITMAP_OPTIONS options)
    : m_size(size), m_format(format), m_dpiX(dpiX), m_dpiY(dpiY), m_options(options)
{
    const UINT32 rowBytes = size.width * BytesPerPixel(format.format); // at most 16384 * 16
    m_pitch = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

HRESULT Bitmap::Create(D2D1_SIZE_U size, const void* data, UINT32 pitch, const D2D1_BITMAP_PROPERTIES1& properties,
                       ComPtr<Bitmap>& bitmap)
{
    bitmap.Reset();
    D2D1_PIXEL_FORMAT format = properties.pixelFormat;
    if (format.format == DXGI_FORMAT_UNKNOWN)
        format.format = DXGI_FORMAT_B8G8R8A8_UNORM;
    if (format.alphaMode == D2D1_ALPHA_MODE_UNKNOWN)
        format.alphaMode = D2D1_ALPHA_MODE_PREMULTIPLIED;
    const D2D1_BITMAP_OPTIONS options = properties.bitmapOptions;
    const bool target = (options & D2D1_BITMAP_OPTIONS_TARGET) != 0;
    const bool cannotDraw = (options & D2D1_BITMAP_OPTIONS_CANNOT_DRAW) != 0;
    const bool cpuRead = (options & D2D1_BITMAP_OPTIONS_CPU_READ) != 0;

    if (BytesPerPixel(format.format) == 0 || !ValidAlphaMode(format.alphaMode))
        return D2DERR_UNSUPPORTED_PIXEL_FORMAT;
    // Only premultiplied BGRA is drawn into.
    if (target && (format.format != DXGI_FORMAT_B8G8R8A8_UNORM || format.alphaMode == D2D1_ALPHA_MODE_STRAIGHT))
        return D2DERR_UNSUPPORTED_PIXEL_FORMAT;
    constexpr UINT32 kKnownOptions =
        D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW | D2D1_BITMAP_OPTIONS_CPU_READ;
    if ((static_cast<UINT32>(options) & ~kKnownOptions) != 0 ||
        (cpuRead && (!cannotDraw || target)) || (target && cannotDraw) || properties.colorContext != nullptr)
        return E_INVALIDARG;
    if (!(properties.dpiX >= 0.0f && properties.dpiY >= 0.0f) || std::isinf(properties.dpiX) ||
        std::isinf(properties.dpiY) || ((properties.dpiX == 0.0f) != (properties.dpiY == 0.0f)))
        return E_INVALIDARG;
    if (size.width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || size.height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION)
        return D2DERR_MAX_TEXTURE_SIZE_EXCEEDED;
    if (std::uint64_t{size.width} * size.height > kMaxPixels)
        return E_OUTOFMEMORY;
    const UINT32 rowBytes = size.width * BytesPerPixel(format.format);
    if (data != nullptr && size.height > 1 && pitch < rowBytes)
        return E_INVALIDARG;

    const FLOAT dpiX = properties.dpiX == 0.0f ? kDefaultDpi : properties.dpiX;
    const FLOAT dpiY = properties.dpiY == 0.0f ? kDefaultDpi : properties.dpiY;
    ComPtr<Bitmap> created = ComPtr<Bitmap>::Attach(new (std::nothrow) Bitmap(size, format, dpiX, dpiY, options));
    if (!created)
        return E_OUTOFMEMORY;
    if (data != nullptr && rowBytes != 0 && size.height != 0) {
        created->m_store = PixelStore::Allocate(created->StoreSize(), PixelStore::Contents::Undefined);
        if (!created->m_store)
            return E_OUTOFMEMORY;
        const auto* from = static_cast<const std::uint8_t*>(data);
        created->m_store->Written();
        for (UINT32 y = 0; y < size.height; ++y)
            std::memcpy(created->m_store->Data() + std::size_t{y} * created->m_pitch, from + std::size_t{y} * pitch,
                        rowBytes);
    }
    bitmap = std::move(created);
    return S_OK;
}

D2D1_SIZE_F Bitmap::GetSize() const
{
    return {static_cast<FLOAT>(m_size.width) * kDefaultDpi / m_dpiX,
            static_cast<FLOAT>(m_size.height) * kDefaultDpi / m_dpiY};
}

void Bitmap::GetDpi(FLOAT* dpiX, FLOAT* dpiY) const
{
    if (dpiX != nullptr)
        *dpiX = m_dpiX;
    if (dpiY != nullptr)
        *dpiY = m_dpiY;
}

bool Bitmap::MakeWritable()
{
    if (m_store && m_store.use_count() == 1) {
        m_store->Written(); // the caller writes it next
        return true;
    }
    // Either never written (all zero) or shared with another bitmap, which keeps the old store.
    std::shared_ptr<PixelStore> own = PixelStore::Allocate(StoreSize(), m_store ? PixelStore::Contents::Undefined
                                                                                : PixelStore::Contents::Zero);
    if (!own)
        return false;
    if (m_store)
        std::memcpy(own->Data(), m_store->Data(), StoreSize());
    own->Written(); // the caller writes it next
    m_store = std::move(own);
    return true;
}

HRESULT Bitmap::CopyFromBitmap(const D2D1_POINT_2U* destPoint, ID2D1Bitmap* source, const D2D1_RECT_U* sourceRect)
{
    return Guarded([&]() -> HRESULT {
        const ComPtr<Bitmap> from = Recognise<Bitmap>(source);
        if (!from)
            return E_INVALIDARG;
        if (from->m_format.format != m_format.format)
            return D2DERR_UNSUPPORTED_PIXEL_FORMAT;
        if (from->m_lost)
            return D2DERR_RECREATE_TARGET;
        const D2D1_RECT_U rect = sourceRect ? *sourceRect : D2D1_RECT_U{0, 0, from->m_size.width, from->m_size.height};
        const D2D1_POINT_2U at = destPoint ? *destPoint : D2D1_POINT_2U{0, 0};
        if (rect.left > rect.right || rect.top > rect.bottom || rect.right > from->m_size.width ||
            rect.bottom > from->m_size.height)
            return E_INVALIDARG;
        const UINT32 width = rect.right - rect.left;
        const UINT32 height = rect.bottom - rect.top;
        if (at.x > m_size.width || width > m_size.width - at.x || at.y > m_size.height || height > m_size.height - at.y)
            return E_INVALIDARG;
        if (m_mapped)
            return D2DERR_WRONG_STATE;
        if (width == 0 || height == 0 || (from.Get() == this && at.x == rect.left && at.y == rect.top))
            return S_OK;

        // A CPU-read copy of a whole bitmap of the same size takes the source's pixels as they
        // are: the read-back of a drawn page then copies nothing here.
        const bool whole = at.x == 0 && at.y == 0 && width == m_size.width && height == m_size.height &&
                           from->m_size.width == m_size.width && from->m_size.height == m_size.height;
        if (whole && (m_options & D2D1_BITMAP_OPTIONS_CPU_READ) != 0) {
            m_store = from->m_store;
            return S_OK;
        }

        const std::size_t bpp = BytesPerPixel(m_format.format);
        const std::size_t rowBytes = width * bpp;
        // Rows of a copy within one bitmap are taken first, as the areas may overlap.
        std::vector<std::uint8_t> scratch;
        if (from.Get() == this && m_store) {
            scratch.resize(rowBytes * height);
            for (UINT32 y = 0; y < height; ++y)
                std::memcpy(scratch.data() + y * rowBytes,
                            m_store->Data() + (rect.top + y) * std::size_t{m_pitch} + rect.left * bpp, rowBytes);
        }
        const std::shared_ptr<PixelStore> fromStore = from->m_store; // kept while copying
        if (!MakeWritable())
            return E_OUTOFMEMORY;
        for (UINT32 y = 0; y < height; ++y) {
            std::uint8_t* to = m_store->Data() + (at.y + y) * std::size_t{m_pitch} + at.x * bpp;
            if (!scratch.empty())
                std::memcpy(to, scratch.data() + y * rowBytes, rowBytes);
            else if (fromStore)
                std::memcpy(to, fromStore->Data() + (rect.top + y) * std::size_t{from->m_pitch} + rect.left * bpp,
                            rowBytes);
            else
                std::memset(to, 0, rowBytes);
        }
        return S_OK;
    });
}

HRESULT Bitmap::Map(D2D1_MAP_OPTIONS options, D2D1_MAPPED_RECT* mappedRect)
{
    if (mappedRect == nullptr)
        return E_INVALIDARG;
    *mappedRect = {};
    if (options != D2D1_MAP_OPTIONS_READ || (m_options & D2D1_BITMAP_OPTIONS_CPU_READ) == 0)
        return E_INVALIDARG;
    if (m_mapped)
        return D2DERR_WRONG_STATE;
    if (!m_store) {
        m_store = PixelStore::Allocate(StoreSize(), PixelStore::Contents::Zero);
        if (!m_store)
            return E_OUTOFMEMORY;
    }
    m_mapped = true;
    mappedRect->pitch = m_pitch;
    mappedRect->bits = m_store->Data();
    return S_OK;
}

HRESULT Bitmap::Unmap()
{
    if (!m_mapped)
        return D2DERR_WRONG_STATE;
    m_mapped = false;
    return S_OK;
}

void WorkerDocumentOpened(svg::DocumentId id)
{
    LiveDocuments& live = Live();
    const MutexLock lock(live.mutex);
    live.ids.insert(id);
}

void WorkerDocumentClosed(svg::DocumentId id)
{
    LiveDocuments& live = Live();
    const MutexLock lock(live.mutex);
    if (live.ids.erase(id) == 0)
        return;
    // The set holds only the workers still on their way out.
    for (auto it = live.closed.begin(); it != live.closed.end();)
        it = svg::GetEngine().Ended(*it) ? live.closed.erase(it) : std::next(it);
    live.closed.insert(id);
}

bool Bitmap::PrepareForDrawing(svg::PixelTarget& target, svg::DocumentId drawer, svg::DocumentId likelyDrawer,
                               bool covering)
{
    if (m_lost)
        return false;
    if (m_store && m_store->Stale())
        m_store->ClearAll(); // a cover that never landed
    // What a worker draws into is memory of this target's own, holding no other image's pixels,
    // that no other running worker has been handed. Memory the same document's worker had may
    // serve again.
    const bool handedToAnother = drawer != 0 && m_store && m_store->MappedBy() != 0 && m_store->MappedBy() != drawer;
    if (!m_store || m_store.use_count() != 1 || handedToAnother) {
        std::shared_ptr<PixelStore> own =
            PixelStore::Allocate(StoreSize(), PixelStore::Contents::Private, drawer != 0 ? drawer : likelyDrawer,
                                 drawer != 0);
        if (!own)
            return false;
        const std::size_t rowBytes = std::size_t{m_size.width} * BytesPerPixel(m_format.format);
        if (own->Stale() && covering && drawer == 0)
            own->ClearAllBut(rowBytes, m_pitch, m_size.height);
        else if (own->Stale())
            own->ClearAll();
        // What this bitmap held is kept, unless it is about to be covered.
        if (m_store && !covering) {
            std::memcpy(own->Data(), m_store->Data(), StoreSize());
            own->Written();
        }
        m_store = std::move(own);
    }
    if (drawer != 0)
        m_store->HandTo(drawer);
    t_pageDocument = drawer;
    target.zeroed = m_store->Zeroed() ? 1 : 0;
    m_store->Written(); // by whoever draws now
    target.pixels = m_store->Data();
    target.memoryFd = m_store->Fd();
    target.size = StoreSize();
    target.width = m_size.width;
    target.height = m_size.height;
    target.stride = m_pitch;
    return true;
}

void Bitmap::Covered(bool landed)
{
    if (!m_store || !m_store->Stale())
        return;
    if (landed)
        m_store->Settled();
    else
        m_store->ClearAll();
}

} // namespace platform::graphics
