#include "PlugInInfo.h"

#include <cstring>

#include "platform/Resources.h"
#include "res/resource.h"

namespace {

inline constexpr std::uint32_t kInterfaceLevel = 200;
inline constexpr std::uint64_t kFormatFlags = 0x48A1DC;
const char kShortName[] = "SVG";
const char kMimeType[] = "image/svg";

// The format table sits directly after the record, in the same storage.
struct PlugInInfoStorage
{
    IDP_PlugInInfo info;
    IDP_FormatInfo format;
};
PlugInInfoStorage g_PlugInInfo{};

// Loads string resource id into a 40-byte field; on failure the field keeps what it had.
void LoadDescription(HINSTANCE module, UINT id, char (&field)[40])
{
    char text[sizeof field] = {};
    if (LoadStringA(module, id, text, static_cast<int>(sizeof text)) > 0)
        std::memcpy(field, text, sizeof field);
}

// Bounded copy that always leaves a terminator inside the field.
template <std::size_t N>
void CopyShortName(char (&field)[N], const char* text)
{
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

} // namespace

IDP_PlugInInfo* GetPlugInInfoRecord()
{
    return &g_PlugInInfo.info;
}

void FillPlugInInfo(HINSTANCE module)
{
    IDP_PlugInInfo& info = g_PlugInInfo.info;
    IDP_FormatInfo& format = g_PlugInInfo.format;
    info.interfaceLevel = kInterfaceLevel;
    LoadDescription(module, IDS_PLUGIN_DESCRIPTION, info.description);
    info.reserved1 = 0;
    info.formatCount = 1;
    info.formats = &format;

    format.formatTag = IDP_FORMAT_TAG_SVG;
    LoadDescription(module, IDS_FORMAT_DESCRIPTION, format.description);
    CopyShortName(format.shortName, kShortName);
    format.name = kShortName;
    CopyShortName(format.shortName2, kShortName);
    format.flags = kFormatFlags;
    format.mimeType = kMimeType;
}
