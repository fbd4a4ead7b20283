// a * b / c with a 64-bit intermediate, rounded to the nearest integer (halves away from zero).
// -1 when c is 0 or the result does not fit in 32 bits.
#pragma once
#include "platform/WinTypes.h"

PLATFORM_API int MulDiv(int a, int b, int c);
