// The C++ vocabulary both sides of the SVG engine's table build on: the table's plain structs
// under shorter names, and what a load gives. None of the containers here cross the library
// boundary; each side fills its own from the table's calls.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "backends/SvgEngineBackend.h"

namespace platform::svg {

inline constexpr std::size_t kMaxDocumentBytes = GLYPHORA_SVG_MAX_DOCUMENT_BYTES;

using DocumentId = GlyphoraSvgDocumentId;
using PixelTarget = GlyphoraSvgPixelTarget;
using Transform = GlyphoraSvgTransform;
using Rect = GlyphoraSvgRect;
using Color = GlyphoraSvgColor;

struct Attribute
{
    std::string name;  // as written, UTF-8
    std::string value; // references decoded, UTF-8
};

struct LoadResult
{
    DocumentId id = 0;                     // 0: the bytes are not an SVG document
    std::vector<Attribute> rootAttributes; // of the root element's start tag, in order
    std::string error;                     // why the load failed, for diagnostics
};

enum class DrawOutcome
{
    Drawn = GLYPHORA_SVG_DRAWN,
    Failed = GLYPHORA_SVG_FAILED,
    Lost = GLYPHORA_SVG_LOST,
};

} // namespace platform::svg
