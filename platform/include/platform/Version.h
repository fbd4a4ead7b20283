// The version resource of a module file, read from the file named (its embedded resource section).
#pragma once
#include "platform/WinTypes.h"

struct VS_FIXEDFILEINFO
{
    DWORD dwSignature; // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// Bytes needed for the file's version block; 0 (with a last error) when it has none.
PLATFORM_API DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
// Copies the version block (at most size bytes) into data.
PLATFORM_API BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);
// Finds subBlock ("\\" for the fixed part, "\\StringFileInfo\\040904b0\\ProductVersion", ...) in a
// block from GetFileVersionInfoW; *value points into the block.
PLATFORM_API BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, UINT* length);
