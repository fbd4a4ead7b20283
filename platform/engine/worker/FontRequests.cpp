/*
 * Carries font files from a parent process, which can open them, to workers, which ask by number
 * over a channel. In a worker, AskForFontsOn stores the channel and installs Ask, which sends one
 * request and waits for a size and a descriptor. In the parent, Add registers a channel, Watch
 * lists its descriptor for poll, and Serve answers what poll found ready, reading Watch's entries
 * by position.
 */
#include "worker/FontRequests.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "ipc/Messages.h"
#include "platform/ThreadSafety.h"
#include "platform/UniqueFd.h"
#include "worker/Fonts.h"

namespace platform::svg {
namespace {

// The channel a worker asks its parent for files on.
struct FontChannel
{
    Mutex lock;
    ipc::Channel channel;
};

FontChannel& Asking()
{
    static FontChannel asking;
    return asking;
}

int Ask(std::uint32_t file, std::uint64_t& size)
{
    FontChannel& asking = Asking();
    // Held from the request to its reply: the channel is shared, so two threads asking at once
    // could otherwise take each other's answers.
    const MutexLock lock(asking.lock);
    const std::vector<std::uint8_t> request = ipc::EncodeFontRequest(file);
    std::vector<std::uint8_t> frame;
    std::vector<UniqueFd> fds;
    if (asking.channel.Send(request.data(), request.size(), nullptr, 0, {}, std::nullopt) != ipc::Status::Ok ||
        asking.channel.Receive(frame, fds, 64, std::nullopt) != ipc::Status::Ok)
        return -1;
    const ipc::Decoded<std::uint64_t> reply = ipc::DecodeFontReply(frame, fds.size());
    // A size of 0 is the parent's refusal; the channel stays usable for other files.
    if (!reply || *reply.message == 0)
        return -1;
    size = *reply.message;
    return fds[0].Release();
}

} // namespace

void AskForFontsOn(ipc::Channel channel)
{
    {
        FontChannel& asking = Asking();
        const MutexLock lock(asking.lock);
        // Stored before Ask is installed, so that no request finds the channel unset.
        asking.channel = std::move(channel);
    }
    AskForFontsWith(&Ask);
}

void ReportFontRequestAttacks()
{
    const auto report = [](const char* what, int fd) {
        std::fprintf(stderr, "%s: %s\n", what, fd < 0 ? "refused" : "ANSWERED");
        if (fd >= 0)
            ::close(fd);
    };
    std::uint64_t size = 0;
    report("font file not in the list", Ask(0xffffffffu, size));
    // A successful first request puts file 0 in the parent's given list; closing the descriptor
    // here does not take it off.
    const int first = Ask(0, size);
    if (first >= 0)
        ::close(first);
    report("font file given already", Ask(0, size));
    {
        FontChannel& asking = Asking();
        const MutexLock lock(asking.lock);
        const std::uint8_t half[2] = {};
        asking.channel.Send(half, sizeof half, nullptr, 0, {}, std::nullopt);
    }
    report("font file after a malformed request", Ask(1, size));
}

void FontRequests::Add(ipc::Channel channel)
{
    if (channel.Valid())
        m_workers.push_back(Worker{std::move(channel), 0, {}});
}

void FontRequests::Watch(std::vector<pollfd>& fds) const
{
    for (const Worker& worker : m_workers)
        fds.push_back(pollfd{worker.channel.Get(), POLLIN, 0});
}

void FontRequests::Serve(const std::vector<pollfd>& fds, std::size_t first)
{
    // A request is one small frame, sent whole: a worker gets no longer than this to finish one,
    // nor to take the answer, so none can hold up the parent.
    constexpr auto kPatience = std::chrono::milliseconds(100);
    // Entries match workers by position; the second bound leaves out workers added since Watch
    // ran.
    for (std::size_t i = 0; i < m_workers.size() && first + i < fds.size(); ++i) {
        Worker& worker = m_workers[i];
        const short events = fds[first + i].revents;
        if (events == 0 || fds[first + i].fd != worker.channel.Get())
            continue;
        std::vector<std::uint8_t> frame;
        std::vector<UniqueFd> received;
        // One deadline for both directions: a request that takes 30 ms to arrive leaves 70 ms for
        // opening the file and sending the answer.
        const ipc::Deadline deadline = ipc::Clock::now() + kPatience;
        if ((events & POLLIN) == 0 || worker.channel.Receive(frame, received, 16, deadline) != ipc::Status::Ok) {
            worker.channel.Close(); // gone, or not a request
            continue;
        }
        const ipc::Decoded<std::uint32_t> request = ipc::DecodeFontRequest(frame, received.size());
        if (!request) {
            worker.channel.Close();
            continue;
        }
        const std::uint32_t file = *request.message;
        std::uint64_t size = 0;
        UniqueFd fd;
        const bool again = std::find(worker.given.begin(), worker.given.end(), file) != worker.given.end();
        if (!again)
            fd.Reset(OpenFontFile(file, size));
        // The subtraction cannot wrap, as bytes grows only by sizes that passed this test. With
        // 1000 MiB given, 24 MiB remain: a 30 MiB file is refused, a later 20 MiB one still goes
        // out.
        if (!fd.Valid() || size > kWorkerFontBytes - worker.bytes) {
            fd.Reset();
            size = 0;
        } else {
            worker.bytes += size;
            worker.given.push_back(file);
        }
        // A refusal is answered too, since Ask waits without a deadline.
        const std::vector<std::uint8_t> reply = ipc::EncodeFontReply(size);
        if (worker.channel.Send(reply.data(), reply.size(), nullptr, 0, fd.Get(), deadline) != ipc::Status::Ok)
            worker.channel.Close();
    }
    // Removed only after the loop, as erasing earlier would shift workers away from their poll
    // entries.
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(),
                                   [](const Worker& worker) { return !worker.channel.Valid(); }),
                    m_workers.end());
}

} // namespace platform::svg
