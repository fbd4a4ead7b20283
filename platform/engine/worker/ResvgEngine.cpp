// The engine over resvg (through our crate's C interface).
#include "worker/ResvgEngine.h"

#include <glyphora_resvg.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <limits>

#include "DocumentTable.h"
#include "ipc/Protocol.h"
#include "platform/ThreadSafety.h"
#include "worker/Fonts.h"
#include "worker/Inflate.h"
#include "worker/RootScanner.h"

namespace platform::svg {
namespace {

constexpr std::size_t kErrorCapacity = 512;

// Load turns bytes into a Document held in m_documents under an id; the other calls find it by
// that id. Each Document has its own mutex, so two documents can be drawn at once while calls on
// the same one take turns.
class ResvgEngine final : public ResvgWorkerEngine
{
public:
    // Both factories come through here, so no document is parsed before the fonts are set up. A
    // process that needs KeepMachineRoot or UseNoFonts must call it before making its first
    // engine.
    ResvgEngine() { SetUpFonts(); }

    LoadResult Load(const std::uint8_t* bytes, std::size_t size) override
    {
        LoadResult result;
        try {
            std::vector<std::uint8_t> inflated;
            // This bounds the bytes as they came; InflateGzip applies the same cap to what they
            // unpack to, so LoadPlain gets no more than the cap either way.
            if (size > ipc::kMaxDocumentBytes) {
                result.error = "document too large";
                return result;
            }
            if (IsGzip(bytes, size)) {
                switch (InflateGzip(bytes, size, ipc::kMaxDocumentBytes, inflated)) {
                case InflateResult::Ok:
                    break;
                case InflateResult::TooLarge:
                    result.error = "document too large once decompressed";
                    return result;
                case InflateResult::Corrupt:
                    result.error = "corrupt gzip stream";
                    return result;
                }
                // An inner gzip layer would reach the parser still compressed, and the parser's
                // own decompression has no bound.
                if (IsGzip(inflated.data(), inflated.size())) {
                    result.error = "compressed twice";
                    return result;
                }
                // From here bytes points into inflated, which is therefore declared outside this
                // block: it has to outlive the LoadPlain call.
                bytes = inflated.data();
                size = inflated.size();
            }
            return LoadPlain(bytes, size);
        } catch (...) {
            // Whatever was thrown, the caller gets a fresh result with only an error in it, and no
            // exception leaves Load.
            result = LoadResult{};
            result.error = "out of memory";
            return result;
        }
    }

    DrawOutcome Draw(DocumentId id, const PixelTarget& target, const Transform& transform, double viewportWidth,
                     double viewportHeight, std::string& error) override
    {
        // A rowCount of 0 means all rows, so a whole draw shares the checks and the lock of a band
        // draw.
        return DrawRows(id, target, transform, viewportWidth, viewportHeight, 0, 0, error);
    }

    bool BandsExact(DocumentId id, ipc::BandProfile* profile) override
    {
        const std::shared_ptr<Document> document = m_documents.Find(id);
        if (!document)
            return false;
        const MutexLock lock(document->drawing);
        // Only 1 counts as exact; any other answer makes the caller draw the document whole.
        if (glyphora_document_bands_exact(document->handle) != 1)
            return false;
        if (profile == nullptr)
            return true;
        // The copies below run over the crate's arrays, so a larger bin count there would write
        // past the end of the profile's.
        static_assert(GLYPHORA_PROFILE_BINS == ipc::kProfileBins);
        GlyphoraBandProfile measured{};
        // A document that draws nothing costs nothing, whole or in bands.
        *profile = ipc::BandProfile{};
        // The answer stays true here: exactness was settled above, and the caller gets the zeroed
        // profile.
        if (glyphora_document_band_profile(document->handle, &measured) != 0)
            return true;
        profile->width = measured.width;
        profile->height = measured.height;
        std::copy(std::begin(measured.area), std::end(measured.area), profile->area);
        std::copy(std::begin(measured.points), std::end(measured.points), profile->points);
        profile->serialArea = measured.serial_area;
        profile->serialPoints = measured.serial_points;
        profile->imageBytes = measured.image_bytes;
        profile->filterArea = measured.filter_area;
        return true;
    }

