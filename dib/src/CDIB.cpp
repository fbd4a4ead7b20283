/*
 * Builds a bitmap in its constructor and hands out guarded access to its pixels. Creation runs in
 * a fixed order: header and colour table first, then the figures derived from them, then the size
 * limits, then the pixel memory, whose layout depends on the depth. Access takes a reader share,
 * tests whether the pixels are in memory and, if not, gives the share up, maps under the writer
 * side and starts again. A locked view copies the addresses while its share is held and turns them
 * into a function from row index to row pointer.
 */
#include "dib/CDIB.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "PixelMemory.h"
#include "platform/MulDiv.h"

namespace {

constexpr std::uint64_t kMaxStride = 2'147'483'647;               // 2^31 - 1
constexpr std::uint64_t kMaxImageBytes = 2'305'843'009'213'693'951; // 2^61 - 1
constexpr std::uint64_t kMaxChunkBytes = 4'194'304;                 // 4 MiB

constexpr std::uint64_t RoundUpTo16(std::uint64_t n) { return (n + 15) & ~std::uint64_t{15}; }

[[noreturn]] void FailCreation() { throw std::int32_t{-1}; }

const RGBQUAD* ColorTableOf(const BITMAPINFOHEADER* header)
{
    // The table follows the 40-byte header in the same block.
    return reinterpret_cast<const RGBQUAD*>(header + 1);
}

} // namespace

// A nonzero biClrUsed wins over the depth, so an 8-bit header that names 10 colours gives 10, and
// one that names 300 gives 256.
std::int32_t GetColorCount(const BITMAPINFOHEADER& header)
{
    if (header.biClrUsed != 0)
        return static_cast<std::int32_t>(header.biClrUsed < 256u ? header.biClrUsed : 256u);
    if (header.biBitCount <= 8)
        return std::int32_t{1} << header.biBitCount;
    return 0;
}

// The private mark is tested before the depth, so a private 24-bit header gives 80 and not 40. A
// depth of 48 has no case of its own and gives 0.
std::int32_t GetPixelFormatCode(const BITMAPINFOHEADER* header)
{
    if (header->biCompression == CDIB_COMPRESSION_PRIVATE)
        return 80;
    switch (header->biBitCount) {
    case 64:
        return 48;
    case 32:
        return 296;
    case 24:
        return 40;
    case 16:
        return 37;
    case 1:
    case 4:
    case 8: {
        const RGBQUAD* table = ColorTableOf(header);
        const std::int32_t count = GetColorCount(*header);
        bool gray = true;
        // Stops at the first entry whose three channels differ. The order of the levels does not
        // matter, so a reversed gray ramp still counts as gray: 72 for 8 bits, against 136 with
        // one coloured entry.
        for (std::int32_t i = 0; i < count && gray; ++i)
            gray = table[i].rgbBlue == table[i].rgbGreen && table[i].rgbGreen == table[i].rgbRed;
        return (gray ? 64 : 128) + header->biBitCount;
    }
    default:
        return 0;
    }
}

void CDIB::FreeHeader::operator()(BITMAPINFOHEADER* header) const noexcept { std::free(header); }

// A throw from here skips ~CDIB, but members already built are still destroyed, so the header
// block and whatever m_storage owns are freed without clean-up code at the failure points.
CDIB::CDIB(std::int32_t width, std::int32_t height, WORD bitsPerPixel, std::int32_t colorCount,
           const RGBQUAD* palette, bool privateFlag, bool chunkFallbackAllowed)
{
    CreateBitmapInfo(width, height, bitsPerPixel, colorCount, palette, privateFlag);
    const BITMAPINFOHEADER& header = *m_header;
    if (header.biWidth == 0 || header.biHeight == 0 || header.biBitCount == 0)
        FailCreation();
    // Negated through unsigned arithmetic: the most negative value stays negative and is refused
    // by the size limits.
    auto magnitude = [](LONG v) {
        return v < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)) : v;
    };
    m_width = magnitude(header.biWidth);
    m_height = magnitude(header.biHeight);
    // Needs the finished colour table, because the code for 1, 4 and 8 bits depends on its
    // entries.
    m_pixelFormat = GetPixelFormatCode(m_header.get());
    // The leading :: is required: inside the class the member of the same name, which takes no
    // argument, hides the free function.
    m_colorCount = ::GetColorCount(header);
    CheckSizeLimits();

    if (bitsPerPixel == 32) {
        if (!AllocateAlignedBits())
            FailCreation();
    } else if (!AllocateHeapArray()) {
        // Reached when one contiguous block could not be had. Depths below 48 fail here even if
        // the fallback is allowed, and 32-bit images never get this far.
        if (!chunkFallbackAllowed || bitsPerPixel < 48 || !AllocateChunks())
            FailCreation();
    }
    // Pixels are left as the allocator gives them (row filler of heap arrays excepted).
}

