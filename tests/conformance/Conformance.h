// The parts of the conformance run that need neither the module nor the disk: which documents
// reach outside themselves, how two pictures are compared, and the font set-up the run uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace conformance {

// The first reference in an SVG document's text that names something outside the document: an
// href or xlink:href, a CSS url() or an @import whose target is neither a data: URL nor a
// #fragment of the document itself. Empty when there is none.
std::string ExternalReference(std::string_view svg);

// A picture as premultiplied ARGB, one 32-bit word a pixel (alpha in the top byte), rows top down.
struct Picture
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t At(std::int32_t x, std::int32_t y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

// A straight-alpha RGBA pixel laid over an opaque colour (0xRRGGBB), as premultiplied ARGB.
std::uint32_t OverBackground(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, std::uint32_t background);

inline constexpr int kChannelTolerance = 24;      // out of 255
inline constexpr double kAllowedDifferingShare = 0.005;

// Two pixels differ when any channel (alpha included) differs by more than the tolerance.
bool PixelsDiffer(std::uint32_t a, std::uint32_t b);

struct Comparison
{
    bool sameSize = false;
    std::size_t differing = 0; // pixels; 0 when the sizes differ
    std::size_t total = 0;     // pixels of the expected picture

    double DifferingShare() const { return total == 0 ? 0.0 : static_cast<double>(differing) / static_cast<double>(total); }
    bool Passes() const { return sameSize && DifferingShare() <= kAllowedDifferingShare; }
};

Comparison Compare(const Picture& expected, const Picture& actual);

// The picture reduced to width x height (each no larger than the source's) by averaging the
// channels over the area each target pixel covers, partly covered source pixels by their share.
Picture ReduceTo(const Picture& source, std::int32_t width, std::int32_t height);

// The document with its root's width and height set to the given size (any written ones
// replaced), as a page is given the size it is shown at; empty when no root start tag is found.
std::string WithRootSize(std::string_view svg, std::int32_t width, std::int32_t height);

// The generic families, as the suite's own harness names them.
struct FamilyAlias
{
    const char* generic;
    const char* family;
};
inline constexpr FamilyAlias kFamilyAliases[] = {
    {"serif", "Noto Serif"},          {"sans-serif", "Noto Sans"},
    {"cursive", "Yellowtail"},        {"fantasy", "Sedgwick Ave Display"},
    {"monospace", "Noto Mono"},
};

// A fontconfig file that sees the fonts in fontFolder and nothing else, with the generic
// families above, and keeps its cache in cacheFolder.
std::string FontConfigText(const std::string& fontFolder, const std::string& cacheFolder);

// "text" for "text/textPath/side.svg": the first folder of a test's path inside tests/.
std::string CategoryOf(std::string_view relativePath);

} // namespace conformance
