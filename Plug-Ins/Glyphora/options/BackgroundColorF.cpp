#include "options/BackgroundColorF.h"

#include <bit>

#include "options/BackgroundColor.h"

D2D1_COLOR_F GetBackgroundColorF()
{
    // The single-precision value nearest 1/255, so that 255 gives exactly 1.0.
    constexpr float kByteToUnit = std::bit_cast<float>(0x3B808081u);
    const COLORREF color = LoadBackgroundColor(); // read once, as one value
    return D2D1_COLOR_F{static_cast<float>(GetRValue(color)) * kByteToUnit,
                        static_cast<float>(GetGValue(color)) * kByteToUnit,
                        static_cast<float>(GetBValue(color)) * kByteToUnit, 1.0f};
}
