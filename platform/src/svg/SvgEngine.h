// The one door to the SVG engine. Everything crossing it is plain data (bytes, text, numbers and
// a pixel buffer described by pointer, size and stride), so the engine can live in another
// process without its callers changing. Nothing outside platform/src/svg/ knows which engine
// stands behind it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "backends/SvgEngineTypes.h"

namespace platform::svg {

// The engine library's table, or the reason there is none; every call then fails.
class Engine
{
public:
    Engine(const GlyphoraSvgEngineTable* table, std::string unavailable)
        : m_table(table), m_unavailable(std::move(unavailable))
    {
    }

    // Parses a document from bytes (plain or gzip-compressed, at most kMaxDocumentBytes either
    // way). External resources are never fetched: only data: URLs resolve.
    LoadResult Load(const std::uint8_t* bytes, std::size_t size) const;
    // Composites the document over the target: its content fitted into the viewport
    // (0, 0, viewportWidth, viewportHeight), honouring preserveAspectRatio, under the transform.
    // Not Drawn, with the reason in error, when the engine could not draw.
    DrawOutcome Draw(DocumentId id, const PixelTarget& target, const Transform& transform, double viewportWidth,
                     double viewportHeight, std::string& error) const;
    // Forgets the document. Unknown ids are ignored.
    void Release(DocumentId id) const;
    // Whether nothing that worked for a released document can run any more (its worker process
    // has ended), so memory it was handed may serve another. True for ids it never had.
    bool Ended(DocumentId id) const;
    // The same, waiting up to the milliseconds given for it.
    bool AwaitEnded(DocumentId id, std::uint32_t milliseconds) const;
    // Composites the rectangle under the transform in the color, anti-aliased at its edges.
    // False when the rasteriser failed.
    bool FillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect,
                       const Color& color) const;

private:
    const GlyphoraSvgEngineTable* m_table;
    std::string m_unavailable;
};

// The process-wide engine; thread-safe, documents may be loaded and drawn on any threads
// (one document by one thread at a time). The engine's client lives in a library of its own,
// loaded on first use; the documents themselves are parsed and drawn in sandboxed worker
// processes. When the library cannot be loaded, every call fails.
const Engine& GetEngine();

} // namespace platform::svg
