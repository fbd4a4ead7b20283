// Why a file did not open, in words a user can act on. The module answers every failed open
// with one code; the host tells the cases apart from the bytes it handed over (empty, another
// format, over the size limit) and from the engine's reason, which the plug-in says on its
// debug channel during the open (the parser's message with its line and column, the time limit).
#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "PlugInModule.h"

namespace glyphora::host {

// The plug-in's limit for a document's size, compressed or once inflated.
inline constexpr std::size_t kLargestDocumentBytes = 64u << 20;

// Listens to the module's debug channel while it lives (replacing any other listener of the
// process) and keeps the engine's reason for the last failed open.
class OpenDiagnostics
{
public:
    explicit OpenDiagnostics(const PlugInModule& module);
    ~OpenDiagnostics();
    OpenDiagnostics(const OpenDiagnostics&) = delete;
    OpenDiagnostics& operator=(const OpenDiagnostics&) = delete;

    // Forgets what was heard (before the next open).
    void Clear();
    std::string EngineReason() const;

private:
    static void Heard(void* context, const char16_t* text);

    using Setter = void (*)(void (*)(void*, const char16_t*), void*);
    Setter m_set = nullptr;
    mutable std::mutex m_mutex;
    std::string m_reason;
};

// The engine's limit per parse and per draw, as it reads it from GLYPHORA_ENGINE_TIMEOUT_MS.
double EngineTimeLimitSeconds();

// What the bytes look like when they are not SVG ("a PNG image", "gzip-compressed, holding a PDF
// document"); empty when they may be SVG.
std::string SniffNotSvg(const std::vector<BYTE>& data);

// The reason an open of data failed, for the user: engineReason as OpenDiagnostics heard it
// (may be empty), timeLimitSeconds the engine's limit per parse.
std::string ExplainOpenFailure(const std::vector<BYTE>& data, const std::string& engineReason,
                               double timeLimitSeconds);

} // namespace glyphora::host
