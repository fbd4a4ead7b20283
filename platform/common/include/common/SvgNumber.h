// The SVG number grammar, for the size readers on both sides of the module boundary (the graphics
// layer's and the hosts' that rewrite a root), so that both read a length the same way.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// Sign, digits with an optional fraction (or a bare fraction), and an optional exponent, read at
// i; i advances past it. Empty (i unchanged) when there is none, or it is beyond a double.
std::optional<double> ReadSvgNumber(std::string_view text, std::size_t& i);

} // namespace platform
