#include "ipc/Channel.h"
#include "ipc/Protocol.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::svg::ipc {
namespace {

int RemainingMilliseconds(const Deadline& deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The descriptors ride in the message's control data, on its first byte.
void AttachDescriptors(msghdr& message, char* control, std::size_t controlSize, std::initializer_list<int> fds)
{
    std::memset(control, 0, controlSize);
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.begin(), sizeof(int) * fds.size());
}

// Room for one more descriptor than a frame may carry, so that one too many is seen, not cut off.
constexpr std::size_t kControlRoom = CMSG_SPACE(sizeof(int) * (Channel::kMaxDescriptors + 1));

// Takes sent bytes off the front of the parts; the first part with bytes left.
std::size_t Consume(iovec (&parts)[3], std::size_t first, std::size_t sent)
{
    while (first < 3 && sent >= parts[first].iov_len) {
        sent -= parts[first].iov_len;
        parts[first].iov_len = 0;
        ++first;
    }
    if (first < 3) {
        parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + sent;
        parts[first].iov_len -= sent;
    }
    return first;
}

// How long a reader looks for its frame before it sleeps. A process asleep on another processor
// takes tens of microseconds to wake on a virtual machine (its processor halted, woken through
// the hypervisor), twice per request and reply, while a small document's worker answers within
// microseconds and its host asks again soon after: a short look costs less than the sleep, and
// at most this much processor time when the other end is slow. GLYPHORA_ENGINE_SPIN_US (0 to
// 1000) sets it, 0 sleeping at once.
std::chrono::microseconds SpinBudget()
{
    static const std::chrono::microseconds budget = [] {
        constexpr long kDefault = 50;
        const char* text = std::getenv("GLYPHORA_ENGINE_SPIN_US");
        if (text == nullptr || *text == '\0')
            return std::chrono::microseconds(kDefault);
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end != '\0' || value < 0 || value > 1000)
            return std::chrono::microseconds(kDefault);
        return std::chrono::microseconds(value);
    }();
    return budget;
}

// Between looks the processor goes to whatever else waits for it: woken by our frame, the other
// end is often queued on this very processor (the system expects a sender to sleep), and would
// otherwise wait out the whole look.
inline void Relax() { ::sched_yield(); }

// Status for what poll saw on a ready socket.
Status Readiness(const pollfd& p, short events)
{
    if ((p.revents & events) != 0)
        return Status::Ok;
    return (p.revents & (POLLHUP | POLLERR)) != 0 ? Status::Closed : Status::Failed;
}

} // namespace

Status Channel::Wait(short events, const Deadline& deadline)
{
    if (events == POLLIN && SpinBudget().count() > 0) {
        Clock::time_point until = Clock::now() + SpinBudget();
        if (deadline && *deadline < until)
            until = *deadline;
        do {
            pollfd p{m_socket.Get(), events, 0};
            const int ready = ::poll(&p, 1, 0);
            if (ready > 0)
                return Readiness(p, events);
            if (ready < 0 && errno != EINTR)
                return Status::Failed;
            Relax();
        } while (Clock::now() < until);
    }
    for (;;) {
        pollfd p{m_socket.Get(), events, 0};
        const int ready = ::poll(&p, 1, RemainingMilliseconds(deadline));
        if (ready > 0)
            return Readiness(p, events);
        if (ready == 0)
            return Status::TimedOut;
        if (errno != EINTR)
            return Status::Failed;
    }
}

Status Channel::Send(const void* head, std::size_t headSize, const void* body, std::size_t bodySize,
                     std::initializer_list<int> fds, const Deadline& deadline)
{
    if (!Valid() || headSize + bodySize > kMaxFrameBytes || fds.size() > kMaxDescriptors)
        return Status::Failed;
    for (const int fd : fds)
        if (fd < 0)
            return Status::Failed;
    const std::uint32_t length = static_cast<std::uint32_t>(headSize + bodySize);
    iovec parts[3] = {{const_cast<std::uint32_t*>(&length), sizeof length},
                      {const_cast<void*>(head), headSize},
                      {const_cast<void*>(body), bodySize}};
    std::size_t first = 0; // the first part with bytes left
    bool fdSent = fds.size() == 0;
    while (first < 3) {
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        msghdr message{};
        message.msg_iov = parts + first;
        message.msg_iovlen = 3 - first;
        alignas(cmsghdr) char control[kControlRoom];
        if (!fdSent)
            AttachDescriptors(message, control, sizeof control, fds);
        // Never SIGPIPE: a worker that died must not take the host with it.
        const ssize_t sent = ::sendmsg(m_socket.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const Status waited = Wait(POLLOUT, deadline);
                if (waited != Status::Ok)
                    return waited;
                continue;
            }
            return errno == EPIPE || errno == ECONNRESET ? Status::Closed : Status::Failed;
        }
        fdSent = true;
        first = Consume(parts, first, static_cast<std::size_t>(sent));
    }
    return Status::Ok;
}

Status Channel::Receive(std::vector<std::uint8_t>& frame, std::vector<UniqueFd>& fds, std::uint32_t maxSize,
                        const Deadline& deadline)
{
    frame.clear();
    fds.clear();
    if (!Valid())
        return Status::Failed;
    std::uint32_t length = 0;
    Status status = ReceiveExactly(&length, sizeof length, &fds, deadline);
    if (status == Status::Ok && length > maxSize)
        status = Status::Failed;
    if (status == Status::Ok) {
        frame.resize(length);
        // The rest of the frame carries none.
        status = ReceiveExactly(frame.data(), frame.size(), nullptr, deadline);
    }
    if (status != Status::Ok)
        fds.clear();
    return status;
}

Status Channel::ReceiveExactly(void* into, std::size_t size, std::vector<UniqueFd>* fds, const Deadline& deadline)
{
    for (std::size_t have = 0; have < size;) {
        iovec part{static_cast<std::uint8_t*>(into) + have, size - have};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[kControlRoom];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(m_socket.Get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return errno == ECONNRESET ? Status::Closed : Status::Failed;
            const Status waited = Wait(POLLIN, deadline);
            if (waited != Status::Ok)
                return waited;
            continue;
        }
        if (got == 0)
            return Status::Closed;
        if (!AdoptDescriptors(message, fds) || (message.msg_flags & MSG_CTRUNC) != 0)
            return Status::Failed;
        have += static_cast<std::size_t>(got);
    }
    return Status::Ok;
}

bool Channel::AdoptDescriptors(msghdr& message, std::vector<UniqueFd>* fds)
{
    // Every descriptor that arrives is owned at once, so none leaks whatever happens next.
    bool fits = true;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
            UniqueFd owned(received);
            if (fds != nullptr && fds->size() < kMaxDescriptors)
                fds->push_back(std::move(owned));
            else
                fits = false;
        }
    }
    return fits;
}

} // namespace platform::svg::ipc
