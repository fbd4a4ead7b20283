// Strings of the platform's wide characters (WCHAR), one spelling on every system.
#pragma once
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

using WideString = std::basic_string<WCHAR>;
using WideStringView = std::basic_string_view<WCHAR>;
