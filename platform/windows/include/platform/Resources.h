// Resources compiled into a module: find, load, strings, icons (kernel32, user32). <windows.h> declares it.
#pragma once
#include "platform/WinTypes.h"
