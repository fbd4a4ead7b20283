// Direct2D with its SVG document model (ID2D1DeviceContext5, Windows 10 1703 and later).
#pragma once
#include "platform/Unknown.h"
#include "platform/WinTypes.h"

#include <d2d1_3.h>
#include <d2d1svg.h>
