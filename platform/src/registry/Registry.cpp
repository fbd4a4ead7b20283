/*
 * Implements the registry calls to create, query, set and close keys on top of a store file. A
 * handle stands only for a store location, a path and access rights, so each query reads the file
 * again and each change goes through UpdateStore, which locks, rereads and replaces it. The
 * internal functions share one order: check the arguments, turn the handle into an OpenKey with
 * Resolve, check its rights where needed, then touch the store. The table of open handles is the
 * only state kept in memory between calls, and its mutex is not held during file access.
 */
#include "platform/Registry.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/ThreadSafety.h"
#include "registry/RegText.h"
#include "registry/StoreFile.h"

namespace {

using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::KeyPath;
using platform::registry::ParsedStore;
using platform::registry::StoreLocation;
using platform::registry::Value;

struct OpenKey
{
    StoreLocation store;
    KeyPath path;
    // The rights asked for when the key was opened; later calls test their own bit against them.
    REGSAM access = 0;
};

// The open key handles of the process. Handles are numbers that are never reused, so a stale or
// foreign handle is refused rather than followed.
class KeyTable
{
public:
    HKEY Add(OpenKey key)
    {
        const platform::MutexLock guard(m_mutex);
        // The first handle is 0x100 and the next 0x104, so a new handle is not null.
        const std::uintptr_t id = m_next;
        m_next += 4;
        m_keys.emplace(id, std::move(key));
        return reinterpret_cast<HKEY>(id);
    }

    // Returns a copy, so the caller can go on using it without the lock even if another thread
    // closes the handle meanwhile.
    std::optional<OpenKey> Find(HKEY handle) const
    {
        const platform::MutexLock guard(m_mutex);
        const auto found = m_keys.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == m_keys.end())
            return std::nullopt;
        return found->second;
    }

    // False for a handle that is not in the table, which is how a second close of the same key is
    // noticed.
    bool Remove(HKEY handle)
    {
        const platform::MutexLock guard(m_mutex);
        return m_keys.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0;
    }

private:
    mutable platform::Mutex m_mutex;
    std::unordered_map<std::uintptr_t, OpenKey> m_keys GUARDED_BY(m_mutex);
    std::uintptr_t m_next GUARDED_BY(m_mutex) = 0x100;
};

// Never destroyed: a module may close its keys late in process exit.
KeyTable& Keys()
{
    // The initialisation of a local static is thread-safe, so threads making the first call
    // together get the same table.
    static KeyTable* table = new KeyTable;
    return *table;
}

// The key a handle stands for. The root is looked up anew each time it is used.
LONG Resolve(HKEY handle, OpenKey& key)
{
    // The root has no entry in the table: it needs no opening and carries all rights.
    if (handle == HKEY_CURRENT_USER) {
        if (!platform::registry::LocateStore(key.store))
            return ERROR_ACCESS_DENIED;
        key.path.clear();
        key.access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    std::optional<OpenKey> found = Keys().Find(handle);
    if (!found)
        return ERROR_INVALID_HANDLE;
    key = std::move(*found);
    return ERROR_SUCCESS;
}

// Appends to path, which already holds the parent's names. `Software\App` adds two names; a null
// or empty subKey adds none and so means the parent itself. An empty part, as from a leading,
// doubled or trailing backslash, fails, and path may then hold some of the names.
bool SplitPath(LPCWSTR subKey, KeyPath& path)
{
    if (subKey == nullptr || subKey[0] == u'\0')
        return true;
    const std::u16string_view text(subKey);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(u'\\', start);
        std::u16string name(text.substr(start, end == std::u16string_view::npos ? end : end - start));
        if (!platform::registry::IsValidKeyName(name))
            return false;
        path.push_back(std::move(name));
        if (end == std::u16string_view::npos)
            return true;
        start = end + 1;
    }
}

