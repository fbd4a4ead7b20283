// Finds the root element's start tag in XML text and reads its attributes as written. A single
// forward pass over at most kRootScanLimit bytes; no entity of a DOCTYPE is expanded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Engine.h"

namespace platform::svg {

// How far into the (decoded) text the root's start tag may end.
inline constexpr std::size_t kRootScanLimit = 4u << 20;

// The text is UTF-8 (a byte-order mark is skipped), or UTF-16 when it starts with a byte-order
// mark or with "<?" in UTF-16. Skips the prolog (XML declaration, processing instructions,
// comments, a DOCTYPE with its internal subset), then reads the first start tag's attributes,
// decoding the five predefined entities and character references; other entity references are
// left as written. Empty when no well-formed start tag ends within the limit.
std::optional<std::vector<Attribute>> ScanRootAttributes(const std::uint8_t* bytes, std::size_t size);

} // namespace platform::svg
