// Framed messages over one end of a Unix stream socket, with an optional file descriptor per
// message and an optional deadline (the client's watchdog; the worker waits without one).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/UniqueFd.h"

struct msghdr;

namespace platform::svg::ipc {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

enum class Status
{
    Ok,
    Closed,   // the other end is gone
    TimedOut, // the deadline passed first
    Failed,   // a malformed frame or a system error
};

class Channel
{
public:
    Channel() = default;
    explicit Channel(UniqueFd socket) : m_socket(std::move(socket)) {}

    bool Valid() const { return m_socket.Valid(); }
    void Close() { m_socket.Reset(); }

    // Sends head and body as one frame, with fd (when not negative) riding along.
    Status Send(const void* head, std::size_t headSize, const void* body, std::size_t bodySize, int fd,
                const Deadline& deadline);
    // Receives one frame of at most maxSize bytes; a descriptor that came with it lands in fd.
    Status Receive(std::vector<std::uint8_t>& frame, UniqueFd* fd, std::uint32_t maxSize, const Deadline& deadline);

private:
    // Waits until the socket is ready for events; false (with status) when it never becomes so.
    Status Wait(short events, const Deadline& deadline);
    // Fills size bytes, however many reads that takes.
    Status ReceiveExactly(void* into, std::size_t size, UniqueFd* fd, const Deadline& deadline);
    static void AdoptDescriptors(msghdr& message, UniqueFd* fd);
    UniqueFd m_socket;
};

} // namespace platform::svg::ipc
