// Reads a compiled resource image (the .res format a resource compiler writes): a run of entries,
// each a header naming its type and name followed by its data, all on 4-byte boundaries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace platform {

// A type or a name: an integer id, or a text when isText.
struct ResourceKey
{
    bool isText = false;
    WORD id = 0;
    std::u16string text;

    bool Matches(LPCWSTR key) const; // key: MAKEINTRESOURCEW id or a text, compared without case
};

struct ResourceEntry
{
    ResourceKey type;
    ResourceKey name;
    WORD language = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
};

// Parses the image; stops at the first malformed entry and keeps those before it.
std::vector<ResourceEntry> ParseResourceImage(const BYTE* image, std::size_t size);

const ResourceEntry* FindResourceEntry(const std::vector<ResourceEntry>& entries, LPCWSTR name, LPCWSTR type);

} // namespace platform
