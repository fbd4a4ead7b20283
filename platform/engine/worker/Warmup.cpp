#include "worker/Warmup.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "worker/RsvgEngine.h"

namespace platform::svg {
namespace {

// Text in the generic families and their common styles, and an embedded PNG. No filters: those
// may start a thread pool, and a forked worker would inherit a pool whose threads are gone.
constexpr const char* kWarmupDocument = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">
<text x="1" y="10" font-family="sans-serif" font-size="8">Aa</text>
<text x="1" y="20" font-family="sans-serif" font-size="8" font-weight="bold">Aa</text>
<text x="1" y="30" font-family="sans-serif" font-size="8" font-style="italic">Aa</text>
<text x="1" y="40" font-family="serif" font-size="8">Aa</text>
<text x="1" y="50" font-family="serif" font-size="8" font-weight="bold">Aa</text>
<text x="1" y="60" font-family="monospace" font-size="8">Aa</text>
<image x="40" y="40" width="4" height="4" href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="/>
</svg>)";

// Image formats whose loaders are modules of their own, opened on first use: a worker could not
// open them. PNG and JPEG are built in. XPM is left out on purpose: its loader writes a
// temporary file.
constexpr const char* kImageLoaders[] = {"bmp", "gif", "ico"};

void LoadImageLoaders()
{
    for (const char* type : kImageLoaders) {
        GError* error = nullptr;
        if (GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error)) {
            gdk_pixbuf_loader_close(loader, nullptr);
            g_object_unref(loader);
        }
        if (error != nullptr)
            g_error_free(error);
    }
}

} // namespace

void Warmup()
{
    LoadImageLoaders();
    const std::unique_ptr<Engine> engine = CreateRsvgEngine();
    const std::string text = kWarmupDocument;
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

} // namespace platform::svg
