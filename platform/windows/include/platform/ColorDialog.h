// The common colour chooser (ChooseColorW).
#pragma once
#include "platform/WinTypes.h"

#include <commdlg.h>
