// The same engine drawing inside the calling process: only for measuring what the worker
// processes cost. Never shipped as the engine.
#include "raster/CairoFill.h"
#include "worker/ResvgEngine.h"

namespace {

// The worker's engine, with the rectangle fills the client otherwise draws itself.
class InProcessEngine final : public platform::svg::Engine
{
public:
    platform::svg::LoadResult Load(const std::uint8_t* bytes, std::size_t size) override
    {
        return m_engine->Load(bytes, size);
    }
    platform::svg::DrawOutcome Draw(platform::svg::DocumentId id, const platform::svg::PixelTarget& target,
                                    const platform::svg::Transform& transform, double viewportWidth,
                                    double viewportHeight, std::string& error) override
    {
        return m_engine->Draw(id, target, transform, viewportWidth, viewportHeight, error);
    }
    void Release(platform::svg::DocumentId id) override { m_engine->Release(id); }
    bool FillRectangle(const platform::svg::PixelTarget& target, const platform::svg::Transform& transform,
                       const platform::svg::Rect& rect, const platform::svg::Color& color) override
    {
        return platform::svg::CairoFillRectangle(target, transform, rect, color);
    }

private:
    std::unique_ptr<platform::svg::Engine> m_engine = platform::svg::CreateResvgEngine();
};

} // namespace

extern "C" __attribute__((visibility("default"))) const GlyphoraSvgEngineTable*
GlyphoraSvgEngine(const GlyphoraSvgEngineHost*)
{
    static platform::svg::Engine* const engine = new InProcessEngine();
    return platform::svg::ExportEngine(*engine);
}
