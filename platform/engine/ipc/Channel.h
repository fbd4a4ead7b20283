// Framed messages over one end of a Unix stream socket, with the file descriptors a message
// carries and an optional deadline (the client's watchdog; the worker waits without one).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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
    // The socket, to wait on with others; the channel keeps it.
    int Get() const { return m_socket.Get(); }
    void Close() { m_socket.Reset(); }

    // The most descriptors one frame carries.
    static constexpr std::size_t kMaxDescriptors = 2;

    // Sends head and body as one frame, with the descriptors riding along on its first byte.
    Status Send(const void* head, std::size_t headSize, const void* body, std::size_t bodySize,
                std::initializer_list<int> fds, const Deadline& deadline);
    Status Send(const void* head, std::size_t headSize, const void* body, std::size_t bodySize, int fd,
                const Deadline& deadline)
    {
        return fd < 0 ? Send(head, headSize, body, bodySize, {}, deadline)
                      : Send(head, headSize, body, bodySize, {fd}, deadline);
    }
    // Receives one frame of at most maxSize bytes and the descriptors that came with it, in order;
    // more than kMaxDescriptors, or descriptors on any but the frame's first byte, fail it (the
    // descriptors are closed). Whether the message may carry them is for its decoder to say.
    Status Receive(std::vector<std::uint8_t>& frame, std::vector<UniqueFd>& fds, std::uint32_t maxSize,
                   const Deadline& deadline);

private:
    // Waits until the socket is ready for events; false (with status) when it never becomes so.
    Status Wait(short events, const Deadline& deadline);
    // Fills size bytes, however many reads that takes.
    Status ReceiveExactly(void* into, std::size_t size, std::vector<UniqueFd>* fds, const Deadline& deadline);
    // Owns every descriptor that arrived; false when there were more than room was made for.
    static bool AdoptDescriptors(msghdr& message, std::vector<UniqueFd>* fds);
    UniqueFd m_socket;
};

} // namespace platform::svg::ipc