CDIB::~CDIB()
{
    // Done by hand so that the pixels go while m_lock and the header still exist; left to member
    // destruction, m_lock, declared last, would go first.
    m_storage.emplace<std::monostate>();
    m_header.reset();
}

void CDIB::CreateBitmapInfo(std::int32_t width, std::int32_t height, WORD bitsPerPixel, std::int32_t colorCount,
                            const RGBQUAD* palette, bool privateFlag)
{
    // Without a palette, 8 bits and fewer always get their full gray table.
    const bool fullTable = palette == nullptr && bitsPerPixel <= 8;
    // A negative count, and a palette with no count for a depth whose header would then claim
    // 2^depth entries, describe no table that could be built.
    if (!fullTable && (colorCount < 0 || (palette != nullptr && colorCount == 0 && bitsPerPixel <= 8)))
        FailCreation();
    // A missing palette at 4 bits gives 16 entries whatever colorCount says; at 24 bits colorCount
    // is taken as it is, and 0 gives no table.
    const std::uint32_t entries = fullTable ? std::uint32_t{1} << bitsPerPixel : static_cast<std::uint32_t>(colorCount);

    // Header and table share one block because ColorTableOf finds the table right behind the
    // header. Zeroed memory also covers the header fields not set below.
    void* block = std::calloc(1, sizeof(BITMAPINFOHEADER) + std::size_t{entries} * sizeof(RGBQUAD));
    if (block == nullptr)
        FailCreation();
    m_header.reset(static_cast<BITMAPINFOHEADER*>(block));
    BITMAPINFOHEADER& header = *m_header;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height; // sign kept: negative means the first row in memory is the top one
    header.biPlanes = 1;
    header.biBitCount = bitsPerPixel;
    header.biCompression = privateFlag ? CDIB_COMPRESSION_PRIVATE : BI_RGB;
    // Overrides the private mark set just above, so that mark survives only at depths other than
    // 32, 48 and 64.
    if (bitsPerPixel == 48 || bitsPerPixel == 64)
        header.biCompression = CDIB_COMPRESSION_DEEP;
    else if (bitsPerPixel == 32)
        header.biCompression = CDIB_COMPRESSION_32BPP;
    header.biClrUsed = entries;
    header.biClrImportant = entries;

    auto* table = reinterpret_cast<RGBQUAD*>(m_header.get() + 1);
    if (palette != nullptr) {
        for (std::uint32_t i = 0; i < entries; ++i)
            table[i] = palette[i];
    } else if (entries > 1) {
        // Spreads the levels evenly from 0 to 255. With 16 entries last is 15 and the step is 17:
        // 0, 17, 34 up to 255. The test for more than one entry keeps the divisor from being 0.
        const int last = static_cast<int>(entries - 1);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const auto level = static_cast<BYTE>(MulDiv(static_cast<int>(i), 255, last));
            table[i] = RGBQUAD{level, level, level, 0};
        }
    }
    // A single entry without a palette stays all zero.
}

std::uint64_t CDIB::StrideFor(bool chunked) const noexcept
{
    const WORD bits = m_header->biBitCount;
    const auto width = static_cast<std::uint64_t>(static_cast<std::uint32_t>(m_width));
    // Rounds the row's bits up to whole 32-bit units. For 3 pixels of 24 bits, (72 + 31) / 32 is
    // 3, so 12 bytes. A 32-bit row of 5 pixels takes 20 bytes and is raised to 32 below.
    const std::uint64_t standard = ((width * bits + 31) / 32) * 4;
    if (chunked)
        return RoundUpTo16(standard);
    if (bits == 32)
        return RoundUpTo16(width * 4);
    return standard;
}

// The narrowing loses nothing once creation has succeeded: CheckSizeLimits bounds the contiguous
// stride, and a chunked stride is at most one chunk.
std::uint32_t CDIB::GetStride() const noexcept { return static_cast<std::uint32_t>(StrideFor(m_chunked)); }

void CDIB::CheckSizeLimits() const
{
    if (m_width < 0 || m_height < 0)
        FailCreation();
    const std::uint64_t stride = StrideFor(false);
    // The stride is tested first, which keeps the product below 2^62 and so free of wrap-around.
    // The limit applies after padding: 536,870,911 pixels of 32 bits need 2,147,483,644 bytes,
    // which round up to 2^31 and are refused.
    if (stride > kMaxStride || stride * static_cast<std::uint64_t>(m_height) > kMaxImageBytes)
        FailCreation();
}

