/*
 * Converts text between UTF-8 and UTF-16 by decoding one code point at a time and appending it in
 * the other encoding. Each loop advances by the length its decoder reports. A decoder that refuses
 * its input reports length 1, so the lenient loops put U+FFFD for that one unit and go on, while
 * the strict loops stop and return false.
 */
#include "common/Utf16.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void AppendUtf16(std::u16string& out, char32_t c)
{
    // Past the 16-bit range the value is split into a surrogate pair: U+1F600 less 0x10000 is
    // 0xF600, whose top bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// The code point of the UTF-8 sequence at `at`, and its length; false (length 1) when the
// sequence is not valid UTF-8.
bool DecodeUtf8At(std::string_view in, std::size_t at, char32_t& c, std::size_t& length)
{
    const auto lead = static_cast<unsigned char>(in[at]);
    length = 1;
    if (lead < 0x80) {
        c = lead;
        return true;
    }
    std::size_t extra = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        c = lead & 0x1Fu, extra = 1, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        c = lead & 0x0Fu, extra = 2, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        c = lead & 0x07u, extra = 3, least = 0x10000;
    } else {
        return false;
    }
    // Compared this way the subtraction cannot wrap, since `at` is inside the text: a three-byte
    // lead with two bytes left gives 2 <= 2 and is refused before the loop reads past the end.
    if (in.size() - at <= extra)
        return false;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(in[at + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (next & 0x3Fu);
    }
    // `least` refuses overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte sequence
    // must reach.
    if (c < least || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c))
        return false;
    // Set only on success. A refused sequence is skipped by one byte, so the cut-off pair E2 82
    // becomes two U+FFFD in the lenient form.
    length = extra + 1;
    return true;
}

// The code point at `at` and its length in units; false (length 1) for an unpaired surrogate.
bool DecodeUtf16At(std::u16string_view in, std::size_t at, char32_t& c, std::size_t& length)
{
    c = in[at];
    length = 1;
    if (IsHighSurrogate(c) && at + 1 < in.size() && IsLowSurrogate(in[at + 1])) {
        // Undoes the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (in[at + 1] - 0xDC00u);
        length = 2;
        return true;
    }
    // False for a low surrogate on its own and for a high one at the end or before anything but a
    // low one.
    return !IsHighSurrogate(c) && !IsLowSurrogate(c);
}

} // namespace

// Does not check c: a surrogate would be written as three bytes, so callers pass decoded code
// points or kReplacement.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Utf16ToUtf8(LPCWSTR text)
{
    // Answered before the view is built, because measuring a null pointer's text would read
    // through it.
    return text == nullptr ? std::string() : Utf16ToUtf8(std::u16string_view(text));
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t length;
        AppendUtf8(out, DecodeUtf16At(text, i, c, length) ? c : kReplacement);
        i += length;
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input: no sequence gives more UTF-16 units than it has bytes, and a refused
    // byte gives one.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t length;
        AppendUtf16(out, DecodeUtf8At(text, i, c, length) ? c : kReplacement);
        i += length;
    }
    return out;
}

bool Utf16ToUtf8Strict(std::u16string_view in, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        char32_t c;
        std::size_t length;
        // On refusal `out` keeps what was converted before the bad unit, so callers must go by the
        // result.
        if (!DecodeUtf16At(in, i, c, length))
            return false;
        AppendUtf8(out, c);
        i += length;
    }
    return true;
}

bool Utf8ToUtf16Strict(std::string_view in, std::u16string& out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        char32_t c;
        std::size_t length;
        if (!DecodeUtf8At(in, i, c, length))
            return false;
        AppendUtf16(out, c);
        i += length;
    }
    return true;
}

} // namespace platform
