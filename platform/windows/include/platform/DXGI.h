// The graphics infrastructure: adapters and the device interface Direct2D takes.
#pragma once
#include "platform/Unknown.h"
#include "platform/WinTypes.h"

#include <dxgi1_3.h>
