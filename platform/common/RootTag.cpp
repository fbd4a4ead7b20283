/*
 * Finds the root element's start tag in XML text without parsing the document behind it, and
 * decodes single character references. FindRootTag runs a Scanner, whose one position moves
 * forward through the byte order mark, white space, processing instructions, comments and the
 * doctype until a tag opens; Tag then reads the name and attributes. Malformed input on the way
 * yields no tag. Attribute values are left undecoded, and XmlReference resolves one reference at a
 * time for whoever needs the characters.
 */
#include "common/RootTag.h"

namespace platform {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that end a name in a tag. Names are not checked further: what the tag is used for
// only compares them.
bool EndsName(char c) { return IsSpace(c) || c == '=' || c == '/' || c == '>' || c == '<' || c == '"' || c == '\''; }

// Every search starts where the last one ended.
class Scanner
{
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    // A '<' opens the root only when a name character follows, so "</", "<>" and unknown "<!"
    // declarations give nothing, as do stray text and the end of input.
    std::optional<RootTag> Root()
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
                return Tag();
            } else {
                return std::nullopt;
            }
        }
    }

private:
    // substr throws when its start lies beyond the text, so m_at must never pass m_text.size();
    // each advance follows a match or a bounds check.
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
    // Expects m_at on the opening quote; the other kind of quote may appear inside.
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
        // The length of "<!DOCTYPE", which the caller has matched.
        m_at += 9;
        bool inSubset = false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            // In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is skipped whole, the next '>'
            // only ends the entity inside the subset, and the last "]>" closes the doctype.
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

    // Offsets count bytes from the start of the text, byte order mark included, with ends
    // exclusive. For <svg a="1"> the tag begins at 0 and its name ends at 4; the attribute spans 5
    // to 10, quotes included.
    std::optional<RootTag> Tag()
    {
        RootTag tag;
        tag.begin = m_at;
        ++m_at; // '<'
        tag.name = Name();
        tag.nameEnd = m_at;
        for (;;) {
            const std::size_t before = m_at;
            SkipSpace();
            if (Starts(">") || Starts("/>"))
                return tag;
            // Rejects a="1"b="2", and also a tag cut off right after a name or value.
            if (m_at == before) // attributes are separated by white space
                return std::nullopt;
            RootTagAttribute attribute;
            attribute.begin = m_at;
            attribute.name = Name();
            // Empty at the end of the text or at a stray '/', '=' or quote.
            if (attribute.name.empty())
                return std::nullopt;
            SkipSpace();
            if (!Starts("="))
                return std::nullopt;
            ++m_at;
            SkipSpace();
            if (!Starts("\"") && !Starts("'"))
                return std::nullopt;
            const char quote = m_text[m_at++];
            const std::size_t close = m_text.find(quote, m_at);
            if (close == std::string_view::npos)
                return std::nullopt;
            attribute.raw = m_text.substr(m_at, close - m_at);
            // XML forbids a literal '<' in attribute values.
            if (attribute.raw.find('<') != std::string_view::npos)
                return std::nullopt;
            m_at = close + 1;
            attribute.end = m_at;
            tag.attributes.push_back(attribute);
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

std::optional<RootTag> FindRootTag(std::string_view text) { return Scanner(text).Root(); }

// Takes the reference without its '&' and ';'. "#x41" gives 4 * 16 + 1 = 65, 'A', the same as
// "#65"; the 'x' must be lower case, as XML requires.
std::optional<char32_t> XmlReference(std::string_view ref)
{
    if (ref == "lt")
        return U'<';
    if (ref == "gt")
        return U'>';
    if (ref == "amp")
        return U'&';
    if (ref == "quot")
        return U'"';
    if (ref == "apos")
        return U'\'';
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
        // Checking after every digit also keeps value from overflowing, however many digits
        // follow.
        if (value > 0x10FFFF)
            return std::nullopt;
    }
    // Zero and the surrogates D800 to DFFF are not characters.
    if (value == 0 || (value >= 0xD800 && value < 0xE000))
        return std::nullopt;
    return static_cast<char32_t>(value);
}

} // namespace platform
