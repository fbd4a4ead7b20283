#include "ipc/Channel.h"
#include "ipc/Protocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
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

// The descriptor rides in the message's control data, on its first byte.
void AttachDescriptor(msghdr& message, char* control, std::size_t controlSize, int fd)
{
    std::memset(control, 0, controlSize);
    message.msg_control = control;
    message.msg_controllen = controlSize;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
}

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

} // namespace

Status Channel::Wait(short events, const Deadline& deadline)
{
    for (;;) {
        pollfd p{m_socket.Get(), events, 0};
        const int ready = ::poll(&p, 1, RemainingMilliseconds(deadline));
        if (ready > 0) {
            if ((p.revents & events) != 0)
                return Status::Ok;
            return (p.revents & (POLLHUP | POLLERR)) != 0 ? Status::Closed : Status::Failed;
        }
        if (ready == 0)
            return Status::TimedOut;
        if (errno != EINTR)
            return Status::Failed;
    }
}

Status Channel::Send(const void* head, std::size_t headSize, const void* body, std::size_t bodySize, int fd,
                     const Deadline& deadline)
{
    if (!Valid() || headSize + bodySize > kMaxFrameBytes)
        return Status::Failed;
    const std::uint32_t length = static_cast<std::uint32_t>(headSize + bodySize);
    iovec parts[3] = {{const_cast<std::uint32_t*>(&length), sizeof length},
                      {const_cast<void*>(head), headSize},
                      {const_cast<void*>(body), bodySize}};
    std::size_t first = 0; // the first part with bytes left
    bool fdSent = fd < 0;
    while (first < 3) {
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        msghdr message{};
        message.msg_iov = parts + first;
        message.msg_iovlen = 3 - first;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (!fdSent)
            AttachDescriptor(message, control, sizeof control, fd);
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

Status Channel::Receive(std::vector<std::uint8_t>& frame, UniqueFd* fd, std::uint32_t maxSize,
                        const Deadline& deadline)
{
    frame.clear();
    if (!Valid())
        return Status::Failed;
    std::uint32_t length = 0;
    Status status = ReceiveExactly(&length, sizeof length, fd, deadline);
    if (status != Status::Ok)
        return status;
    if (length > maxSize)
        return Status::Failed;
    frame.resize(length);
    return ReceiveExactly(frame.data(), frame.size(), fd, deadline);
}

Status Channel::ReceiveExactly(void* into, std::size_t size, UniqueFd* fd, const Deadline& deadline)
{
    for (std::size_t have = 0; have < size;) {
        iovec part{static_cast<std::uint8_t*>(into) + have, size - have};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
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
        AdoptDescriptors(message, fd);
        if ((message.msg_flags & MSG_CTRUNC) != 0)
            return Status::Failed;
        have += static_cast<std::size_t>(got);
    }
    return Status::Ok;
}

void Channel::AdoptDescriptors(msghdr& message, UniqueFd* fd)
{
    // Every descriptor that arrives is owned at once, so none leaks whatever happens next; the
    // first one goes to the caller, if it wants one and has none yet.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
            UniqueFd owned(received);
            if (fd != nullptr && !fd->Valid())
                *fd = std::move(owned);
        }
    }
}

} // namespace platform::svg::ipc
