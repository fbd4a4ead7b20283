// Font files for workers, which may open nothing: a worker asks its parent for a file the first
// time its text needs it, on the channel it was assigned its document on, and maps what it gets.
#pragma once
#include <poll.h>

#include <cstdint>
#include <vector>

#include "ipc/Channel.h"

namespace platform::svg {

// The most font-file bytes one worker is handed: the address space it may map for its text's
// faces besides its document's (its 2 GiB), and a bound on what a worker can make its parent
// open for it.
inline constexpr std::uint64_t kWorkerFontBytes = std::uint64_t{1} << 30;

// In a worker, once it has its document: font files are asked of the parent on channel from then
// on (the worker's filter must let it talk on it).
void AskForFontsOn(ipc::Channel channel);

// For the engine's tests, in a worker: the requests a worker a document has taken over would make
// of its parent (a file not in its list, a file it was given already, a malformed request and one
// after it), each reported on standard error as "what: refused" or "what: ANSWERED".
void ReportFontRequestAttacks();

// In the workers' parent: the channels its workers ask for font files on. A request names a file
// by its number in the parent's list; each file is handed to a worker once, to at most
// kWorkerFontBytes in all, and a worker that sends anything else, or not a whole request at once,
// is heard no more (its text then lacks the faces it had not been given).
class FontRequests
{
public:
    void Add(ipc::Channel channel);
    // Appends what to wait for, one entry per worker, in order.
    void Watch(std::vector<pollfd>& fds) const;
    // Answers the workers whose entries (from first on, as Watch appended them) are ready.
    void Serve(const std::vector<pollfd>& fds, std::size_t first);

private:
    struct Worker
    {
        ipc::Channel channel;
        std::uint64_t bytes = 0;
        std::vector<std::uint32_t> given;
    };
    std::vector<Worker> m_workers;
};

} // namespace platform::svg
