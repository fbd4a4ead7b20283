/*
 * Measures the test process through the kernel: sockets, resource usage and the entries under
 * /proc. Only the listening socket keeps state between calls; the other probes take a new reading
 * each time, so a leak or a growth shows by comparing two readings. For zombies, one pass over
 * /proc gives a snapshot, a filter picks the dead children and grandchildren, and the waiting
 * variant repeats both until none is left or time runs out.
 */
#include "HostProbes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace hostile {

ListeningSocket::ListeningSocket()
{
    // Non-blocking, so that Connections() can drain the backlog and return instead of waiting for
    // a next caller.
    m_fd.Reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_fd.Valid())
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname then writes the choice back into
    // address, from where m_port is taken.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(m_fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_fd.Get(), 64) != 0 || getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Closing the descriptor makes Listening() false, and the port stays 0.
        m_fd.Reset();
        return;
    }
    m_port = ntohs(address.sin_port);
}

int ListeningSocket::Connections()
{
    int count = 0;
    for (;;) {
        // The descriptor closes at the end of each round, so a connection is counted once. Any
        // failed accept ends the count, so a socket that never listened gives 0.
        const platform::UniqueFd connection(accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.Valid())
            return count; // EAGAIN: the backlog is empty
        ++count;
    }
}

std::uint64_t PeakResidentBytes()
{
    // This is a high-water mark: it does not fall when memory is freed.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024u; // kilobytes on Linux
}

std::chrono::milliseconds EngineTimeLimit()
{
    // Unset, non-numeric, zero and negative values all end up as the default of 10000 ms.
    const char* text = std::getenv("GLYPHORA_ENGINE_TIMEOUT_MS");
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::milliseconds(value > 0 ? value : 10000);
}

// With the default limit this is 3 x 10 s + 10 s = 40 s.
std::chrono::milliseconds CaseTimeBound() { return EngineTimeLimit() * 3 + std::chrono::seconds(10); }

int CountOpenDescriptors()
{
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count - 1; // the iterator's own descriptor
}

namespace {

struct ProcessState
{
    int pid = 0;
    int parent = 0;
    char state = '?';
    std::string name;
};

std::vector<ProcessState> AllProcesses()
{
    std::vector<ProcessState> processes;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string pid = it->path().filename().string();
        // Only all-digit names are processes; entries such as "self" are skipped.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream file(it->path() / "stat");
        std::string line;
        if (!std::getline(file, line))
            continue; // gone meanwhile
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const std::size_t open = line.find('(');
        // Searching from the end keeps a parenthesis inside the name: "12 (a) b) Z 7" gives the
        // name "a) b", state Z and parent 7.
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        ProcessState process;
        process.pid = std::atoi(pid.c_str());
        process.name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        rest >> process.state >> process.parent;
        processes.push_back(process);
    }
    return processes;
}

} // namespace

std::vector<std::string> ZombieDescendants()
{
    const std::vector<ProcessState> processes = AllProcesses();
    // Children are collected in a pass of their own, since a grandchild may be listed before its
    // parent. Deeper generations are not looked at.
    std::set<int> children;
    const int self = static_cast<int>(getpid());
    for (const ProcessState& p : processes)
        if (p.parent == self)
            children.insert(p.pid);
    std::vector<std::string> zombies;
    for (const ProcessState& p : processes)
        if (p.state == 'Z' && (p.parent == self || children.count(p.parent) != 0))
            zombies.push_back(std::to_string(p.pid) + " (" + p.name + ")");
    return zombies;
}

std::vector<std::string> ZombieDescendantsAfter(std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::vector<std::string> zombies = ZombieDescendants();
        // The deadline is tested after a look, so even zero patience gives one full reading.
        if (zombies.empty() || std::chrono::steady_clock::now() >= deadline)
            return zombies;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace hostile
