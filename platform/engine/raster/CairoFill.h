// Rectangle fills over cairo: the one drawing the host's own process does itself, as it takes no
// input from a document.
#pragma once
#include "Engine.h"

namespace platform::svg {

// False when cairo could not be loaded or did not draw.
bool CairoFillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect, const Color& color);
// Loads cairo now (it is otherwise loaded by the first fill).
void PreloadCairo();

} // namespace platform::svg
