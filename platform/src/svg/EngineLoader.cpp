// Loads the SVG engine's library beside this one on first use.
#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader/LibraryBeside.h"
#include "platform/DebugOutput.h"
#include "svg/SvgEngine.h"

namespace platform::svg {
namespace {

inline constexpr const char* kEngineLibrary = "libglyphora-svg.so";
// The same engine without the worker processes, built with the benchmarks to measure what they
// cost; chosen by GLYPHORA_ENGINE=in-process.
inline constexpr const char* kInProcessEngineLibrary = "libglyphora-svg-inprocess.so";

// Room for the engine's reasons, which it keeps short.
using ErrorText = std::array<char, 1024>;

// A line the engine's processes printed, on the debug channel. Bytes outside ASCII are passed as
// the Latin-1 characters they would be: the lines are the engine's own English.
void Diagnostic(const char* line, std::size_t size)
{
    try {
        std::u16string text;
        for (std::size_t i = 0; i < size; ++i)
            text += static_cast<char16_t>(static_cast<unsigned char>(line[i]));
        text += u'\n';
        OutputDebugStringW(text.c_str());
    } catch (...) {
        // Called from the engine's library: a line is lost rather than thrown through it.
    }
}

Engine LoadEngine()
{
    std::string error;
    const char* choice = std::getenv("GLYPHORA_ENGINE");
    const bool inProcess = choice != nullptr && std::strcmp(choice, "in-process") == 0;
    void* library = OpenLibraryBeside(inProcess ? kInProcessEngineLibrary : kEngineLibrary, &error);
    if (library == nullptr)
        return Engine(nullptr, error);
    const auto entry = reinterpret_cast<GlyphoraSvgEngineEntry>(dlsym(library, GLYPHORA_SVG_ENGINE_ENTRY));
    static const std::string folder = BackendFolder();
    static const GlyphoraSvgEngineHost host{sizeof(GlyphoraSvgEngineHost), folder.c_str(), Diagnostic};
    const GlyphoraSvgEngineTable* table = entry != nullptr ? entry(&host) : nullptr;
    if (table == nullptr || table->size < sizeof(GlyphoraSvgEngineTable))
        return Engine(nullptr, "the SVG engine library has no engine");
    return Engine(table, {});
}

} // namespace

LoadResult Engine::Load(const std::uint8_t* bytes, std::size_t size) const
{
    LoadResult result;
    if (m_table == nullptr) {
        result.error = m_unavailable;
        return result;
    }
    // Called from inside the engine's library: nothing may be thrown through it.
    struct Collected
    {
        std::vector<Attribute> attributes;
        bool complete = true;
    } collected;
    const auto sink = [](void* context, const char* name, std::size_t nameSize, const char* value,
                         std::size_t valueSize) noexcept {
        auto& into = *static_cast<Collected*>(context);
        try {
            if (into.complete)
                into.attributes.push_back({std::string(name, nameSize), std::string(value, valueSize)});
        } catch (...) {
            into.complete = false;
        }
    };
    ErrorText error{};
    const DocumentId id = m_table->load(bytes, size, sink, &collected, error.data(), error.size());
    if (id != 0 && !collected.complete) {
        m_table->release(id);
        result.error = "out of memory";
        return result;
    }
    result.id = id;
    result.error = error.data();
    if (id != 0)
        result.rootAttributes = std::move(collected.attributes);
    return result;
}

DrawOutcome Engine::Draw(DocumentId id, const PixelTarget& target, const Transform& transform, double viewportWidth,
                         double viewportHeight, std::string& error) const
{
    if (m_table == nullptr) {
        error = m_unavailable;
        return DrawOutcome::Failed;
    }
    ErrorText reason{};
    const GlyphoraSvgDrawOutcome outcome =
        m_table->draw(id, &target, &transform, viewportWidth, viewportHeight, reason.data(), reason.size());
    error = reason.data();
    switch (outcome) {
    case GLYPHORA_SVG_DRAWN:
        return DrawOutcome::Drawn;
    case GLYPHORA_SVG_LOST:
        return DrawOutcome::Lost;
    case GLYPHORA_SVG_FAILED:
        break;
    }
    return DrawOutcome::Failed;
}

void Engine::Release(DocumentId id) const
{
    if (m_table != nullptr)
        m_table->release(id);
}

bool Engine::Ended(DocumentId id) const { return m_table == nullptr || m_table->ended(id) != 0; }

bool Engine::AwaitEnded(DocumentId id, std::uint32_t milliseconds) const
{
    return m_table == nullptr || m_table->awaitEnded(id, milliseconds) != 0;
}

bool Engine::FillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect,
                           const Color& color) const
{
    return m_table != nullptr && m_table->fillRectangle(&target, &transform, &rect, &color) != 0;
}

const Engine& GetEngine()
{
    // Never destroyed: documents released during process exit still find it.
    static const Engine* const engine = new Engine(LoadEngine());
    return *engine;
}

} // namespace platform::svg
