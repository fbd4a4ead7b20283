// Rectangle fills over cairo: the one drawing the host's own process does itself, as it takes no
// input from a document.
#pragma once
#include "Engine.h"

namespace platform::svg {

// False when cairo could not be loaded or did not draw. An opaque fill of the whole untransformed
// target (a page's background) is written without cairo, to the same pixels.
bool CairoFillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect, const Color& color);

} // namespace platform::svg
