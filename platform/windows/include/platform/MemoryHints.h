// Hints to the memory manager. Windows has no advice for a heap block's pages (large pages need
// a privilege and an allocation of their own), so the hint does nothing there.
#pragma once
#include "platform/WinTypes.h"

inline void AdviseLargeBlock(void*, SIZE_T) {}
