// Loads the SVG engine's library beside this one on first use.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "loader/LibraryBeside.h"
#include "svg/SvgEngine.h"

namespace platform::svg {
namespace {

inline constexpr const char* kEngineLibrary = "libglyphora-svg.so";
// The same engine without the worker processes, built with the benchmarks to measure what they
// cost; chosen by GLYPHORA_ENGINE=in-process.
inline constexpr const char* kInProcessEngineLibrary = "libglyphora-svg-inprocess.so";

// Stands in when the engine library cannot be loaded: nothing parses, nothing draws.
class UnavailableEngine final : public Engine
{
public:
    explicit UnavailableEngine(std::string reason) : m_reason(std::move(reason)) {}
    LoadResult Load(const std::uint8_t*, std::size_t) override
    {
        LoadResult result;
        result.error = m_reason;
        return result;
    }
    DrawOutcome Draw(DocumentId, const PixelTarget&, const Transform&, double, double, std::string& error) override
    {
        error = m_reason;
        return DrawOutcome::Failed;
    }
    void Release(DocumentId) override {}
    bool FillRectangle(const PixelTarget&, const Transform&, const Rect&, const Colour&) override { return false; }

private:
    std::string m_reason;
};

Engine* LoadEngine()
{
    std::string error;
    const char* choice = std::getenv("GLYPHORA_ENGINE");
    const bool inProcess = choice != nullptr && std::strcmp(choice, "in-process") == 0;
    void* library = OpenLibraryBeside(inProcess ? kInProcessEngineLibrary : kEngineLibrary, &error);
    if (library == nullptr)
        return new UnavailableEngine(error);
    auto entry = reinterpret_cast<EngineEntryPoint>(dlsym(library, kEngineEntryPoint));
    Engine* engine = entry ? entry() : nullptr;
    if (engine == nullptr)
        return new UnavailableEngine("the SVG engine library has no engine");
    return engine;
}

} // namespace

Engine& GetEngine()
{
    // Never destroyed: documents released during process exit still find it.
    static Engine* const engine = LoadEngine();
    return *engine;
}

} // namespace platform::svg
