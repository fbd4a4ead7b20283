// The calling thread's last-error value, as the Windows services set it.
#pragma once
#include "platform/WinTypes.h"

PLATFORM_API DWORD GetLastError();
PLATFORM_API void SetLastError(DWORD error);
