// Whole files or none. A picture is written to a new temporary file beside its name and renamed
// over the name only once it is all on disk, so a failed or interrupted write leaves the earlier
// file as it was and no partial one; an existing link of that name is replaced, never written
// through. Temporaries (and the private folders the hosts make) are registered so that a
// signal that ends the program removes them first.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>

namespace glyphora::host {

// Paths removed when a signal ends the program: a few fixed slots, so that the handler needs
// no allocation or lock. Register returns the slot (-1 when all are taken: the path is then
// not removed on a signal, only by its owner).
class ScratchPaths
{
public:
    static int Register(const std::string& path) noexcept;
    static void Unregister(int slot) noexcept;
    // Async-signal-safe.
    static void RemoveAll() noexcept;
};

// Holds off SIGINT, SIGTERM and SIGHUP while it lives, so that a path is never made without
// being registered for removal: a signal that comes meanwhile is handled when this goes.
class SignalsHeld
{
public:
    SignalsHeld() noexcept;
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_before;
};

// SIGINT, SIGTERM and SIGHUP remove every registered path and end the process at once with
// 128 + the signal's number (130 for SIGINT, 143 for SIGTERM), as a shell reports it.
void EndOnSignalsRemovingScratch();

// SIGINT, SIGTERM and SIGHUP only set the flag below (for a program that winds down itself);
// the previous flag, when one was set before this call, stays.
void NoteSignals();
// The signal that asked the program to end, 0 while none has.
int SignalReceived() noexcept;

// One file being written in full. Open makes the temporary (O_CREAT | O_EXCL | O_NOFOLLOW, the
// mode a new file gets under the umask) in the target's folder; Commit flushes it to disk and
// renames it over the target. A file never committed is removed when this goes.
// toDisk false: the rename alone, for a file its reader takes at once and keeps in its own way
// (a thumbnail the file manager reads back), which a crash would leave it to make again anyway.
class WholeFile
{
public:
    WholeFile() = default;
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    bool Open(const std::string& target, std::string& error);
    std::FILE* Stream() const { return m_stream; }
    bool Commit(std::string& error, bool toDisk = true);
    // Drops what was written (the target stays as it was).
    void Abandon() noexcept;

private:
    std::string m_target;
    std::string m_temporary;
    std::FILE* m_stream = nullptr;
    int m_slot = -1;
};

// For a file its caller made and may read back through a descriptor it holds (a file manager's
// thumbnail): whether path is such a file, a regular file with no other name, and not a link.
bool IsOwnPlainFile(const std::string& path);
// Writes bytes over the contents of that file in place (one write, then its length set), never
// through a link or into a file with other names; on failure it is left empty, never partly
// written. Not flushed to disk: its caller reads it back at once.
bool RewriteFile(const std::string& path, const void* bytes, std::size_t size, std::string& error);

} // namespace glyphora::host
