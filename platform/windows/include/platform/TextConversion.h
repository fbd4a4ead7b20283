// Conversions between UTF-16 and the code pages (kernel32). <windows.h> declares it.
#pragma once
#include "platform/WinTypes.h"
