// Drawing targets' memory is the graphics driver's on Windows: none is lent for host buffers.
#pragma once
#include "platform/WinTypes.h"

inline void* BorrowIdlePixelMemory(SIZE_T) { return nullptr; }
inline bool ReturnPixelMemory(void*) { return false; }