bool CDIB::AllocateAlignedBits()
{
    m_storage.emplace<std::monostate>();
    DIB_AlignedBlock& block = m_storage.emplace<DIB_AlignedBlock>();
    const std::uint64_t stride = GetStride();
    const std::uint64_t size = stride * static_cast<std::uint64_t>(m_height);
    if (size <= kMaxImageBytes)
        block = DIB_AlignedBlock::Allocate(size);
    m_bits = block.Get();
    if (m_bits == nullptr)
        return false;
    // True when padding was added: a width of 5 has 20 bytes of pixels in a 32-byte row, while a
    // width of 4 fills its 16 bytes exactly.
    m_wideStride = stride != static_cast<std::uint64_t>(m_width) * 4;
    return true;
}

bool CDIB::AllocateHeapArray() noexcept
{
    const std::uint64_t size = std::uint64_t{GetStride()} * static_cast<std::uint64_t>(m_height);
    // Held locally until it is known to exist, so a failure leaves m_storage and m_bits untouched
    // for the chunk fallback.
    DIB_HeapArray array(dib_detail::AllocateArray(size));
    if (!array)
        return false;
    m_bits = array.get();
    m_storage.emplace<DIB_HeapArray>(std::move(array));
    // Row filler is never written by the copies, and a large buffer may be one an earlier picture
    // had: zeroed here, no earlier pixels reach an exported block or a saved file.
    const std::uint64_t stride = GetStride();
    // Bytes that hold pixels, rounded up: 3 pixels of 24 bits use 9 of the 12 bytes in a row,
    // leaving 3 to clear.
    const std::uint64_t used = (static_cast<std::uint64_t>(m_width) * m_header->biBitCount + 7) / 8;
    if (used < stride) {
        for (std::uint64_t row = 0; row < static_cast<std::uint64_t>(m_height); ++row)
            std::memset(m_bits + row * stride + used, 0, static_cast<std::size_t>(stride - used));
    }
    return true;
}

bool CDIB::AllocateChunks()
{
    const std::uint64_t stride = StrideFor(true);
    // Whole rows per chunk. A stride of 8,000 gives 524, so a height of 1,200 makes three chunks
    // of 524, 524 and 152 rows. The equal count in all but the last is what lets
    // GetFunctor_GetRowPointer find a row by division.
    const std::uint64_t rowsPerChunk = kMaxChunkBytes / stride;
    if (rowsPerChunk == 0)
        return false; // a single row is larger than a chunk may be
    const auto height = static_cast<std::uint64_t>(m_height);
    const std::uint64_t remainder = height % rowsPerChunk;
    const std::uint64_t count = height / rowsPerChunk + (remainder != 0 ? 1 : 0);
    if (count == 0)
        return false;

    m_storage.emplace<std::monostate>();
    DIB_ChunkList& list = m_storage.emplace<DIB_ChunkList>();
    list.chunks.resize(static_cast<std::size_t>(count));
    list.stride = stride;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t rows = (i == count - 1 && remainder != 0) ? remainder : rowsPerChunk;
        const std::uint64_t bytes = rows * stride;
        DIB_Chunk& chunk = list.chunks[static_cast<std::size_t>(i)];
        chunk.Release();
        DIB_AlignedBlock block = DIB_AlignedBlock::Allocate(bytes);
        if (block.Get() == nullptr)
            return false; // the chunks made so far go with the storage
        chunk.block.emplace<DIB_AlignedBlock>(std::move(block));
        chunk.size = bytes;
        chunk.rows = static_cast<std::uint32_t>(rows);
    }
    // Set last, once each chunk has memory, since GetStride and TestReadiness switch to the
    // chunked layout on this flag. m_bits stays null.
    m_chunked = true;
    return true;
}

const RGBQUAD* CDIB::GetColorTable() const noexcept
{
    return m_colorCount != 0 ? ColorTableOf(m_header.get()) : nullptr;
}

// The caller must hold a share, or the answer may be out of date at once. NeedsMapping for
// contiguous storage means just that m_bits is null; whether a file stands behind it is settled by
// MapBits.
CDIB::Readiness CDIB::TestReadiness() const
{
    if (!m_chunked)
        return m_bits != nullptr ? Readiness::Ready : Readiness::NeedsMapping;
    const DIB_ChunkList& list = std::get<DIB_ChunkList>(m_storage);
    Readiness result = Readiness::Ready;
    for (const DIB_Chunk& chunk : list.chunks) {
        if (chunk.IsPresent())
            continue;
        // An aligned chunk without memory cannot be brought in by mapping; asking again would
        // repeat without end.
        if (std::holds_alternative<DIB_AlignedBlock>(chunk.block))
            return Readiness::Unreachable;
        // The scan goes on, because a later chunk may still turn out to be unreachable, and that
        // outranks this result.
        result = Readiness::NeedsMapping;
    }
    return result;
}

