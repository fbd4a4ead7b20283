#include "client/Diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::svg {
namespace {

// Printable ASCII as it is, a backslash doubled, every other byte as \xNN: nothing a process
// writes reaches a terminal as a control sequence, or reads as a line of another's.
void AppendEscaped(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
}

} // namespace

void DiagnosticLines::Feed(Partial& writer, std::string_view bytes, std::vector<std::string>& out)
{
    if (m_finished)
        return;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at);
        const std::string_view piece = bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        writer.pending = writer.pending || !piece.empty();
        writer.raw += piece.size();
        const std::size_t room = m_budget.lineBytes - std::min(m_budget.lineBytes, writer.line.size());
        writer.line.append(piece.substr(0, room));
        writer.cut = writer.cut || piece.size() > room;
        if (end == std::string_view::npos)
            break;
        writer.pending = true;
        EndLine(writer, out);
        at = end + 1;
    }
}

void DiagnosticLines::EndLine(Partial& writer, std::vector<std::string>& out)
{
    if (!writer.pending || m_finished)
        return;
    // Once a line is dropped every later one is too: what is shown is all the process wrote up
    // to a point.
    m_spent = m_spent || m_lines >= m_budget.lines || m_bytes + writer.line.size() > m_budget.bytes;
    if (!m_spent) {
        std::string line = m_tag;
        AppendEscaped(line, writer.line);
        if (writer.cut)
            line += " [cut]";
        out.push_back(std::move(line));
        ++m_lines;
        m_bytes += writer.line.size();
        m_droppedBytes += writer.raw - writer.line.size();
    } else {
        ++m_droppedLines;
        m_droppedBytes += writer.raw;
    }
    writer = Partial{};
}

void DiagnosticLines::Finish(std::vector<std::string>& out)
{
    if (m_finished)
        return;
    EndLine(m_own, out);
    m_finished = true;
    if (m_droppedLines != 0 || m_droppedBytes != 0)
        out.push_back(m_tag + "[" + std::to_string(m_droppedLines) + " more lines, " +
                      std::to_string(m_droppedBytes) + " bytes in all not shown]");
}

void DiagnosticStream::Adopt(UniqueFd pipe)
{
    if (!pipe.Valid())
        return;
    const MutexLock lock(m_mutex);
    m_pipes.push_back(Pipe{std::move(pipe), {}});
}

void DiagnosticStream::ReadLocked(std::vector<std::string>& out)
{
    if (m_pipes.empty())
        return;
    // Each pipe its share of the drain's amount: one that floods takes no more, and leaves the
    // others' lines their turn.
    const std::size_t share = std::max<std::size_t>(m_budget.readPerDrain / m_pipes.size(), 1);
    char buffer[4096];
    for (auto pipe = m_pipes.begin(); pipe != m_pipes.end();) {
        bool ended = false;
        for (std::size_t read = 0; read < share;) {
            const ssize_t got = ::read(pipe->fd.Get(), buffer, std::min(sizeof buffer, share - read));
            if (got < 0 && errno == EINTR)
                continue;
            ended = got == 0; // every writer of this pipe is gone
            if (got <= 0)
                break; // nothing more waiting (the pipe never blocks), or an error
            read += static_cast<std::size_t>(got);
            m_lines.Feed(pipe->partial, std::string_view(buffer, static_cast<std::size_t>(got)), out);
        }
        if (!ended) {
            ++pipe;
            continue;
        }
        m_lines.End(pipe->partial, out);
        pipe = m_pipes.erase(pipe);
        if (m_pipes.empty())
            m_lines.Finish(out);
    }
}

// Lines are passed on after the lock, so a slow debug listener holds up no other drain. Out of
// memory loses lines, never more: these run as an open or a close ends.
void DiagnosticStream::Drain(DiagnosticSink sink) noexcept
{
    try {
        std::vector<std::string> lines;
        {
            if (!m_mutex.try_lock())
                return;
            const MutexLock lock(m_mutex, std::adopt_lock);
            ReadLocked(lines);
        }
        Pass(lines, sink);
    } catch (...) {
    }
}

void DiagnosticStream::Finish(DiagnosticSink sink) noexcept
{
    try {
        std::vector<std::string> lines;
        {
            const MutexLock lock(m_mutex);
            ReadLocked(lines);
            for (Pipe& pipe : m_pipes)
                m_lines.End(pipe.partial, lines);
            m_lines.Finish(lines);
            m_pipes.clear();
        }
        Pass(lines, sink);
    } catch (...) {
    }
}

void DiagnosticStream::Pass(const std::vector<std::string>& lines, DiagnosticSink sink)
{
    if (sink != nullptr)
        for (const std::string& line : lines)
            sink(line.data(), line.size());
}

} // namespace platform::svg
