/*
 * Serves raw data, table strings and icons from the resources of attached modules. Lookups go
 * through Find, which takes the module's record from the ModuleRegistry, searches its entries, and
 * sets the last error when either step fails. An HRSRC is the address of a ResourceEntry and the
 * loaded HGLOBAL the address of its data, so neither is a copy to be freed, and an HRSRC must not
 * be used once its module is detached. LoadImageW instead decodes an icon and registers the
 * result, which DestroyIcon releases.
 */
#include "platform/Resources.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "loader/ModuleRegistry.h"
#include "platform/LastError.h"
#include "platform/TextConversion.h"
#include "user/Icon.h"

namespace {

inline constexpr DWORD ERROR_RESOURCE_NOT_FOUND = 1814;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr int kStandardIconSize = 32;

const platform::ResourceEntry* Find(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    const platform::ModuleRecord* record = platform::ModuleRegistry::Instance().Find(module);
    if (record == nullptr) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const platform::ResourceEntry* entry = platform::FindResourceEntry(record->resources, name, type);
    if (entry == nullptr)
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
    return entry;
}

// The string's units inside its table block (16 strings, each a length and its units), or an
// empty view when it is missing.
std::u16string_view FindString(HINSTANCE module, UINT id)
{
    // Blocks are numbered from 1: id 35 lies in block (35 >> 4) + 1 = 3, at index 35 & 15 = 3.
    const platform::ResourceEntry* block = Find(module, MAKEINTRESOURCEW(static_cast<WORD>((id >> 4) + 1)), RT_STRING);
    // Larger ids are refused because the cast to WORD can wrap: 0x100000 would land in block 1.
    if (block == nullptr || id > 0xFFFF)
        return {};
    std::size_t offset = 0;
    // The block holds no offsets, so the strings before the wanted one are stepped over by their
    // lengths.
    for (UINT index = 0; index <= (id & 15); ++index) {
        if (offset + 2 > block->size)
            return {};
        WORD length;
        std::memcpy(&length, block->data + offset, 2);
        offset += 2;
        if (offset + static_cast<std::size_t>(length) * 2 > block->size)
            return {};
        if (index == (id & 15))
            return {reinterpret_cast<const char16_t*>(block->data + offset), length};
        offset += static_cast<std::size_t>(length) * 2;
    }
    return {};
}

} // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    return reinterpret_cast<HRSRC>(const_cast<platform::ResourceEntry*>(Find(module, name, type)));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (resource == nullptr)
        return nullptr;
    // These are the module's own bytes; the const is dropped only to fit the handle type.
    return const_cast<BYTE*>(reinterpret_cast<const platform::ResourceEntry*>(resource)->data);
}

LPVOID LockResource(HGLOBAL resourceData) { return resourceData; }

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    return resource == nullptr ? 0 : reinterpret_cast<const platform::ResourceEntry*>(resource)->size;
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax)
{
    if (buffer == nullptr)
        return 0;
    const std::u16string_view text = FindString(module, id);
    if (bufferMax == 0) {
        // As on Windows: hand out the read-only text itself.
        *reinterpret_cast<const char16_t**>(buffer) = text.empty() ? nullptr : text.data();
        // The text in the block is not followed by a terminator, so the caller needs this length.
        return static_cast<int>(text.size());
    }
    if (bufferMax < 0)
        return 0;
    // bufferMax counts the terminator: with 4, a string of 5 units is cut to 3.
    const std::size_t copied = std::min(text.size(), static_cast<std::size_t>(bufferMax - 1));
    std::memcpy(buffer, text.data(), copied * sizeof(WCHAR));
    buffer[copied] = 0;
    return static_cast<int>(copied);
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax)
{
    if (buffer == nullptr || bufferMax <= 0)
        return 0;
    // Emptied first, so the failures below leave a terminated string.
    buffer[0] = '\0';
    const std::u16string_view text = FindString(module, id);
    if (text.empty())
        return 0;
    // Measures only; the second call fills a string of that size. Converting aside lets a long
    // text be cut to fit, where a direct call would return 0.
    const int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (needed <= 0)
        return 0;
    std::string converted(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), converted.data(), needed, nullptr,
                        nullptr);
    const std::size_t copied = std::min(converted.size(), static_cast<std::size_t>(bufferMax - 1));
    std::memcpy(buffer, converted.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
}

HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags)
{
    if (type != IMAGE_ICON)
        return nullptr;
    const platform::ResourceEntry* group = Find(module, name, RT_GROUP_ICON);
    // A group: reserved, type, count (2 bytes each), then 14-byte entries.
    if (group == nullptr || group->size < 6)
        return nullptr;
    WORD count;
    std::memcpy(&count, group->data + 4, 2);
    // The count comes from the data, so the whole table is checked before it is read: 3 entries
    // need 6 + 3 * 14 = 48 bytes.
    if (group->size < 6 + static_cast<std::size_t>(count) * 14)
        return nullptr;
    const int wantW = (cx == 0 || (flags & LR_DEFAULTSIZE)) ? kStandardIconSize : cx;
    const int wantH = (cy == 0 || (flags & LR_DEFAULTSIZE)) ? kStandardIconSize : cy;
    int bestScore = -1;
    WORD bestId = 0;
    for (WORD i = 0; i < count; ++i) {
        const BYTE* e = group->data + 6 + static_cast<std::size_t>(i) * 14;
        // A byte cannot hold 256, so 0 stands for it.
        const int w = e[0] == 0 ? 256 : e[0];
        const int h = e[1] == 0 ? 256 : e[1];
        WORD bitCount, id;
        std::memcpy(&bitCount, e + 6, 2);
        std::memcpy(&id, e + 12, 2);
        // Nearest size first, then the deepest colour.
        const int distance = std::abs(w - wantW) + std::abs(h - wantH);
        // The factor lets one pixel of distance outweigh up to 63 bits of colour. With 32x32
        // wanted, a 32x32 entry of 8 bits scores 6400008 and a 48x48 one of 32 bits (100000 - 32)
        // * 64 + 32 = 6397984.
        const int score = (100000 - distance) * 64 + bitCount;
        // Strictly greater, so the first of equal entries wins.
        if (score > bestScore) {
            bestScore = score;
            bestId = id;
        }
    }
    if (bestScore < 0)
        return nullptr;
    // The group holds only ids; the pixels are in a separate RT_ICON resource of the same module.
    const platform::ResourceEntry* image = Find(module, MAKEINTRESOURCEW(bestId), RT_ICON);
    platform::IconImage decoded;
    if (image == nullptr || !platform::DecodeIconImage(image->data, image->size, decoded))
        return nullptr;
    return platform::RegisterIcon(std::move(decoded));
}

BOOL DestroyIcon(HICON icon)
{
    return platform::ReleaseIcon(icon) ? TRUE : FALSE;
}
