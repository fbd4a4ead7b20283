// Loads, before any worker is forked, what drawing would otherwise open files for later: the
// font configuration and every installed face. Workers inherit it all.
#pragma once

namespace platform::svg {

void Warmup();

} // namespace platform::svg
