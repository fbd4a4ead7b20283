// Loads the SVG engine's library beside this one on first use. The engine and the libraries it
// stands on (librsvg, cairo, GLib, zlib) thus get a lookup scope of their own: loaded with the
// plug-in module instead, they would bind to the module's own exports (the module exports
// zlib's interface) and pin it in memory for good.
#include <dlfcn.h>

#include <string>

#include "svg/SvgEngine.h"

namespace platform::svg {
namespace {

inline constexpr const char* kEngineLibrary = "libglyphora-svg.so";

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
    bool Draw(DocumentId, const PixelTarget&, const Transform&, double, double, std::string& error) override
    {
        error = m_reason;
        return false;
    }
    void Release(DocumentId) override {}
    bool FillRectangle(const PixelTarget&, const Transform&, const Rect&, const Colour&) override { return false; }

private:
    std::string m_reason;
};

std::string EngineLibraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&GetEngine), &info) == 0 || info.dli_fname == nullptr)
        return kEngineLibrary;
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(kEngineLibrary) : path.substr(0, slash + 1) + kEngineLibrary;
}

Engine* LoadEngine()
{
    // Found beside this library only, never through the search path.
    const std::string path = EngineLibraryPath();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        return new UnavailableEngine(error ? error : "cannot load the SVG engine");
    }
    auto entry = reinterpret_cast<EngineEntryPoint>(dlsym(library, kEngineEntryPoint));
    Engine* engine = entry ? entry() : nullptr;
    if (engine == nullptr)
        return new UnavailableEngine("the SVG engine library has no engine");
    return engine; // the library stays loaded for the life of the process
}

} // namespace

Engine& GetEngine()
{
    // Never destroyed: documents released during process exit still find it.
    static Engine* const engine = LoadEngine();
    return *engine;
}

} // namespace platform::svg