LSTATUS CreateKey(HKEY parentHandle, LPCWSTR subKey, DWORD reserved, DWORD options, REGSAM access, PHKEY result,
                  DWORD* disposition)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (reserved != 0 || options != REG_OPTION_NON_VOLATILE)
        return ERROR_INVALID_PARAMETER;
    OpenKey parent;
    if (const LONG status = Resolve(parentHandle, parent); status != ERROR_SUCCESS)
        return status;
    OpenKey key{parent.store, parent.path, access};
    if (!SplitPath(subKey, key.path))
        return ERROR_INVALID_PARAMETER;

    DWORD how = REG_OPENED_EXISTING_KEY;
    // This read takes no lock, so opening an existing key neither waits for a writer nor creates
    // any file.
    if (!platform::registry::ReadStore(key.store).hive.HasKey(key.path)) {
        // The parent's right to create is needed only when the key is really missing.
        if ((parent.access & KEY_CREATE_SUB_KEY) == 0)
            return ERROR_ACCESS_DENIED;
        // Returning false ends the update successfully without writing, and how then still says
        // that the key was opened. Adding the full path is enough, as HasKey derives the parents
        // from it.
        const LONG status = platform::registry::UpdateStore(key.store, [&](Hive& hive) {
            // Another process may have made it meanwhile.
            if (hive.HasKey(key.path))
                return false;
            hive.AddKey(key.path);
            how = REG_CREATED_NEW_KEY;
            return true;
        });
        // A failed write returns before a handle is issued, so result stays null.
        if (status != ERROR_SUCCESS)
            return status;
    }
    *result = Keys().Add(std::move(key));
    if (disposition != nullptr)
        *disposition = how;
    return ERROR_SUCCESS;
}

// With a null data pointer only type and size are reported. A buffer that is too small gets
// ERROR_MORE_DATA and the needed size with nothing copied, so a caller can allocate and ask again.
LSTATUS QueryValue(HKEY handle, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    if (reserved != nullptr || (data != nullptr && size == nullptr))
        return ERROR_INVALID_PARAMETER;
    OpenKey key;
    if (const LONG status = Resolve(handle, key); status != ERROR_SUCCESS)
        return status;
    if ((key.access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;

    // Has to outlive found and value, which point into its hive.
    const ParsedStore store = platform::registry::ReadStore(key.store);
    const Key* found = store.hive.FindKey(key.path);
    // A null valueName means the default value, stored under the empty name. A key that exists
    // only as the parent of another has no entry here and reports its values as not found.
    const Value* value = found ? platform::registry::FindValue(*found, valueName ? valueName : u"") : nullptr;
    if (value == nullptr)
        return ERROR_FILE_NOT_FOUND;

    const auto length = static_cast<DWORD>(value->data.size()); // the store is far below 4 GiB
    if (type != nullptr)
        *type = value->type;
    if (data == nullptr) {
        if (size != nullptr)
            *size = length;
        return ERROR_SUCCESS;
    }
    if (length > *size) {
        *size = length;
        return ERROR_MORE_DATA;
    }
    // The data pointer of an empty vector may be null, which memcpy must not be given even for a
    // length of 0.
    if (length > 0)
        std::memcpy(data, value->data.data(), length);
    *size = length;
    return ERROR_SUCCESS;
}

LSTATUS SetValue(HKEY handle, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    if (reserved != 0 || (data == nullptr && size != 0))
        return ERROR_INVALID_PARAMETER;
    Value value;
    value.name = valueName ? valueName : u"";
    if (!platform::registry::IsValidValueName(value.name))
        return ERROR_INVALID_PARAMETER;
    // Refuses a huge size before copying it. UpdateStore still checks the whole text, which is
    // longer than the raw bytes.
    if (size > platform::registry::kMaxStoreBytes)
        return ERROR_NOT_ENOUGH_MEMORY;
    value.type = type;
    if (size > 0)
        value.data.assign(data, data + size);

    OpenKey key;
    if (const LONG status = Resolve(handle, key); status != ERROR_SUCCESS)
        return status;
    if ((key.access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    // The change function runs at most once per update, so value can be moved out of the capture.
    // If the same type and data are already there, it returns false and the file is left alone.
    return platform::registry::UpdateStore(key.store, [&](Hive& hive) {
        // A key removed from the file by hand since it was opened comes back.
        return platform::registry::SetValue(hive.AddKey(key.path), std::move(value));
    });
}

} // namespace

// No exception leaves these calls: the only one that can arise is a failed allocation.

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES*, PHKEY result, DWORD* disposition)
{
    // The class string and the security attributes are unnamed parameters and have no effect.
    try {
        return CreateKey(key, subKey, reserved, options, access, result, disposition);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    try {
        return QueryValue(key, valueName, reserved, type, data, size);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    try {
        return SetValue(key, valueName, reserved, type, data, size);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS RegCloseKey(HKEY key)
{
    // The root is not in the table, so closing it succeeds without doing anything and it stays
    // usable.
    if (key == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    try {
        return Keys().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    } catch (...) {
        return ERROR_INVALID_HANDLE;
    }
}
