/*
 * Turns a failed open into one sentence for the user. OpenDiagnostics hooks the module's debug
 * output and keeps the text after a known prefix; ExplainOpenFailure then weighs the evidence in
 * order: the size of the data, what SniffNotSvg reads from its first bytes, and last the wording
 * of the engine's reason. The listener may be absent, in which case the reason stays empty and the
 * bytes alone decide. The callback and the readers share m_reason under a mutex.
 */
#include "OpenFailure.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace glyphora::host {

namespace {

constexpr std::string_view kPrefix = "Glyphora: the engine cannot open the document: ";
// The engine's reasons are short; a line is kept to this.
constexpr std::size_t kLongestReason = 1024;

bool StartsWith(const std::vector<BYTE>& data, std::string_view magic, std::size_t at = 0)
{
    return data.size() >= at + magic.size() && std::memcmp(data.data() + at, magic.data(), magic.size()) == 0;
}

// The formats people rename to .svg by mistake, by their first bytes.
std::string Format(const std::vector<BYTE>& data)
{
    static const struct
    {
        std::string_view magic;
        std::size_t at;
        const char* name;
    } kFormats[] = {
        {"\x89PNG\r\n\x1a\n", 0, "a PNG image"},
        {"\xff\xd8\xff", 0, "a JPEG image"},
        {"GIF87a", 0, "a GIF image"},
        {"GIF89a", 0, "a GIF image"},
        {"WEBP", 8, "a WebP image"},
        {"BM", 0, "a BMP image"},
        {"II*\0", 0, "a TIFF image"},
        {"MM\0*", 0, "a TIFF image"},
        {std::string_view("\0\0\1\0", 4), 0, "an ICO icon"},
        {"%PDF-", 0, "a PDF document"},
        {"%!PS", 0, "a PostScript document"},
        {"PK\x03\x04", 0, "a ZIP archive (an OpenDocument or Office file?)"},
        {"\xfd" "7zXZ", 0, "an xz archive"},
        {"BZh", 0, "a bzip2 archive"},
        {"\x28\xb5\x2f\xfd", 0, "a zstd archive"},
        {"\x7f" "ELF", 0, "a program"},
    };
    // An entry with an offset lies inside a RIFF container, so the file must begin with RIFF as
    // well: RIFF, four size bytes, then WEBP at 8. Other RIFF files are not taken for WebP.
    for (const auto& f : kFormats)
        if (StartsWith(data, f.magic, f.at) && (f.at == 0 || StartsWith(data, "RIFF")))
            return f.name;
    return {};
}

// The first bytes of a gzip stream's content (up to limit), or false when it is no gzip stream.
bool InflateStart(const std::vector<BYTE>& data, std::vector<BYTE>& out, std::size_t limit)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept a gzip wrapper and nothing else.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return false;
    out.resize(limit);
    z.next_in = const_cast<Bytef*>(data.data());
    // zlib counts input in a uInt, so the cap keeps the cast from wrapping on very large data.
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(limit);
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    out.resize(limit - z.avail_out);
    inflateEnd(&z);
    // A document longer than limit stops with Z_OK when the output is full, which is success here.
    // Z_BUF_ERROR counts only if something came out.
    return rc == Z_OK || rc == Z_STREAM_END || (rc == Z_BUF_ERROR && !out.empty());
}

// Text a user can see in one line: printable ASCII, the rest escaped.
std::string Printable(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, kLongestReason)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            char escaped[8];
            // A line feed becomes the four characters \x0a. The cut to kLongestReason is made
            // before escaping, so the result can be up to four times that long.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

// Whether the text starts (after a byte-order mark and white space) with a tag.
bool LooksLikeMarkup(const std::vector<BYTE>& text)
{
    std::size_t i = StartsWith(text, "\xef\xbb\xbf") ? 3 : 0;
    // The length is given for the last pattern because it begins with a NUL. Little-endian UTF-16
    // without a mark starts with '<' and passes the final test instead.
    if (StartsWith(text, "\xff\xfe") || StartsWith(text, "\xfe\xff") || StartsWith(text, std::string_view("\0<", 2)))
        return true; // UTF-16: the parser tells
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    return i < text.size() && text[i] == '<';
}

// "its root element is <html>": the first element's name, past declarations and comments.
std::string RootElement(const std::vector<BYTE>& data)
{
    const std::string_view text(reinterpret_cast<const char*>(data.data()), std::min<std::size_t>(data.size(), 65536));
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view rest = text.substr(at + 1);
        // A declaration such as ?xml is passed over; for an element written as html lang="en" the
        // name then ends at the space, giving html.
        if (rest.empty() || rest[0] == '?' || rest[0] == '!')
            continue;
        std::size_t end = 0;
        while (end < rest.size() && end < 64 && rest[end] != '>' && rest[end] != '/' && rest[end] != ' ' &&
               rest[end] != '\t' && rest[end] != '\r' && rest[end] != '\n')
            ++end;
        if (end == 0)
            break;
        return "its root element is <" + Printable(rest.substr(0, end)) + ">, not <svg>";
    }
    return "it has no root element";
}

std::string Limit()
{
    return std::to_string(kLargestDocumentBytes >> 20) + " MiB";
}

std::string Mib(std::size_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1u << 20));
    return text;
}

} // namespace

