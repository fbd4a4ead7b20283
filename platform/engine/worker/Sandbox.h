// The confinement of a worker process, entered once and for good before it reads a document.
#pragma once
#include <cstdint>
#include <string>

namespace platform::svg {

// The address-space cap of a worker: enough for any picture the host may ask for, and a bound on
// what a document can make the engine allocate.
inline constexpr std::uint64_t kWorkerAddressSpace = 2ull << 30;

// Forbids for the rest of the process's life: opening, creating or changing files; sockets;
// starting programs or processes (threads stay allowed); signals to other processes; and the
// kernel interfaces that reach around those (io_uring, ptrace, namespaces, mounts, keys, bpf).
// A forbidden call fails with EACCES, so the libraries see an ordinary error. Also sets
// no-new-privileges, caps the address space and turns core dumps off. False, with the reason, when the kernel
// refused any of it: the caller must then not go on.
bool EnterSandbox(std::string& error);

} // namespace platform::svg
