// What the tests watch in their own process while the module works: a local port nobody may
// connect to, peak memory, open descriptors and child processes left behind.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace hostile {

// A TCP socket listening on 127.0.0.1 at a port of the kernel's choosing. A connection attempt
// that reaches it waits in the backlog, so Connections() sees it after the fact.
class ListeningSocket
{
public:
    ListeningSocket();

    bool Listening() const { return m_fd.Valid(); }
    int Port() const { return m_port; }
    // Accepts (and closes) whatever connected since the last call; returns how many did.
    int Connections();

private:
    platform::UniqueFd m_fd;
    int m_port = 0;
};

// The process's peak resident set so far, in bytes.
std::uint64_t PeakResidentBytes();

// The time limit the engine applies to one parse or one draw (GLYPHORA_ENGINE_TIMEOUT_MS).
std::chrono::milliseconds EngineTimeLimit();
// What one case may take at most: it proves nothing hangs, it does not measure speed.
std::chrono::milliseconds CaseTimeBound();

int CountOpenDescriptors();

// Zombies among this process's children and their children, as "pid (name)" texts.
std::vector<std::string> ZombieDescendants();
// The same, after giving their parents up to `patience` to reap them.
std::vector<std::string> ZombieDescendantsAfter(std::chrono::milliseconds patience);

} // namespace hostile
