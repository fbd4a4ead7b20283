// Version resources of module files.
#pragma once
#include "platform/WinTypes.h"

#include <winver.h>
