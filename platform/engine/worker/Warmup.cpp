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

void Warmup()
{
    SetUpFonts();
    Draw(kWarmupDocument);
}

} // namespace platform::svg
