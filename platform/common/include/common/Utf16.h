// UTF-8 and UTF-16 for the platform's own use: paths, names, stored text. The lenient forms put
// U+FFFD for what cannot be converted, as the system does when it has to show such text; the
// strict forms refuse it (overlong forms, surrogates in UTF-8, values past U+10FFFF, unpaired
// surrogates in UTF-16).
#pragma once
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace platform {

void AppendUtf8(std::string& out, char32_t codePoint);

// `text` is null-terminated; null gives an empty string.
std::string Utf16ToUtf8(LPCWSTR text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

bool Utf16ToUtf8Strict(std::u16string_view in, std::string& out);
bool Utf8ToUtf16Strict(std::string_view in, std::u16string& out);

} // namespace platform
