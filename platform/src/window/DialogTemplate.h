// Reads an extended dialog template (the DIALOGEX layout a resource compiler writes), bounded by
// the resource's size.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace platform::window {

struct TemplateItem
{
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;
    WORD classOrdinal = 0;     // 0x80 button, 0x82 static, ...; 0 when named
    std::u16string className;  // when named
    WORD titleOrdinal = 0;     // a resource id (an icon's) when the title is one
    std::u16string title;
};

struct DialogTemplate
{
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string caption;
    WORD pointSize = 0;
    std::u16string typeface;
    std::vector<TemplateItem> items;
};

std::optional<DialogTemplate> ParseDialogTemplate(const BYTE* data, std::size_t size);

} // namespace platform::window
