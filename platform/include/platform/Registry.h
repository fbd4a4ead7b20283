// The per-user registry: keys under HKEY_CURRENT_USER holding typed values, kept in one text file
// in the user's config folder ($XDG_CONFIG_HOME, else ~/.config) as glyphora/current-user.reg.
// The file has the layout of a registry export: a "[HKEY_CURRENT_USER\Path\To\Key]" line per key,
// then one line per value, such as "Name"=dword:000000ff, "Name"=hex:10,20,30, "Name"="text" or
// "Name"=hex(b):... for other types. Value types and lengths are kept exactly as set.
//
// Every call reads the file anew, so several processes share one store. A change rewrites the file
// under an exclusive lock and replaces it atomically, so a crash leaves the old or the new file
// whole. A store that cannot be read (damaged, not UTF-8, over 1 MiB, a symbolic link, not a
// plain file) shows only what could be parsed of it; the first change then keeps that, copies the
// old file to current-user.reg.bad and writes a clean one. The store is private to its owner
// (folder 0700, file 0600). Key and value names compare without regard to ASCII case.
//
// Results are Windows status codes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (no such value),
// ERROR_ACCESS_DENIED (the store cannot be created or written, or the handle lacks the right),
// ERROR_MORE_DATA (the value does not fit the buffer), ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
// ERROR_DISK_FULL, ERROR_NOT_ENOUGH_MEMORY.
#pragma once
#include "platform/WinTypes.h"

struct SECURITY_ATTRIBUTES; // accepted for the calling form only; keys are private to the user
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using REGSAM = DWORD;
using PHKEY = HKEY*;

inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001u)));

// Access rights of a key handle.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Key options (only non-volatile keys exist here) and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens subKey below `key` (HKEY_CURRENT_USER or an open handle), creating it and any missing
// parents; subKey null or empty opens `key` itself again. reserved and options must be 0; the
// class and security are not kept. Creating needs KEY_CREATE_SUB_KEY on an open parent handle.
// The handle keeps the store it was opened in and must be closed with RegCloseKey.
PLATFORM_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                     REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                                     DWORD* disposition);
// Reads a value (name null or empty: the key's default value); needs KEY_QUERY_VALUE. *size is
// the buffer size in and the value's size out. With data null only the type and size are told;
// a value larger than *size gives ERROR_MORE_DATA with the needed size and leaves data untouched.
PLATFORM_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                                      DWORD* size);
// Stores `size` bytes of `data` as a value of `type`, replacing any value of that name; needs
// KEY_SET_VALUE. Names may not hold control characters.
PLATFORM_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                    DWORD size);
// Closes a handle from RegCreateKeyExW; closing HKEY_CURRENT_USER does nothing.
PLATFORM_API LSTATUS RegCloseKey(HKEY key);
