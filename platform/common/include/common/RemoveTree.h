// Removing a folder and everything in it with system calls alone: no allocation, no locks and no
// library state, so it is safe in a signal handler and in a child forked from a threaded process.
#pragma once

namespace platform {

// Removes path: a file or link is unlinked, a folder emptied (through its subfolders, never
// following a link) and removed. False when something was left (the reason in errno).
bool RemoveTree(const char* path) noexcept;

} // namespace platform