    DrawOutcome DrawRows(DocumentId id, const PixelTarget& target, const Transform& transform, double viewportWidth,
                         double viewportHeight, std::uint32_t firstRow, std::uint32_t rowCount,
                         std::string& error) override
    {
        // This shared_ptr keeps the document alive to the end of the draw, even if Release drops
        // its id meanwhile.
        const std::shared_ptr<Document> document = m_documents.Find(id);
        if (!document) {
            error = "no such document";
            return DrawOutcome::Failed;
        }
        // A viewport that shows nothing still has the background laid, by the crate.
        if (target.width == 0 || target.height == 0)
            return DrawOutcome::Drawn;
        // Four bytes a pixel, and every row takes a full stride, the last one too: 100 by 50
        // pixels need a stride of at least 400 and, with that stride, a size of at least 20000.
        // The products are widened first so that a huge width or height does not wrap in 32 bits.
        if (target.pixels == nullptr || target.stride < 4ull * target.width ||
            std::size_t{target.stride} * target.height > target.size) {
            error = "bad target";
            return DrawOutcome::Failed;
        }
        // The crate takes the matrix by position. Swapping yx and xy would still compile, but
        // would turn rotations the other way.
        const std::array<double, 6> matrix{transform.xx, transform.yx, transform.xy,
                                           transform.yy, transform.x0, transform.y0};
        // Zero-filled, so it reads as an empty string if the crate fails without writing a reason.
        std::array<char, kErrorCapacity> reason{};
        int drawn = -1;
        {
            // One document is drawn by one thread at a time.
            const MutexLock lock(document->drawing);
            // Any non-zero zeroed is passed on as 1. The status is kept outside this scope, so the
            // lock is gone before the error text is copied.
            drawn = glyphora_document_draw_rows(document->handle, matrix.data(), viewportWidth, viewportHeight,
                                                target.pixels, target.width, target.height, target.stride, firstRow,
                                                rowCount, target.background, target.zeroed != 0 ? 1 : 0,
                                                reason.data(), reason.size());
        }
        if (drawn != 0) {
            error = reason.data();
            return DrawOutcome::Failed;
        }
        return DrawOutcome::Drawn;
    }

    void Release(DocumentId id) override { m_documents.Remove(id); }

    bool FillRectangle(const PixelTarget&, const Transform&, const Rect&, const Color&) override { return false; }

private:
    // Expects plain, size-checked bytes. The root's attributes are scanned before the parse
    // because the parse takes four of them as arguments.
    LoadResult LoadPlain(const std::uint8_t* bytes, std::size_t size)
    {
        LoadResult result;
        // A root the scanner cannot read has no attributes to report.
        if (std::optional<std::vector<Attribute>> attributes = ScanRootAttributes(bytes, size))
            result.rootAttributes = std::move(*attributes);
        // How the picture sits in a viewport of another shape than its own, and whether its size
        // is relative to that viewport.
        const auto root = [&](const char* name) -> const char* {
            // The pointer returned belongs to result.rootAttributes, which must not change until
            // the parse has returned. An attribute the root lacks is passed as null.
            for (const Attribute& attribute : result.rootAttributes)
                if (attribute.name == name)
                    return attribute.value.c_str();
            return nullptr;
        };
        std::array<char, kErrorCapacity> reason{};
        GlyphoraDocument* handle = glyphora_document_parse(bytes, size, root("preserveAspectRatio"), root("width"),
                                                           root("height"), root("viewBox"), reason.data(),
                                                           reason.size());
        if (handle == nullptr) {
            // Drops the attributes already scanned, so a failed load carries nothing but its
            // error.
            result = LoadResult{};
            result.error = reason.data();
            return result;
        }
        result.id = m_documents.Add(std::make_shared<Document>(handle));
        return result;
    }

    // Owns one crate handle and frees it once, when the last shared_ptr goes; a copy would free it
    // a second time, hence the deleted copies. The destructor needs no lock, as nobody else can
    // hold the document by then.
    struct Document
    {
        explicit Document(GlyphoraDocument* h) : handle(h) {}
        ~Document() { glyphora_document_free(handle); }
        Document(const Document&) = delete;
        Document& operator=(const Document&) = delete;

        // The pointer is fixed at construction; what the mutex guards is the crate's document
        // behind it.
        GlyphoraDocument* const handle PT_GUARDED_BY(drawing);
        Mutex drawing;
    };

    DocumentTable<Document> m_documents;
};

} // namespace

std::unique_ptr<Engine> CreateResvgEngine() { return std::make_unique<ResvgEngine>(); }

std::unique_ptr<ResvgWorkerEngine> CreateResvgWorkerEngine() { return std::make_unique<ResvgEngine>(); }

} // namespace platform::svg
