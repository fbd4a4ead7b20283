// What the engine's processes write to their standard error, passed on to the debug channel as
// data: a worker that a document has taken over writes whatever it likes there, so its lines are
// tagged by the client with the document they came from (each worker writes to a pipe of its
// own), escaped to printable ASCII, cut to a length, and counted against a budget per document
// (its own worker and its band workers share one); the rest is dropped and one line says how much. Reading never waits and takes a bounded amount
// per call, so a process that writes without end costs the client no more than that.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ThreadSafety.h"
#include "platform/UniqueFd.h"

namespace platform::svg {

// Where finished lines go: the platform's debug channel.
using DiagnosticSink = void (*)(const char* line, std::size_t size);

struct DiagnosticBudget
{
    std::size_t lines = 32;
    std::size_t bytes = 4096;              // of what the process wrote, counted before escaping
    std::size_t lineBytes = 256;           // a longer line is cut there
    std::size_t readPerDrain = 64u << 10;  // the most one drain reads, whatever is waiting
};

// The text side: bytes in, finished lines out. Knows nothing of descriptors.
class DiagnosticLines
{
public:
    // One writer's unfinished line: writers sharing a budget each have their own, so their lines
    // never run into each other.
    struct Partial
    {
        std::string line;     // the line being read, cut at the budget's length
        std::size_t raw = 0;  // its length before the cut
        bool cut = false;     // the line being read was longer than that
        bool pending = false; // bytes of an unfinished line were read
    };

    DiagnosticLines(std::string tag, DiagnosticBudget budget) : m_tag(std::move(tag)), m_budget(budget) {}

    // Takes bytes as they were read; the lines they finish, tagged and escaped, go to out.
    void Feed(std::string_view bytes, std::vector<std::string>& out) { Feed(m_own, bytes, out); }
    // The same for one of several writers.
    void Feed(Partial& writer, std::string_view bytes, std::vector<std::string>& out);
    // That writer is gone: its last unfinished line.
    void End(Partial& writer, std::vector<std::string>& out) { EndLine(writer, out); }
    // No writer is heard any more: a last unfinished line, and what was dropped.
    void Finish(std::vector<std::string>& out);

private:
    void EndLine(Partial& writer, std::vector<std::string>& out);

    std::string m_tag;
    DiagnosticBudget m_budget;
    Partial m_own;              // the writer of the one-writer Feed
    std::size_t m_lines = 0;    // lines passed on
    std::size_t m_bytes = 0;    // bytes passed on
    bool m_spent = false;       // the budget ran out
    std::uint64_t m_droppedLines = 0;
    std::uint64_t m_droppedBytes = 0;
    bool m_finished = false;
};

// The pipes of one process, or of the workers of one document, under one tag and one budget.
// Safe from any thread; a drain another thread is doing is not waited for.
class DiagnosticStream
{
public:
    DiagnosticStream(std::string tag, DiagnosticBudget budget) : m_lines(std::move(tag), budget), m_budget(budget) {}

    // One more pipe to read (an invalid one is ignored). Once every pipe has ended, the stream
    // is finished: lines of pipes adopted after that are not shown.
    void Adopt(UniqueFd pipe) EXCLUDES(m_mutex);
    // Reads what is waiting, up to the budget's amount per drain, and passes on the lines it
    // finishes; returns at once when another thread is draining.
    void Drain(DiagnosticSink sink) noexcept EXCLUDES(m_mutex);
    // One last drain, then the unfinished line and the count of what was dropped; the pipe is
    // closed. Waits for another thread's drain (which is bounded).
    void Finish(DiagnosticSink sink) noexcept EXCLUDES(m_mutex);

private:
    struct Pipe
    {
        UniqueFd fd;
        DiagnosticLines::Partial partial;
    };

    // Reads what is waiting, at most the budget's amount in all.
    void ReadLocked(std::vector<std::string>& out) REQUIRES(m_mutex);
    static void Pass(const std::vector<std::string>& lines, DiagnosticSink sink);

    Mutex m_mutex;
    std::vector<Pipe> m_pipes GUARDED_BY(m_mutex);
    DiagnosticLines m_lines GUARDED_BY(m_mutex);
    const DiagnosticBudget m_budget;
};

} // namespace platform::svg
