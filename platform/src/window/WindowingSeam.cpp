// The shipped library's windowing: always the desktop's toolkit (none without a display).
#include "window/Backend.h"

namespace platform::window {

const GlyphoraWindowingBackend* GetBackend() { return DesktopBackend(); }

BOOL AnswerColorChooser(CHOOSECOLORW& choose) { return ChooseWithBackend(choose); }

} // namespace platform::window
