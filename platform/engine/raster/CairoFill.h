// Rectangle fills over cairo: the one drawing the host's own process does itself, as it takes no
// input from a document.
#pragma once
#include "svg/SvgEngine.h"

namespace platform::svg {

bool CairoFillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect, const Colour& colour);

} // namespace platform::svg
