// Direct3D 11, as far as Direct2D needs a device to stand on.
#pragma once
#include "platform/Unknown.h"
#include "platform/WinTypes.h"

#include <d3d11_2.h>
