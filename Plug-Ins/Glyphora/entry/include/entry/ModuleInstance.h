// The module's own instance handle, recorded at load: resources and the help file are found by it.
#pragma once
#include "platform/WinTypes.h"

HINSTANCE GetModuleInstance();
void SetModuleInstance(HINSTANCE instance);
