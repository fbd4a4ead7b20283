// Rectangle fills over cairo: the one drawing the host's own process does itself, as it takes no
// input from a document.
#pragma once
#include "Engine.h"

namespace platform::svg {

bool CairoFillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect, const Color& color);

} // namespace platform::svg
