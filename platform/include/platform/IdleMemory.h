// The memory of a drawing target nobody draws into now, lent for a large host buffer: a page's
// next buffer can then be written into memory that is already there, instead of fresh pages the
// system zeroes, without its target's memory staying resident beside it.
#pragma once
#include "platform/WinTypes.h"

// A block of at least `bytes` (and at most twice that) from the calling thread's kept drawing
// targets, or null when none fits. It holds whatever its last page left there; no worker of
// another open document can reach it. Until it is returned no target gets it.
PLATFORM_API void* BorrowIdlePixelMemory(SIZE_T bytes);
// Gives a block from BorrowIdlePixelMemory back to the targets' memory (any thread may); false,
// and nothing done, for any other pointer.
PLATFORM_API bool ReturnPixelMemory(void* block);
