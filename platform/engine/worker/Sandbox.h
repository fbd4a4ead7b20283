// The confinement of a worker process, entered once and for good before it reads a document.
#pragma once
#include <cstdint>
#include <linux/filter.h>

#include <string>
#include <vector>

namespace platform::svg {

// The address-space cap of a worker, over what it had mapped before its document (libraries) and
// what its fonts may take mapped: enough for any picture the host may ask for, and a bound on what a document can make
// the engine allocate.
inline constexpr std::uint64_t kWorkerAddressSpace = 2ull << 30;

// The compiled filter, made once by the parent of the workers and installed by each of them
// (compiling it costs far more than installing it).
class SandboxFilter
{
public:
    // False, with the reason, when the filter could not be made. reserved: address space a
    // worker may map besides its document's (its font files, mapped when text needs them).
    bool Build(std::string& error, std::uint64_t reserved = 0);

    // Build measures the address space in use; call it once everything a worker inherits is
    // loaded. Forbids for the rest of the process's life: opening, creating or changing files; sockets;
    // starting programs or processes (threads stay allowed); signals to other processes; and the
    // kernel interfaces that reach around those (io_uring, ptrace, namespaces, mounts, keys, bpf).
    // A forbidden call fails with EACCES, so the libraries see an ordinary error. Also sets
    // no-new-privileges, caps the address space and turns core dumps off. False, with the
    // reason, when the kernel refused any of it: the caller must then not go on.
    bool Enter(std::string& error) const;

    // The same in two steps, so that a worker need not install the whole list itself. The
    // parent of the workers drops its privileges and installs the allow-list together with the
    // few calls making workers takes (fork, a channel, a process descriptor), once; each worker it
    // forks then caps its address space and installs a short filter refusing those calls again
    // and signals to other processes. The worker ends up held exactly as by Enter. A worker of a
    // parent that has not entered (or could not) enters in one step.
    bool EnterParent(std::string& error);
    bool EnterWorker(std::string& error) const;

private:
    std::vector<sock_filter> m_program;
    std::vector<sock_filter> m_parentProgram;
    std::uint64_t m_mappedAtBuild = 0;
    bool m_parentEntered = false;
};

// Builds a filter and enters it.
bool EnterSandbox(std::string& error);

} // namespace platform::svg
