// UTF-16 to UTF-8 for the platform's own use (paths, diagnostic text). An unpaired surrogate
// becomes U+FFFD, as the system does when it has to show such text.
#pragma once
#include <string>

#include "platform/WinTypes.h"

namespace platform {

// `text` is null-terminated; null gives an empty string.
std::string Utf16ToUtf8(LPCWSTR text);

} // namespace platform
