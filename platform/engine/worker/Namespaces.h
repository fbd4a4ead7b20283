// The namespaces the engine's processes live in, where the kernel allows them: a user namespace
// of their own (so they hold no capability of the host's), and in it new PID, IPC, network and
// mount namespaces. A worker then sees no other process of the user, no SysV or POSIX IPC of
// anyone else's, no network (abstract sockets included) and no file.
#pragma once
#include <string>

namespace platform::svg {

// Called by the engine's first process before it forks the parent of all workers, which then
// starts the new PID namespace. False, with the reason, when the kernel refused: the process is
// then as it was, and the filter alone confines the workers.
bool EnterNamespaces(std::string& error);

// Once everything the workers inherit is loaded: the file system becomes an empty directory of
// its own. False, with the reason, when that could not be done.
bool HideFileSystem(std::string& error);

} // namespace platform::svg
