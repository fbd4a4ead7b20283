// The background colour drawn under every page, a COLORREF (0x00BBGGRR), white at load. Read and
// written as one aligned 32-bit value without a lock: a decode beside the dialog or a reload sees
// the old or the new colour, never a mix.
#pragma once
#include <atomic>

#include "platform/WinTypes.h"

extern std::atomic<COLORREF> g_BackgroundColor;

inline COLORREF LoadBackgroundColor() { return g_BackgroundColor.load(std::memory_order_relaxed); }
inline void StoreBackgroundColor(COLORREF color) { g_BackgroundColor.store(color, std::memory_order_relaxed); }
