// Hints to the memory manager about how a block will be used. They change no contents.
#pragma once
#include "platform/WinTypes.h"

// The block is large and about to be filled in one go: its pages are had at once, backed by large
// pages while the system hands them out quickly (which saves most of the cost of first touching
// it), else by small ones. Small blocks are left alone.
PLATFORM_API void AdviseLargeBlock(void* address, SIZE_T bytes);
