// The same engine drawing inside the calling process: only for measuring what the worker
// processes cost. Never shipped as the engine.
#include "worker/RsvgEngine.h"

extern "C" __attribute__((visibility("default"))) platform::svg::Engine* GlyphoraSvgEngine()
{
    static platform::svg::Engine* const engine = platform::svg::CreateRsvgEngine().release();
    return engine;
}
