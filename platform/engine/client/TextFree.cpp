#include "client/TextFree.h"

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
    // The scheme in any case: each colon with the four letters before it. A search comparing
    // every byte through tolower took tens of milliseconds of every open of a large document.
    const auto letter = [&](std::size_t at, char lower) { return (text[at] | 0x20) == lower; };
    for (std::size_t at = text.find(':', 4); at != std::string_view::npos; at = text.find(':', at + 1))
        if (letter(at - 4, 'd') && letter(at - 3, 'a') && letter(at - 2, 't') && letter(at - 1, 'a'))
            return false;
    return true;
}

} // namespace platform::svg
