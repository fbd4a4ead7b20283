// Windows, dialog boxes from templates, their controls and owner-drawn painting (user32). <windows.h> declares it.
#pragma once
#include "platform/WinTypes.h"
