// Sole owner of a file descriptor; closes it when it goes. Header-only, so that the hosts, tests
// and benchmarks (which link no platform library) can own their descriptors the same way.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace platform {

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    bool Valid() const { return m_fd >= 0; }
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    // Closes now and tells whether the close succeeded (a late write error shows here).
    bool Close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Both ends of a new pipe, or two invalid ends (errno says why).
struct Pipe
{
    UniqueFd read;
    UniqueFd write;

    static Pipe Open(int flags = O_CLOEXEC)
    {
        int ends[2];
        if (::pipe2(ends, flags) != 0)
            return {};
        return {UniqueFd(ends[0]), UniqueFd(ends[1])};
    }
    bool Valid() const { return read.Valid() && write.Valid(); }
};

} // namespace platform
