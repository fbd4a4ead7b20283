// MulDiv (kernel32). <windows.h> declares it.
#pragma once
#include "platform/WinTypes.h"
