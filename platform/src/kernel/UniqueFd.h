// The descriptor owner lives with the public headers now (hosts and tests use it too); this name
// stays for the engine's code, which still includes it from here.
#pragma once
#include "platform/UniqueFd.h"