// Without the symbol m_set stays null and nothing is ever heard. The module is given this object's
// address, so the object has to stay where it is, which is why copying is deleted.
OpenDiagnostics::OpenDiagnostics(const PlugInModule& module)
{
    // The platform library's call (C linkage), found through the module that loaded it.
    if (void* symbol = module.Symbol("SetDebugOutputListener"))
        m_set = reinterpret_cast<Setter>(symbol);
    if (m_set)
        m_set(&OpenDiagnostics::Heard, this);
}

OpenDiagnostics::~OpenDiagnostics()
{
    // Unhooks before the members go, so that no later line reaches a dead object. The listener
    // that was there before is not put back.
    if (m_set)
        m_set(nullptr, nullptr);
}

void OpenDiagnostics::Clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_reason.clear();
}

std::string OpenDiagnostics::EngineReason() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_reason;
}

void OpenDiagnostics::Heard(void* context, const char16_t* text)
{
    // An exception must not travel back into the caller of this C-style callback.
    try {
        std::string line;
        // Units from 0x80 up become '?', so a surrogate pair gives two. The bound ends an overlong
        // line at 1024 characters of reason.
        for (std::size_t i = 0; text[i] != 0 && line.size() < kPrefix.size() + kLongestReason; ++i)
            line.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
        if (line.compare(0, kPrefix.size(), kPrefix) != 0)
            return;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        auto* self = static_cast<OpenDiagnostics*>(context);
        const std::lock_guard<std::mutex> lock(self->m_mutex);
        // A later matching line replaces an earlier one; lines without the prefix have left it
        // alone.
        self->m_reason = line.substr(kPrefix.size());
    } catch (...) {
        // A line is lost; the open's failure is still reported.
    }
}

double EngineTimeLimitSeconds()
{
    const char* text = std::getenv("GLYPHORA_ENGINE_TIMEOUT_MS");
    const long ms = text ? std::strtol(text, nullptr, 10) : 0;
    // "250" gives 0.25 s. An unset variable, text without a leading number, 50 and 4000000 all
    // give 10 s.
    return static_cast<double>(ms >= 100 && ms <= 3600000 ? ms : 10000) / 1000.0;
}

std::string SniffNotSvg(const std::vector<BYTE>& data)
{
    if (std::string format = Format(data); !format.empty())
        return format;
    // gzip is no verdict by itself, since the content may still be SVG: the inflated start is
    // judged by the same tests as plain data.
    if (StartsWith(data, "\x1f\x8b")) {
        std::vector<BYTE> inner;
        if (!InflateStart(data, inner, 4096))
            return "a damaged gzip stream";
        if (inner.empty())
            return "gzip-compressed, holding nothing";
        if (std::string format = Format(inner); !format.empty())
            return "gzip-compressed, holding " + format;
        if (StartsWith(inner, "\x1f\x8b"))
            return "gzip-compressed twice";
        if (!LooksLikeMarkup(inner))
            return "gzip-compressed, holding something that is not SVG";
        return {};
    }
    if (!LooksLikeMarkup(data))
        return "it does not start with an XML tag";
    return {};
}

std::string ExplainOpenFailure(const std::vector<BYTE>& data, const std::string& engineReason,
                               double timeLimitSeconds)
{
    if (data.empty())
        return "cannot be opened: the file is empty";
    if (data.size() > kLargestDocumentBytes)
        return "cannot be opened: " + Mib(data.size()) + ", over the plug-in's " + Limit() +
               " limit for a document";
    if (const std::string kind = SniffNotSvg(data); !kind.empty())
        return "cannot be opened: not SVG: " + kind;
    const std::string reason = Printable(engineReason);
    if (reason.find("time limit") != std::string::npos) {
        char text[96];
        std::snprintf(text, sizeof text, "took longer than the engine's time limit (%g s) to open", timeLimitSeconds);
        return text;
    }
    // This test has to come before the next one, whose shorter text it contains.
    if (reason.find("too large once decompressed") != std::string::npos)
        return "cannot be opened: over the plug-in's " + Limit() + " limit for a document once decompressed";
    if (reason.find("too large") != std::string::npos)
        return "cannot be opened: over the plug-in's " + Limit() + " limit for a document";
    if (reason.find("does not have a root node") != std::string::npos)
        return "cannot be opened: not SVG: " + RootElement(data);
    // "SVG data parsing failed cause <the XML parser's message> at LINE:COLUMN"
    constexpr std::string_view kParser = "SVG data parsing failed cause ";
    if (reason.compare(0, kParser.size(), kParser) == 0) {
        std::string message = reason.substr(kParser.size());
        unsigned line = 0, column = 0;
        const std::size_t at = message.rfind(" at ");
        if (at != std::string::npos && std::sscanf(message.c_str() + at, " at %u:%u", &line, &column) == 2) {
            message.erase(at);
            return "cannot be opened: not well-formed XML: " + message + " (line " + std::to_string(line) +
                   ", column " + std::to_string(column) + ")";
        }
        return "cannot be opened: not well-formed XML: " + message;
    }
    if (!reason.empty())
        return "cannot be opened: " + reason;
    return "cannot be opened: not SVG, broken, or over one of the plug-in's limits";
}

} // namespace glyphora::host
