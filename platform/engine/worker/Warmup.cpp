#include "worker/Warmup.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "worker/RsvgEngine.h"

namespace platform::svg {
namespace {

// Text in the generic families and their common styles, and an embedded PNG. Ten faces: the
// drawing library keeps at most ten font files open and would close (and, in a worker, fail to
// reopen) the rest. No filters: those may start a thread pool, and a forked worker would inherit
// a pool whose threads are gone.
constexpr const char* kWarmupDocument = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" font-size="6">
<text y="6" font-family="sans-serif">Aa</text>
<text y="12" font-family="sans-serif" font-weight="bold">Aa</text>
<text y="18" font-family="sans-serif" font-style="italic">Aa</text>
<text y="24" font-family="sans-serif" font-weight="bold" font-style="italic">Aa</text>
<text y="30" font-family="serif">Aa</text>
<text y="36" font-family="serif" font-weight="bold">Aa</text>
<text y="42" font-family="serif" font-style="italic">Aa</text>
<text y="48" font-family="monospace">Aa</text>
<text y="54" font-family="monospace" font-weight="bold">Aa</text>
<text y="60" font-family="monospace" font-style="italic">Aa</text>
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

constexpr const char* kShapesDocument = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">
<defs><linearGradient id="g"><stop offset="0" stop-color="#123"/><stop offset="1" stop-color="#fed"/></linearGradient></defs>
<rect width="64" height="64" fill="url(#g)"/><circle cx="32" cy="32" r="20" fill="#0a0" opacity="0.5"/>
<path d="M4 4 C 20 60 44 4 60 60" stroke="#00f" stroke-width="3" fill="none"/>
</svg>)svg";

void Draw(const char* document)
{
    const std::unique_ptr<Engine> engine = CreateRsvgEngine();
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
    LoadImageLoaders();
    Draw(kWarmupDocument);
}

void WarmupDrawing() { Draw(kShapesDocument); }

} // namespace platform::svg
