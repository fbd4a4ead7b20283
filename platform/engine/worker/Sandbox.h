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

// Set to 1 in the environment the engine starts with, a call the filter refuses names itself
// (number and name) on the debug channel: for finding what a new library version calls.
inline constexpr const char* kSandboxReportVariable = "GLYPHORA_SANDBOX_REPORT";

// The compiled filter, made once by the parent of the workers and installed by each of them
// (compiling it costs far more than installing it).
class SandboxFilter
{
public:
    // False, with the reason, when the filter could not be made. reserved: address space a
    // worker may map besides its document's (its font files, mapped when text needs them). It
    // measures the address space in use: call it once everything a worker inherits is loaded.
    // In the reporting mode (kSandboxReportVariable=1 when it is built) a refused call names
    // itself on standard error before it fails. It also empties this process's capability
    // bounding set and its ambient capabilities, once for every worker forked from it after, as
    // they inherit both; the effective ones this process needs stay until Prepare.
    //
    // With ahead, the filter is made to be entered whole before a document (Confine), the
    // allow-list and the last part's checks in one program: the worker's two sockets are those
    // numbers, and name is the sealed WorkerName(). Prepare and Enter are then not for it.
    struct Ahead
    {
        int socket; // to the host, the number it will have once the worker is handed it
        int fonts;  // to the parent
        const char* name;
    };
    bool Build(std::string& error, std::uint64_t reserved = 0, const Ahead* ahead = nullptr);

    // The confinement up to what names the document's socket, for a worker still waiting for
    // one, forked after Build by the process that called it: no capability, now or after any
    // exec (the bounding set emptied by Build); no-new-privileges; the address space capped; no
    // core dumps; the allow-list, which forbids opening, creating or changing files; sockets;
    // starting programs or processes (threads stay allowed); other processes' clocks; waking
    // another process's futex; and the kernel interfaces that reach around those (io_uring,
    // ptrace, namespaces, mounts, keys, bpf). A forbidden call fails with EPERM, so the libraries
    // see an ordinary error. False, with the reason, when the kernel refused any of it: the
    // caller must then not go on.
    bool Prepare(std::string& error) const;

    // The filter's last part, for the rest of the process's life, entered before a byte of the
    // document is read: messages only on socket (its channel to the host) and fonts (the one it
    // asks its parent for font files on, when not -1), signals only to itself, no renaming, no
    // further filters. False, with the reason, when the kernel refused it.
    bool Enter(int socket, std::string& error, int fonts = -1) const;

    // Prepare and Enter in one filter, for a filter built with ahead, entered before the document
    // by a worker forked after Build: messages only on the two sockets Build was given, signals
    // only to itself (its process id is written into the program here), the one rename left is to
    // the sealed name (no other name, no other prctl), no filter of its own. One load instead of
    // two, and none on an open's path: each load costs the kernel some 130 to 200 µs of processor
    // time here (its translation, compilation and table of the calls it always allows), the last
    // part's 19 instructions nearly as much as the allow-list.
    bool Confine(std::string& error) const;

private:
    // Prepare with the given program.
    bool Confinement(const std::vector<sock_filter>& program, std::string& error) const;

    std::vector<sock_filter> m_program;
    std::uint64_t m_mappedAtBuild = 0;
    bool m_report = false;
    bool m_ahead = false;
};

// The name a worker takes when its document comes ("glyphora-worker"), on a read-only page of its
// own.
const char* WorkerName();

// Seals WorkerName()'s page against any change, unmapping or remapping, for this process and
// every process it forks from now on, so that a filter may let a worker take that name and no
// other. False where the kernel cannot seal memory (before Linux 6.10): workers then take the
// filter's last part as their document comes (Prepare, then Enter).
bool SealWorkerName();

} // namespace platform::svg
