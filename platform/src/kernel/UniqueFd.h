// The descriptor owner lives with the public headers (hosts and tests use it too); this name is
// kept for the code below platform/src that still includes it from here.
#pragma once
#include "platform/UniqueFd.h"
