#include "options/OptionsStore.h"

#include "options/BackgroundColor.h"
#include "platform/Registry.h"

std::atomic<COLORREF> g_BackgroundColor{0x00FFFFFF};

namespace {

constexpr WCHAR kOptionsKey[] = TEXT("Software\\Quelbrin Systems\\PlugIns\\Glyphora");
constexpr WCHAR kBackgroundColorValue[] = TEXT("BackgroundColor");

// An open key, closed on every path; Close() hands back the status of the close.
class OptionsKey
{
public:
    explicit OptionsKey(REGSAM access)
        : m_status(RegCreateKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                   nullptr, &m_key, nullptr))
    {
    }
    ~OptionsKey() { Close(); }
    OptionsKey(const OptionsKey&) = delete;
    OptionsKey& operator=(const OptionsKey&) = delete;

    LONG OpenStatus() const { return m_status; }
    HKEY Get() const { return m_key; }
    LONG Close()
    {
        if (m_key == nullptr)
            return ERROR_SUCCESS;
        const LONG status = RegCloseKey(m_key);
        m_key = nullptr;
        return status;
    }

private:
    HKEY m_key = nullptr;
    LONG m_status;
};

} // namespace

LONG ReadOptions()
{
    // A read creates the key when it is missing, as the write would.
    OptionsKey key(KEY_READ);
    if (key.OpenStatus() != ERROR_SUCCESS)
        return key.OpenStatus();
    // Whatever the stored type, up to 4 bytes are the colour, little-endian; a shorter value
    // leaves the upper bytes 0, a longer one is not read.
    BYTE bytes[4] = {};
    DWORD size = sizeof bytes;
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key.Get(), kBackgroundColorValue, nullptr, &type, bytes, &size) == ERROR_SUCCESS) {
        StoreBackgroundColor(static_cast<COLORREF>(bytes[0]) | (static_cast<COLORREF>(bytes[1]) << 8) |
                             (static_cast<COLORREF>(bytes[2]) << 16) | (static_cast<COLORREF>(bytes[3]) << 24));
    }
    return key.Close();
}

void WriteOptions()
{
    OptionsKey key(KEY_WRITE);
    if (key.OpenStatus() != ERROR_SUCCESS)
        return;
    const COLORREF color = LoadBackgroundColor();
    const BYTE bytes[4] = {static_cast<BYTE>(color & 0xFF), static_cast<BYTE>((color >> 8) & 0xFF),
                           static_cast<BYTE>((color >> 16) & 0xFF), static_cast<BYTE>((color >> 24) & 0xFF)};
    // Failures are not reported: the colour stays in use for this session either way.
    RegSetValueExW(key.Get(), kBackgroundColorValue, 0, REG_DWORD, bytes, sizeof bytes);
}
