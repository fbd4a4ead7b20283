// The module's process attach and detach notifications (DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH).
#pragma once
#include "platform/Module.h"
#include "platform/WinTypes.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
