// The one door to the SVG engine. Everything crossing it is plain data (bytes, text, numbers and
// a pixel buffer described by pointer, size and stride), so the engine can move into another
// process without its callers changing. Nothing outside platform/src/svg/ knows which engine
// stands behind it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::svg {

// The largest document accepted, as given and once decompressed.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

// Names a loaded document inside the engine; 0 is never a document.
using DocumentId = std::uint64_t;

struct Attribute
{
    std::string name;  // as written, UTF-8
    std::string value; // references decoded, UTF-8
};

struct LoadResult
{
    DocumentId id = 0;                   // 0: the bytes are not an SVG document
    std::vector<Attribute> rootAttributes; // of the root element's start tag, in order
    std::string error;                   // why the load failed, for diagnostics
};

// Premultiplied BGRA, 4 bytes per pixel (the little-endian 32-bit ARGB word), rows stride bytes
// apart; stride is a multiple of 4 and at least 4 * width, size at least stride * height. The
// memory is shared memory behind memoryFd (from its start), so an engine in another process
// draws into it in place.
struct PixelTarget
{
    std::uint8_t* pixels = nullptr;
    int memoryFd = -1;
    std::size_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
};

// Maps a user-space point (x, y) to (xx*x + xy*y + x0, yx*x + yy*y + y0) in target pixels.
struct Transform
{
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
};

// A rectangle in user space: left, top, right, bottom.
struct Rect
{
    double left = 0, top = 0, right = 0, bottom = 0;
};

// Straight (not premultiplied) colour, each channel 0 to 1.
struct Colour
{
    double r = 0, g = 0, b = 0, a = 1;
};

enum class DrawOutcome
{
    Drawn,
    Failed, // the engine could not draw; the target holds what it drew before failing
    Lost,   // the engine died or was stopped mid-draw: the target's contents are undefined
};

class Engine
{
public:
    virtual ~Engine() = default;

    // Parses a document from bytes (plain or gzip-compressed, at most kMaxDocumentBytes either
    // way). External resources are never fetched: only data: URLs resolve.
    virtual LoadResult Load(const std::uint8_t* bytes, std::size_t size) = 0;
    // Composites the document over the target: its content fitted into the viewport
    // (0, 0, viewportWidth, viewportHeight), honouring preserveAspectRatio, under the transform.
    // Not Drawn, with the reason in error, when the engine could not draw.
    virtual DrawOutcome Draw(DocumentId id, const PixelTarget& target, const Transform& transform, double viewportWidth,
                      double viewportHeight, std::string& error) = 0;
    // Forgets the document. Unknown ids are ignored.
    virtual void Release(DocumentId id) = 0;
    // Whether nothing that worked for a released document can run any more (its worker process
    // has ended), so memory it was handed may serve another. True for ids it never had, and
    // always for an engine that draws in the calling process.
    virtual bool Ended(DocumentId id)
    {
        (void)id;
        return true;
    }
    // Composites the rectangle under the transform in the colour, anti-aliased at its edges.
    // False when the rasteriser failed.
    virtual bool FillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect,
                               const Colour& colour) = 0;
};

// The process-wide engine; thread-safe, documents may be loaded and drawn on any threads
// (one document by one thread at a time). The engine's client lives in a library of its own,
// loaded on first use; the documents themselves are parsed and drawn in sandboxed worker
// processes. When the library cannot be loaded, every call fails.
Engine& GetEngine();

// The engine library's one entry point, by this name.
inline constexpr const char* kEngineEntryPoint = "GlyphoraSvgEngine";
using EngineEntryPoint = Engine* (*)();

} // namespace platform::svg
