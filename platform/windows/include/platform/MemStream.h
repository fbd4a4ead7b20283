// Byte streams and the shell's memory stream (SHCreateMemStream).
#pragma once
#include "platform/Unknown.h"
#include "platform/WinTypes.h"

#include <objidl.h>
#include <shlwapi.h>
