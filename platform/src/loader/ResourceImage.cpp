/*
 * Turns a .res image into a list of entries and looks them up by type and name. ParseResourceImage
 * walks the image header by header, with ReadKey taking the two variable-length keys and advancing
 * the cursor; FindResourceEntry scans the list through ResourceKey::Matches. Entries point into
 * the image, so it must outlive any use of their data.
 */
#include "loader/ResourceImage.h"

#include <cstring>

namespace platform {
namespace {

// Folds ASCII letters only; other characters must match exactly.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

WORD ReadWord(const BYTE* p)
{
    // Built from single bytes, so neither alignment nor the host's byte order matters.
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

DWORD ReadDword(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

// Reads a type or name field at offset within [0, end); advances offset. False when malformed.
bool ReadKey(const BYTE* base, std::size_t end, std::size_t& offset, ResourceKey& key)
{
    if (offset + 2 > end)
        return false;
    // 0xFFFF announces an integer id in the next word: FF FF 0A 00 is id 10. Any other word begins
    // a null-terminated text.
    if (ReadWord(base + offset) == 0xFFFF) {
        if (offset + 4 > end)
            return false;
        key.isText = false;
        key.id = ReadWord(base + offset + 2);
        offset += 4;
        return true;
    }
    key.isText = true;
    key.text.clear();
    for (;;) {
        if (offset + 2 > end)
            return false;
        const WORD unit = ReadWord(base + offset);
        offset += 2;
        if (unit == 0)
            return true;
        key.text.push_back(static_cast<char16_t>(unit));
    }
}

std::size_t AlignUp4(std::size_t v) { return (v + 3) & ~static_cast<std::size_t>(3); }

} // namespace

bool ResourceKey::Matches(LPCWSTR key) const
{
    // An integer key is no pointer, so this test must come before key is read as text.
    if (IS_INTRESOURCE(key))
        return !isText && id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(key));
    if (!isText)
        return false;
    std::size_t i = 0;
    for (; key[i] != 0; ++i) {
        if (i >= text.size() || Upper(text[i]) != Upper(key[i]))
            return false;
    }
    // A key that is only the beginning of the text does not match.
    return i == text.size();
}

std::vector<ResourceEntry> ParseResourceImage(const BYTE* image, std::size_t size)
{
    std::vector<ResourceEntry> entries;
    std::size_t offset = 0;
    while (image != nullptr && offset + 8 <= size) {
        const DWORD dataSize = ReadDword(image + offset);
        const DWORD headerSize = ReadDword(image + offset + 4);
        // Comparing with the space left avoids the overflow that adding sizes from the image could
        // cause. The header is tested first, so the second subtraction cannot wrap.
        if (headerSize < 16 || headerSize > size - offset || dataSize > size - offset - headerSize)
            break;
        const std::size_t headerEnd = offset + headerSize;
        std::size_t cursor = offset + 8;
        ResourceEntry entry;
        if (!ReadKey(image, headerEnd, cursor, entry.type) || !ReadKey(image, headerEnd, cursor, entry.name))
            break;
        cursor = AlignUp4(cursor);
        // DataVersion (4), MemoryFlags (2), LanguageId (2), Version (4), Characteristics (4).
        if (cursor + 16 > headerEnd)
            break;
        entry.language = ReadWord(image + cursor + 6);
        entry.data = image + headerEnd;
        entry.size = dataSize;
        // The image starts with an empty entry (type and name 0) that marks the format.
        if (!(dataSize == 0 && !entry.type.isText && entry.type.id == 0))
            entries.push_back(std::move(entry));
        // Data of 5 bytes after a header ending at 32 puts the next entry at 40.
        offset = AlignUp4(headerEnd + dataSize);
    }
    return entries;
}

const ResourceEntry* FindResourceEntry(const std::vector<ResourceEntry>& entries, LPCWSTR name, LPCWSTR type)
{
    if (name == nullptr || type == nullptr)
        return nullptr;
    for (const ResourceEntry& entry : entries) {
        if (entry.type.Matches(type) && entry.name.Matches(name))
            return &entry;
    }
    return nullptr;
}

} // namespace platform
