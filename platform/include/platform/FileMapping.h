// Files and file mappings, as far as pixel storage in a temporary file needs them. Paths are
// UTF-16 and reach the file system as UTF-8. Every handle returned here is closed with
// CloseHandle; a view is released with UnmapViewOfFile and outlives the handles it came from.
#pragma once
#include "platform/WinTypes.h"

struct SECURITY_ATTRIBUTES; // accepted for the calling form only; always pass null
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPDWORD = DWORD*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;

// access: GENERIC_READ and/or GENERIC_WRITE; disposition: CREATE_ALWAYS (created or truncated)
// or OPEN_EXISTING. Share modes, attributes and the template are accepted and not used.
// INVALID_HANDLE_VALUE on failure (GetLastError tells why). New files are private to the user.
PLATFORM_API HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Writes all `bytes` at the file position and advances it.
PLATFORM_API BOOL WriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped);
// Closes any handle made by the platform's kernel services. FALSE for null, the invalid value
// or a handle that is not open.
PLATFORM_API BOOL CloseHandle(HANDLE handle);
PLATFORM_API BOOL DeleteFileW(LPCWSTR path);

// A mapping of the whole file (sizes 0 and 0), or of the given size, the file being extended to
// it when shorter. Unnamed only. Null on failure, also for an empty file.
PLATFORM_API HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                       DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
// access FILE_MAP_WRITE (read and write) or FILE_MAP_READ; bytes 0 maps to the mapping's end.
// The offset must be a multiple of the page size. Null on failure.
PLATFORM_API LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
// `base` must be an address MapViewOfFile returned.
PLATFORM_API BOOL UnmapViewOfFile(LPCVOID base);
