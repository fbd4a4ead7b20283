/*
 * Puts an Engine behind a table of plain functions. ExportEngine stores the engine in g_engine,
 * which every entry forwards to, so it must run before any entry is called. The entries are
 * noexcept and turn any exception into a failure value, or swallow it in Release, since one that
 * escaped would end the process.
 */
#include <algorithm>
#include <cstring>
#include <string_view>

#include "Engine.h"

namespace platform::svg {
namespace {

// Not owned: the engine must outlive all use of the table. A later ExportEngine call redirects
// tables already handed out, as they share this pointer.
Engine* g_engine = nullptr;

void CopyText(std::string_view text, char* out, std::size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    // One byte is kept for the terminator: ten characters into a capacity of 8 leave seven and the
    // null.
    const std::size_t size = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), size);
    out[size] = '\0';
}

GlyphoraSvgDocumentId Load(const std::uint8_t* bytes, std::size_t size, GlyphoraSvgAttributeSink sink,
                           void* context, char* error, std::size_t errorCapacity) noexcept
{
    try {
        const LoadResult result = g_engine->Load(bytes, size);
        CopyText(result.error, error, errorCapacity);
        // The sink gets pointers into `result`, which is destroyed on return, so it must copy what
        // it keeps and go by the sizes passed.
        if (result.id != 0 && sink != nullptr)
            for (const Attribute& attribute : result.rootAttributes)
                sink(context, attribute.name.data(), attribute.name.size(), attribute.value.data(),
                     attribute.value.size());
        return result.id;
    } catch (...) {
        CopyText("out of memory", error, errorCapacity);
        return 0;
    }
}

GlyphoraSvgDrawOutcome Draw(GlyphoraSvgDocumentId document, const GlyphoraSvgPixelTarget* target,
                            const GlyphoraSvgTransform* transform, double viewportWidth, double viewportHeight,
                            char* error, std::size_t errorCapacity) noexcept
{
    try {
        std::string reason;
        // Target and transform are dereferenced unchecked, so neither may be null. The reason is
        // copied out whatever the outcome.
        const DrawOutcome outcome = g_engine->Draw(document, *target, *transform, viewportWidth, viewportHeight, reason);
        CopyText(reason, error, errorCapacity);
        return static_cast<GlyphoraSvgDrawOutcome>(outcome);
    } catch (...) {
        CopyText("out of memory", error, errorCapacity);
        return GLYPHORA_SVG_FAILED;
    }
}

void Release(GlyphoraSvgDocumentId document) noexcept
{
    try {
        g_engine->Release(document);
    } catch (...) {
        // Nothing to report to; the document's worker goes with the process at the latest.
    }
}

int Ended(GlyphoraSvgDocumentId document) noexcept
{
    try {
        return g_engine->Ended(document) ? 1 : 0;
    } catch (...) {
        return 0; // not known to have ended: its memory is not handed on
    }
}

int AwaitEnded(GlyphoraSvgDocumentId document, std::uint32_t milliseconds) noexcept
{
    try {
        return g_engine->AwaitEnded(document, milliseconds) ? 1 : 0;
    } catch (...) {
        // As in Ended, a failed query counts as not ended.
        return 0;
    }
}

int FillRectangle(const GlyphoraSvgPixelTarget* target, const GlyphoraSvgTransform* transform,
                  const GlyphoraSvgRect* rect, const GlyphoraSvgColor* color) noexcept
{
    try {
        return g_engine->FillRectangle(*target, *transform, *rect, *color) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

const GlyphoraSvgEngineTable* ExportEngine(Engine& engine)
{
    g_engine = &engine;
    // Filled by position, so the order must match the struct's fields. Being static, the table
    // stays valid after the return.
    static constexpr GlyphoraSvgEngineTable kTable{sizeof(GlyphoraSvgEngineTable), Load, Draw, Release, Ended,
                                                   FillRectangle, AwaitEnded};
    return &kTable;
}

} // namespace platform::svg
