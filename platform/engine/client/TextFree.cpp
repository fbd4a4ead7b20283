#include "client/TextFree.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform::svg {

bool DrawsNoText(const std::uint8_t* bytes, std::size_t size)
{
    if (bytes == nullptr || size == 0)
        return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b)
        return false; // gzip: what it holds is not these bytes
    if (text.find('\0') != std::string_view::npos || text.find("text") != std::string_view::npos ||
        text.find("<!ENTITY") != std::string_view::npos)
        return false;
    // The scheme in any case.
    constexpr std::string_view kData = "data:";
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), kData.begin(), kData.end(), same) == text.end();
}

} // namespace platform::svg
