// Conversions between UTF-16 and the multi-byte code sets. A code page names a code set:
// CP_ACP the process's locale code set, CP_THREAD_ACP the calling thread's (uselocale), CP_UTF8.
#pragma once
#include "platform/WinTypes.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

// srcLength -1: up to and including the terminating zero. dstSize 0: returns the units needed.
// Without MB_ERR_INVALID_CHARS an invalid sequence becomes U+FFFD. Returns 0 on failure
// (GetLastError: ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION, ERROR_INVALID_PARAMETER).
PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength,
                                     LPWSTR dst, int dstSize);
// The reverse; characters the code set cannot hold become '?'.
PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength,
                                     LPSTR dst, int dstSize, LPCSTR defaultChar, BOOL* usedDefault);
