/*
 * Reads the attributes of a document's root element straight from its first bytes, without a full
 * parse. ScanRootAttributes settles the encoding, brings UTF-16 to UTF-8, has FindRootTag locate
 * the tag and decodes each raw value. The text searched is bounded by kRootScanLimit, so a long
 * document costs no more. No value means null bytes or no root tag found; an empty list means a
 * tag without attributes.
 */
#include "RootScanner.h"

#include "common/RootTag.h"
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
    // An odd byte at the end is ignored, since a unit needs two.
    for (std::size_t i = 0; i + 1 < size && out.size() < kRootScanLimit; i += 2) {
        std::uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A surrogate left without its partner becomes U+FFFD, as UTF-8 cannot carry it.
        AppendUtf8(out, c >= 0xD800 && c < 0xE000 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

// Attribute-value normalisation: references decoded, each white-space character a space.
std::string Decode(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '&') {
            const std::size_t semicolon = raw.find(';', i);
            // A semicolon further off is not taken as this ampersand's; the ampersand then stays
            // as text, as it does when XmlReference knows no such reference.
            if (semicolon != std::string_view::npos && semicolon - i <= 12) {
                if (const std::optional<char32_t> decoded = XmlReference(raw.substr(i + 1, semicolon - i - 1))) {
                    AppendUtf8(out, *decoded);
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

} // namespace

std::optional<std::vector<Attribute>> ScanRootAttributes(const std::uint8_t* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return std::nullopt;
    std::string utf16;
    std::string_view text;
    if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        // FE first means big-endian; the mark itself is skipped.
        utf16 = FromUtf16(bytes + 2, size - 2, bytes[0] == 0xFE);
        // text only views utf16, which is declared outside the branches to outlive it.
        text = utf16;
    } else if (size >= 4 && ((bytes[0] == '<' && bytes[1] == 0 && bytes[2] == '?' && bytes[3] == 0) ||
                             (bytes[0] == 0 && bytes[1] == '<' && bytes[2] == 0 && bytes[3] == '?'))) {
        // Without a mark, the zero byte beside '<' tells the byte order: zero first is big-endian.
        utf16 = FromUtf16(bytes, size, bytes[0] == 0);
        text = utf16;
    } else {
        text = std::string_view(reinterpret_cast<const char*>(bytes), std::min(size, kRootScanLimit));
    }
    const std::optional<RootTag> tag = FindRootTag(text);
    if (!tag)
        return std::nullopt;
    std::vector<Attribute> attributes;
    attributes.reserve(tag->attributes.size());
    for (const RootTagAttribute& a : tag->attributes)
        attributes.push_back({std::string(a.name), Decode(a.raw)});
    return attributes;
}

} // namespace platform::svg
