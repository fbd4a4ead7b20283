#include "RootScanner.h"

#include "common/Utf16.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace platform::svg {
namespace {

// UTF-16 code units (little- or big-endian) to UTF-8, up to the scan limit of output.
std::string FromUtf16(const std::uint8_t* bytes, std::size_t size, bool bigEndian)
{
    std::string out;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (std::uint32_t{bytes[i]} << 8) | bytes[i + 1] : (std::uint32_t{bytes[i + 1]} << 8) | bytes[i];
    };
    for (std::size_t i = 0; i + 1 < size && out.size() < kRootScanLimit; i += 2) {
        std::uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, c >= 0xD800 && c < 0xE000 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that end a name in a tag. Names are not checked further: the engine has already
// judged the document well-formed.
bool EndsName(char c) { return IsSpace(c) || c == '=' || c == '/' || c == '>' || c == '<' || c == '"' || c == '\''; }

class Scanner
{
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    std::optional<std::vector<Attribute>> Run()
    {
        if (Starts("\xEF\xBB\xBF"))
            m_at += 3;
        for (;;) {
            SkipSpace();
            if (Starts("<?")) {
                if (!SkipPast("?>"))
                    return std::nullopt;
            } else if (Starts("<!--")) {
                if (!SkipPast("-->"))
                    return std::nullopt;
            } else if (Starts("<!DOCTYPE")) {
                if (!SkipDoctype())
                    return std::nullopt;
            } else if (Starts("<") && m_at + 1 < m_text.size() && !EndsName(m_text[m_at + 1]) &&
                       m_text[m_at + 1] != '!') {
                return StartTag();
            } else {
                return std::nullopt;
            }
        }
    }

private:
    bool Starts(std::string_view s) const { return m_text.substr(m_at, s.size()) == s; }
    void SkipSpace()
    {
        while (m_at < m_text.size() && IsSpace(m_text[m_at]))
            ++m_at;
    }
    bool SkipPast(std::string_view end)
    {
        const std::size_t found = m_text.find(end, m_at);
        if (found == std::string_view::npos)
            return false;
        m_at = found + end.size();
        return true;
    }
    bool SkipQuoted()
    {
        const char quote = m_text[m_at++];
        const std::size_t found = m_text.find(quote, m_at);
        if (found == std::string_view::npos)
            return false;
        m_at = found + 1;
        return true;
    }

    // <!DOCTYPE name ExternalID? [ internal subset ]? >, where quoted literals, comments and
    // processing instructions may hold any of the brackets.
    bool SkipDoctype()
    {
        m_at += 9;
        bool inSubset = false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '"' || c == '\'') {
                if (!SkipQuoted())
                    return false;
            } else if (inSubset && Starts("<!--")) {
                if (!SkipPast("-->"))
                    return false;
            } else if (inSubset && Starts("<?")) {
                if (!SkipPast("?>"))
                    return false;
            } else if (c == '[' && !inSubset) {
                inSubset = true;
                ++m_at;
            } else if (c == ']' && inSubset) {
                inSubset = false;
                ++m_at;
            } else if (c == '>' && !inSubset) {
                ++m_at;
                return true;
            } else {
                ++m_at;
            }
        }
        return false;
    }

    std::string_view Name()
    {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && !EndsName(m_text[m_at]))
            ++m_at;
        return m_text.substr(start, m_at - start);
    }

    std::optional<std::vector<Attribute>> StartTag()
    {
        ++m_at; // '<'
        Name();
        std::vector<Attribute> attributes;
        for (;;) {
            const std::size_t before = m_at;
            SkipSpace();
            if (Starts(">") || Starts("/>"))
                return attributes;
            if (m_at == before) // attributes are separated by white space
                return std::nullopt;
            const std::string_view name = Name();
            if (name.empty())
                return std::nullopt;
            SkipSpace();
            if (!Starts("="))
                return std::nullopt;
            ++m_at;
            SkipSpace();
            if (!Starts("\"") && !Starts("'"))
                return std::nullopt;
            const char quote = m_text[m_at++];
            const std::size_t end = m_text.find(quote, m_at);
            if (end == std::string_view::npos)
                return std::nullopt;
            const std::string_view raw = m_text.substr(m_at, end - m_at);
            if (raw.find('<') != std::string_view::npos)
                return std::nullopt;
            m_at = end + 1;
            attributes.push_back({std::string(name), Decode(raw)});
        }
    }

    // Attribute-value normalisation: references decoded, each white-space character a space.
    static std::string Decode(std::string_view raw)
    {
        std::string out;
        out.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '&') {
                const std::size_t semicolon = raw.find(';', i);
                if (semicolon != std::string_view::npos && semicolon - i <= 12) {
                    const std::string_view ref = raw.substr(i + 1, semicolon - i - 1);
                    if (const std::optional<std::uint32_t> decoded = Reference(ref)) {
                        AppendUtf8(out, static_cast<char32_t>(*decoded));
                        i = semicolon;
                        continue;
                    }
                }
                out += c;
            } else if (c == '\t' || c == '\n' || c == '\r') {
                // A CR LF pair is one line end, so one space.
                if (!(c == '\n' && i > 0 && raw[i - 1] == '\r'))
                    out += ' ';
            } else {
                out += c;
            }
        }
        return out;
    }

    static std::optional<std::uint32_t> Reference(std::string_view ref)
    {
        if (ref == "lt")
            return '<';
        if (ref == "gt")
            return '>';
        if (ref == "amp")
            return '&';
        if (ref == "quot")
            return '"';
        if (ref == "apos")
            return '\'';
        if (ref.size() < 2 || ref[0] != '#')
            return std::nullopt;
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty())
            return std::nullopt;
        std::uint32_t value = 0;
        for (const char d : digits) {
            std::uint32_t digit = 0;
            if (d >= '0' && d <= '9')
                digit = static_cast<std::uint32_t>(d - '0');
            else if (hex && d >= 'a' && d <= 'f')
                digit = static_cast<std::uint32_t>(d - 'a' + 10);
            else if (hex && d >= 'A' && d <= 'F')
                digit = static_cast<std::uint32_t>(d - 'A' + 10);
            else
                return std::nullopt;
            value = value * (hex ? 16 : 10) + digit;
            if (value > 0x10FFFF)
                return std::nullopt;
        }
        if (value == 0 || (value >= 0xD800 && value < 0xE000))
            return std::nullopt;
        return value;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

std::optional<std::vector<Attribute>> ScanRootAttributes(const std::uint8_t* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return std::nullopt;
    std::string utf16;
    std::string_view text;
    if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        utf16 = FromUtf16(bytes + 2, size - 2, bytes[0] == 0xFE);
        text = utf16;
    } else if (size >= 4 && ((bytes[0] == '<' && bytes[1] == 0 && bytes[2] == '?' && bytes[3] == 0) ||
                             (bytes[0] == 0 && bytes[1] == '<' && bytes[2] == 0 && bytes[3] == '?'))) {
        utf16 = FromUtf16(bytes, size, bytes[0] == 0);
        text = utf16;
    } else {
        text = std::string_view(reinterpret_cast<const char*>(bytes), std::min(size, kRootScanLimit));
    }
    return Scanner(text).Run();
}

} // namespace platform::svg
