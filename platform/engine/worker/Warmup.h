// Loads, before any worker is forked, what drawing would otherwise open files for later: the
// font configuration and every installed face. Workers inherit it all.
#pragma once

namespace platform::svg {

void Warmup();

// A drawing of shapes only, with nothing to load: gives a forked worker its first allocations
// and its own copies of the pages drawing writes to, before it has a document to wait for.
void WarmupDrawing();

} // namespace platform::svg
