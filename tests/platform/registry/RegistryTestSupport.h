// Small helpers over the registry calls for the tests: an owned key handle and whole-value reads.
#pragma once
#include <optional>
#include <ostream>
#include <vector>

#include "platform/Registry.h"
#include "platform/WideText.h"

inline constexpr WCHAR kOptionsKey[] = TEXT("Software\\Quelbrin Systems\\PlugIns\\Glyphora");

// A value as the registry holds it, type and raw bytes. Equality needs both to match, so a missing
// terminator counts as a difference.
struct Stored
{
    DWORD type = 0;
    std::vector<BYTE> data;
    friend bool operator==(const Stored&, const Stored&) = default;
    // GoogleTest prints failed comparisons with this. Bytes are cast to int because they would
    // otherwise appear as characters.
    friend std::ostream& operator<<(std::ostream& out, const Stored& value)
    {
        out << "type " << value.type << ", bytes";
        for (const BYTE b : value.data)
            out << ' ' << static_cast<int>(b);
        return out;
    }
};

// Lowest byte first: 0x12345678 becomes 78 56 34 12.
inline Stored Dword(DWORD number)
{
    return {REG_DWORD,
            {static_cast<BYTE>(number & 0xFF), static_cast<BYTE>((number >> 8) & 0xFF),
             static_cast<BYTE>((number >> 16) & 0xFF), static_cast<BYTE>(number >> 24)}};
}

// A REG_SZ value: the text and its terminator, UTF-16 little-endian.
inline Stored Sz(WideString text)
{
    Stored value{REG_SZ, {}};
    // The parameter is a copy, so the caller's text stays as it was. "A" ends up as 41 00 00 00.
    text += TEXT('\0');
    for (const WCHAR c : text) {
        value.data.push_back(static_cast<BYTE>(c & 0xFF));
        value.data.push_back(static_cast<BYTE>(c >> 8));
    }
    return value;
}

// Opens or creates the key in the constructor and closes it in the destructor; copying is deleted
// so that no handle is closed twice.
class TestKey
{
public:
    explicit TestKey(REGSAM access, LPCWSTR path = kOptionsKey, HKEY parent = HKEY_CURRENT_USER)
        : m_status(RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &m_key,
                                   &m_disposition))
    {
    }
    ~TestKey()
    {
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    LONG Status() const { return m_status; }
    DWORD Disposition() const { return m_disposition; }
    HKEY Get() const { return m_key; }

    LONG Set(LPCWSTR name, const Stored& value) const
    {
        // An empty value passes length 0, and data() may then be null.
        return RegSetValueExW(m_key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    }

    // The whole value, or the status that kept it from being read.
    LONG Query(LPCWSTR name, Stored& value) const
    {
        // The first call has no buffer and only learns the size; the second fetches the bytes.
        DWORD size = 0;
        LONG status = RegQueryValueExW(m_key, name, nullptr, &value.type, nullptr, &size);
        if (status != ERROR_SUCCESS)
            return status;
        value.data.assign(size, 0);
        status = RegQueryValueExW(m_key, name, nullptr, &value.type, value.data.data(), &size);
        // Keeps the length the second call reported.
        value.data.resize(size);
        return status;
    }
    std::optional<Stored> Query(LPCWSTR name) const
    {
        Stored value;
        if (Query(name, value) != ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }

private:
    // Must stay above m_status, whose initialiser fills this and m_disposition; declared later,
    // their defaults would overwrite the results.
    HKEY m_key = nullptr;
    DWORD m_disposition = 0;
    LONG m_status;
};
