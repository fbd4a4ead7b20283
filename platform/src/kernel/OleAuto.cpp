/*
 * Allocates, measures and frees length-prefixed wide strings. SysStringLen and SysFreeString step
 * back over the four-byte prefix to reach the length or the start of the malloc block, so both
 * need the exact pointer SysAllocString returned.
 */
#include "platform/OleAuto.h"

#include <cstdlib>
#include <cstring>

#include "platform/PathText.h"

// Layout: 4-byte byte length, the characters, a terminator. The string points at the characters.
BSTR SysAllocString(LPCWSTR text)
{
    if (text == nullptr)
        return nullptr;
    const auto units = static_cast<std::size_t>(lstrlenW(text));
    const std::size_t bytes = units * sizeof(WCHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(WCHAR)));
    if (block == nullptr)
        return nullptr;
    // The prefix counts bytes without the terminator: "abc" stores 6, and SysStringLen gives back
    // 6 / 2 = 3.
    const auto length = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &length, sizeof length);
    auto* characters = reinterpret_cast<WCHAR*>(block + sizeof length);
    std::memcpy(characters, text, bytes);
    characters[units] = 0;
    return characters;
}

UINT SysStringLen(BSTR text)
{
    if (text == nullptr)
        return 0;
    std::uint32_t length = 0;
    std::memcpy(&length, reinterpret_cast<unsigned char*>(text) - sizeof length, sizeof length);
    return static_cast<UINT>(length / sizeof(WCHAR));
}

void SysFreeString(BSTR text)
{
    if (text != nullptr)
        std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}
