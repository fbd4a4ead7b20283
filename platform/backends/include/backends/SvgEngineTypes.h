// The C++ vocabulary both sides of the SVG engine's table build on: the table's plain structs
// under shorter names, and what a load gives. None of the containers here cross the library
// boundary; each side fills its own from the table's calls.
#pragma once
#include <cstddef>
#include <cstdint>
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

// An opaque colour as one pixel of a drawing target (a native 32-bit word, premultiplied ARGB),
// each channel through the 16 bits cairo stores it in, 0 to 1 with anything else (NaN too)
// clamped: a whole-target fill and a page's background both write it, and must match what cairo
// draws for the same colour.
inline std::uint32_t OpaquePixel(double r, double g, double b)
{
    const auto channel = [](double value) -> std::uint32_t {
        if (!(value > 0.0))
            return 0;
        if (value >= 1.0)
            return 255;
        return static_cast<std::uint32_t>(static_cast<std::uint16_t>(value * 65535.0 + 0.5) >> 8);
    };
    return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

} // namespace platform::svg
