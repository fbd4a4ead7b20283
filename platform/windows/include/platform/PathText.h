// The shell's path functions and the kernel's wide-string ones.
#pragma once
#include "platform/WinTypes.h"

#include <shlwapi.h>
