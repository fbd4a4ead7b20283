// A seam for tests that need pixel memory to run out on demand. The filter is asked before every
// pixel allocation of this library (aligned blocks, heap arrays, chunks); when it answers false,
// that allocation reports out-of-memory as a system short of memory would. No filter (the
// default) lets every request reach the allocator.
#pragma once
#include <cstdint>

using DIBAllocationFilter = bool (*)(std::uint64_t bytes);

// Process-wide; null removes the filter.
void SetDIBAllocationFilter(DIBAllocationFilter filter) noexcept;
