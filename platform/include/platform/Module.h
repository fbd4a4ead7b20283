// The loader's view of a module. A module is named by its base address (HINSTANCE), as on Windows.
// A module built with an embedded resource section registers it at load ("process attach") and
// withdraws it at unload; resource and file-name queries then answer for it.
#pragma once
#include "platform/WinTypes.h"

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;
inline constexpr DWORD MAX_PATH = 260;

// Records the module that contains addressInModule, with its compiled resources (a .res image);
// returns its instance handle, or null when the address belongs to no loaded object.
PLATFORM_API HINSTANCE LdrAttachModule(const void* addressInModule, const void* resources,
                                       SIZE_T resourcesSize);
PLATFORM_API void LdrDetachModule(HINSTANCE module);

// Full path of the module's file as it was when the module was attached (null: the executable).
// Truncates to size - 1 characters plus terminator and sets ERROR_INSUFFICIENT_BUFFER when the
// buffer is short; returns the characters written without the terminator, 0 on failure.
PLATFORM_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
