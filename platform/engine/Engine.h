// An engine as the engine's own code sees it: the worker's resvg engine, the client that hands
// documents to workers, and the in-process engine the benchmarks measure against all have this
// shape; a library offers one to the platform through ExportEngine's table.
#pragma once
#include <cstdint>
#include <string>

#include "backends/SvgEngineTypes.h"

namespace platform::svg {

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
    virtual DrawOutcome Draw(DocumentId id, const PixelTarget& target, const Transform& transform,
                             double viewportWidth, double viewportHeight, std::string& error) = 0;
    // Forgets the document. Unknown ids are ignored.
    virtual void Release(DocumentId id) = 0;
    // Whether nothing that worked for a released document can run any more (its worker process
    // has ended). True for ids it never had, and always for an engine that draws in the calling
    // process.
    virtual bool Ended(DocumentId id)
    {
        (void)id;
        return true;
    }
    // The same, waiting up to the milliseconds given for that.
    virtual bool AwaitEnded(DocumentId id, std::uint32_t milliseconds)
    {
        (void)milliseconds;
        return Ended(id);
    }
    // Composites the rectangle under the transform in the color, anti-aliased at its edges.
    // False when the rasteriser failed.
    virtual bool FillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect,
                               const Color& color) = 0;
};

// The table a library's entry point returns for the engine (one per library, which never goes).
const GlyphoraSvgEngineTable* ExportEngine(Engine& engine);

} // namespace platform::svg
