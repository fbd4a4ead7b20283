// BSTR strings.
#pragma once
#include "platform/WinTypes.h"

#include <oleauto.h>
