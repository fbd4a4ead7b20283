// Loads, before any worker is forked, what drawing would otherwise open files for later: the
// font configuration and every installed face. Workers inherit it all.
#pragma once

namespace platform::svg {

void Warmup();

// In a worker waiting for its document: a small drawing without text, so that the memory its
// parse and draw write (which it shares with its parent until then) is its own before the
// document comes.
void WarmUpForDocument();

} // namespace platform::svg
