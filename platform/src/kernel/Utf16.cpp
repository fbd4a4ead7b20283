/*
 * Encodes wide text as UTF-8: Utf16ToUtf8 joins surrogate pairs into code points, and
 * AppendCodePoint writes each as one to four bytes.
 */
#include "kernel/Utf16.h"

namespace platform {
namespace {

void AppendCodePoint(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC.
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

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

std::string Utf16ToUtf8(LPCWSTR text)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (const WCHAR* p = text; *p != 0; ++p) {
        const char16_t unit = *p;
        // Reading p[1] stays in bounds: *p is not the terminator, so p[1] is at worst the
        // terminator, which is no low surrogate.
        if (IsHighSurrogate(unit) && IsLowSurrogate(p[1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            const char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                               (static_cast<char32_t>(p[1]) - 0xDC00);
            AppendCodePoint(out, c);
            // Steps over the low half, which would otherwise be replaced as unpaired.
            ++p;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendCodePoint(out, 0xFFFD);
        } else {
            AppendCodePoint(out, unit);
        }
    }
    return out;
}

} // namespace platform
