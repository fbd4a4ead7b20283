// Attribute texts of the SVG document model read as numbers, the way the 2-D service gives them.
#pragma once
#include <optional>
#include <string_view>

#include "platform/D2D1.h"

namespace platform::graphics {

// A length in pixels: a number in user units or px, or in in, cm, mm, pt or pc at 96 pixels per
// inch. A percentage, em, ex or "auto" has no absolute size and gives 0. Surrounding white space
// is allowed. Empty when the text is not a length or its value does not fit a float.
std::optional<FLOAT> ParseLength(std::string_view text);

// Four numbers separated by white space and/or one comma. Empty for anything else.
std::optional<D2D1_SVG_VIEWBOX> ParseViewBox(std::string_view text);

} // namespace platform::graphics
