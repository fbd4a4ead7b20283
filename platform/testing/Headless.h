// What the window control sets for the headless windowing backend.
#pragma once
#include <functional>

#include "backends/Windowing.h"
#include "platform/ColorDialog.h"

namespace platform::testing {

std::function<void(HWND)> DialogDriver();
std::function<BOOL(CHOOSECOLORW&)> ColorDriver();
// Replaces the drivers given (null: left as they are).
void SetDrivers(std::function<void(HWND)>* dialog, std::function<BOOL(CHOOSECOLORW&)>* color);
void SetScreen(int width, int height);
const GlyphoraWindowingBackend& HeadlessBackend();

} // namespace platform::testing
