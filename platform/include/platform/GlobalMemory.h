// Global memory blocks. Only fixed blocks exist: GMEM_FIXED, optionally with GMEM_ZEROINIT; any
// other flag is refused (null). A fixed block's handle is the address of its first byte and the
// block is a plain malloc() block, so a host may free it either with GlobalFree or with free().
#pragma once
#include "platform/WinTypes.h"

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Installed for hosts (<includedir>/glyphora/platform/): the calls have C linkage, so a host that
// loads the module resolves them by these names with dlsym on the module's handle.
extern "C" {
// Null when the flags are refused or the memory cannot be had. A request of 0 bytes still
// yields a distinct block.
PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the handle itself when it cannot be freed (null handle: null).
PLATFORM_API HGLOBAL GlobalFree(HGLOBAL block);
// A fixed block's address (its handle); null for a null handle.
PLATFORM_API LPVOID GlobalLock(HGLOBAL block);
// Fixed blocks have no lock count: always FALSE, meaning "not locked any more".
PLATFORM_API BOOL GlobalUnlock(HGLOBAL block);
// At least the size asked for at allocation (blocks may be rounded up); 0 for a null handle.
PLATFORM_API SIZE_T GlobalSize(HGLOBAL block);
}

using GlobalAlloc_t = decltype(&GlobalAlloc);
using GlobalFree_t = decltype(&GlobalFree);
using GlobalLock_t = decltype(&GlobalLock);
using GlobalUnlock_t = decltype(&GlobalUnlock);
using GlobalSize_t = decltype(&GlobalSize);
