// Row conversions of the buffer copy, kept apart so the fast paths can be checked against the
// plain one.
#pragma once
#include <cstdint>

#include "platform/WinTypes.h"

namespace dib_detail {

// Writes bytes 0, 1, 2 of each of `width` 4-byte pixels at `source` as 3-byte pixels at
// `destination`; writes nothing past 3 x width bytes.
void DropFourthBytes(const BYTE* source, BYTE* destination, std::int32_t width);

// The same, one byte at a time, for comparison.
void DropFourthBytesPlain(const BYTE* source, BYTE* destination, std::int32_t width);

} // namespace dib_detail