// Returns with the share that was held during the successful test, so the pixels stay ready for as
// long as the caller keeps it. After mapping, the test is repeated under a new share, as another
// thread may have had the lock in between.
template <typename Acquire>
auto CDIB::EnsureReady(Acquire acquire) -> std::optional<decltype(acquire())>
{
    std::optional<decltype(acquire())> result;
    for (;;) {
        result.reset();
        result.emplace(acquire());
        const Readiness readiness = TestReadiness();
        if (readiness == Readiness::Ready)
            return result;
        // The writer side must not be asked for while this thread holds a share.
        result.reset();
        if (readiness == Readiness::Unreachable || !MapBits())
            return result;
    }
}

std::optional<CDIBReaderLockGuard> CDIB::EnsureBitsReadyForUse()
{
    return EnsureReady([this] { return CDIBReaderLockGuard(m_lock); });
}

std::optional<CDIBLock> CDIB::EnsureBitsReadyForUse(CDIBPtr& self)
{
    // Copies the handle on each attempt, so self is still intact if the share has to be dropped
    // and taken again. It must refer to this CDIB, otherwise the share would guard another object;
    // LockBits checks that first.
    return EnsureReady([&self] { return CDIBLock(self); });
}

// Waits for current readers to finish, so m_bits and the views do not change under them. If one
// chunk fails, those mapped before it stay mapped. Storage with no file behind it, such as a heap
// array, gives false, which ends the loop in EnsureReady.
bool CDIB::MapBits()
{
    const QuelbrinCore::CWriterLockGuard<QuelbrinCore::CMultiReadSingleWriteMutex_RP> writer(m_lock);
    if (auto* mapped = std::get_if<DIB_MappedFile>(&m_storage)) {
        m_bits = mapped->Map();
        return m_bits != nullptr;
    }
    if (auto* list = std::get_if<DIB_ChunkList>(&m_storage)) {
        for (DIB_Chunk& chunk : list->chunks) {
            if (auto* chunkFile = std::get_if<DIB_MappedFile>(&chunk.block)) {
                if (chunkFile->Map() == nullptr)
                    return false;
            }
        }
        return true;
    }
    return false;
}

std::optional<DIB_LockedBits> CDIB::LockBits(CDIBPtr self)
{
    std::optional<DIB_LockedBits> view;
    if (self.Get() != this)
        return view;
    std::optional<CDIBLock> lock = EnsureBitsReadyForUse(self);
    // The view is built here and then moved in, because its constructor is private and
    // std::optional could not call it.
    if (lock)
        view.emplace(DIB_LockedBits(*this, std::move(*lock)));
    return view;
}

DIBRowFunctor CDIB::GetFunctor_GetRowPointer(BYTE* bits, int height, unsigned int stride,
                                             const std::vector<DIB_Chunk>* chunks)
{
    if (chunks == nullptr) {
        if (bits == nullptr)
            return [](int) -> BYTE* { return nullptr; };
        return [bits, height, stride](int row) -> BYTE* {
            if (row < 0 || row >= height)
                return nullptr;
            return bits + static_cast<std::size_t>(row) * stride;
        };
    }
    std::vector<BYTE*> bases;
    bases.reserve(chunks->size());
    // Base addresses are copied into the functor, so it does not refer to the chunk vector
    // afterwards, but it holds no share of its own.
    for (const DIB_Chunk& chunk : *chunks)
        bases.push_back(chunk.GetBase());
    const int rowsPerChunk = chunks->empty() ? 0 : static_cast<int>(chunks->front().rows);
    if (rowsPerChunk <= 0)
        return [](int) -> BYTE* { return nullptr; };
    return [bases = std::move(bases), height, stride, rowsPerChunk](int row) -> BYTE* {
        if (row < 0 || row >= height)
            return nullptr;
        // With 524 rows per chunk and a stride of 8,000, row 600 is row 76 of the second chunk,
        // 608,000 bytes in. The range test above keeps the chunk index within the list.
        return bases[static_cast<std::size_t>(row / rowsPerChunk)] +
               static_cast<std::size_t>(row % rowsPerChunk) * stride;
    };
}

// The lock argument already holds its share while the fields are copied, so the addresses cannot
// change between the copy and the move into m_lock.
DIB_LockedBits::DIB_LockedBits(const CDIB& dib, CDIBLock lock)
    : m_bits(dib.m_bits), m_width(dib.m_width), m_height(dib.m_height), m_bitCount(dib.GetBitCount()),
      m_stride(dib.GetStride()), m_pixelFormat(dib.m_pixelFormat), m_colorTable(dib.GetColorTable()),
      m_chunks(dib.m_chunked ? &std::get<DIB_ChunkList>(dib.m_storage).chunks : nullptr), m_lock(std::move(lock))
{
}

DIBRowFunctor DIB_LockedBits::GetRowFunctor() const
{
    return CDIB::GetFunctor_GetRowPointer(m_bits, m_height, m_stride, m_chunks);
}
