// The background colour as a drawing colour: opaque, each channel its byte divided by 255.
#pragma once
#include "platform/D2D1.h"

D2D1_COLOR_F GetBackgroundColorF();
