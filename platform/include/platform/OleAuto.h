// Length-prefixed wide strings allocated by the system (BSTR): the 32-bit byte length sits just
// before the characters, which end with a terminator.
#pragma once
#include "platform/WinTypes.h"

using BSTR = WCHAR*;

// Null for null text or when memory runs out.
PLATFORM_API BSTR SysAllocString(LPCWSTR text);
PLATFORM_API UINT SysStringLen(BSTR text);
// Null is allowed.
PLATFORM_API void SysFreeString(BSTR text);
