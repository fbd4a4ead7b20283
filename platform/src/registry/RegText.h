// The registry's contents in memory and their text form on disk (the layout of a registry
// export, in UTF-8). Parsing keeps every line it understands and drops the rest, so a damaged
// file still yields its intact keys and values.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"

namespace platform::registry {

// Larger stores are not read at all: a store of ours stays far below this.
inline constexpr std::size_t kMaxStoreBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;

// A key's place below HKEY_CURRENT_USER, one name per level; empty for the root.
using KeyPath = std::vector<std::u16string>;

struct Value
{
    std::u16string name; // empty: the key's default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct Key
{
    KeyPath path;
    std::vector<Value> values;
};

// Names compare as the registry does, without regard to case (ASCII letters).
bool SameName(std::u16string_view a, std::u16string_view b);
bool SamePath(const KeyPath& a, const KeyPath& b);

// A name the store can hold: at most maxLength units of well-formed UTF-16 without control
// characters; key names also non-empty and without a backslash.
bool IsValidKeyName(std::u16string_view name);
bool IsValidValueName(std::u16string_view name);

class Hive
{
public:
    // The root always exists; so does every parent of a listed key.
    bool HasKey(const KeyPath& path) const;
    const Key* FindKey(const KeyPath& path) const;
    // The listed key of that path, added at the end if there is none.
    Key& AddKey(const KeyPath& path);
    const std::vector<Key>& Keys() const { return m_keys; }
    Key& At(std::size_t index) { return m_keys[index]; }

private:
    std::vector<Key> m_keys;
};

const Value* FindValue(const Key& key, std::u16string_view name);
// Adds or replaces the value of that name; false when the same value was there already.
bool SetValue(Key& key, Value value);

struct ParsedStore
{
    Hive hive;
    bool clean = true; // false when anything was dropped or the text was not read at all
};

ParsedStore ParseStore(std::string_view text);
std::string FormatStore(const Hive& hive);

} // namespace platform::registry
