// Modules: file names, the DllMain notifications (kernel32). <windows.h> declares it.
#pragma once
#include "platform/WinTypes.h"
