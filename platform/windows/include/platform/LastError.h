// The calling thread's last-error value (kernel32). <windows.h> declares it.
#pragma once
#include "platform/WinTypes.h"
