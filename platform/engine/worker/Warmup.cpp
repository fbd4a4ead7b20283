#include "worker/Warmup.h"

#include <cstdint>
#include <string>
#include <vector>

#include "worker/Fonts.h"
#include "worker/ResvgEngine.h"

namespace platform::svg {
namespace {

// Text in the generic families and their common styles, a filter and an embedded PNG: the first
// drawing of each kind sets up what every later one shares.
constexpr const char* kWarmupDocument = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" font-size="6">
<defs><filter id="f"><feGaussianBlur stdDeviation="1"/></filter></defs>
<text y="6" font-family="sans-serif">Aa</text>
<text y="12" font-family="sans-serif" font-weight="bold">Aa</text>
<text y="18" font-family="serif" font-style="italic">Aa</text>
<text y="24" font-family="monospace">Aa</text>
<text y="30">Aa</text>
<circle cx="50" cy="50" r="8" filter="url(#f)"/>
<image x="40" y="40" width="4" height="4" href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="/>
</svg>)svg";

// An icon's usual parts, no text (a worker still waiting for its document has no font files):
// a filled and stroked path. A richer picture (a gradient, a group's opacity) copied more of its
// parent's pages than the documents it served were seen to save.
constexpr const char* kShapesDocument = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
<path d="M2 2h12v12H2z M4 4c2 1 4 3 8 6" fill="#3465a4" fill-opacity="0.8" stroke="#204a87" stroke-width="1.5"/>
</svg>)svg";

void Draw(const char* document)
{
    const std::unique_ptr<Engine> engine = CreateResvgEngine();
    const std::string text = document;
    const LoadResult loaded = engine->Load(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (loaded.id == 0)
        return;
    std::vector<std::uint8_t> pixels(64 * 64 * 4);
    PixelTarget target;
    target.pixels = pixels.data();
    target.size = pixels.size();
    target.width = 64;
    target.height = 64;
    target.stride = 64 * 4;
    std::string error;
    engine->Draw(loaded.id, target, Transform{}, 64, 64, error);
    engine->Release(loaded.id);
}

} // namespace

void WarmUpForDocument()
{
    Draw(kShapesDocument);
}

void Warmup()
{
    SetUpFonts();
    Draw(kWarmupDocument);
}

} // namespace platform::svg
