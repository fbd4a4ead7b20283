#include "client/Diagnostics.h"

#include <unistd.h>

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

void DiagnosticLines::Feed(std::string_view bytes, std::vector<std::string>& out)
{
    if (m_finished)
        return;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at);
        const std::string_view piece = bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        m_pending = m_pending || !piece.empty();
        m_raw += piece.size();
        const std::size_t room = m_budget.lineBytes - std::min(m_budget.lineBytes, m_line.size());
        m_line.append(piece.substr(0, room));
        m_cut = m_cut || piece.size() > room;
        if (end == std::string_view::npos)
            break;
        m_pending = true;
        EndLine(out);
        at = end + 1;
    }
}

void DiagnosticLines::EndLine(std::vector<std::string>& out)
{
    if (!m_pending)
        return;
    // Once a line is dropped every later one is too: what is shown is all the process wrote up
    // to a point.
    m_spent = m_spent || m_lines >= m_budget.lines || m_bytes + m_line.size() > m_budget.bytes;
    if (!m_spent) {
        std::string line = m_tag;
        AppendEscaped(line, m_line);
        if (m_cut)
            line += " [cut]";
        out.push_back(std::move(line));
        ++m_lines;
        m_bytes += m_line.size();
        m_droppedBytes += m_raw - m_line.size();
    } else {
        ++m_droppedLines;
        m_droppedBytes += m_raw;
    }
    m_line.clear();
    m_raw = 0;
    m_cut = false;
    m_pending = false;
}

void DiagnosticLines::Finish(std::vector<std::string>& out)
{
    if (m_finished)
        return;
    EndLine(out);
    m_finished = true;
    if (m_droppedLines != 0 || m_droppedBytes != 0)
        out.push_back(m_tag + "[" + std::to_string(m_droppedLines) + " more lines, " +
                      std::to_string(m_droppedBytes) + " bytes in all not shown]");
}

void DiagnosticStream::Adopt(UniqueFd pipe)
{
    const MutexLock lock(m_mutex);
    m_pipe = std::move(pipe);
}

void DiagnosticStream::ReadLocked(std::vector<std::string>& out)
{
    char buffer[4096];
    for (std::size_t read = 0; m_pipe.Valid() && read < m_budget.readPerDrain;) {
        const ssize_t got = ::read(m_pipe.Get(), buffer, std::min(sizeof buffer, m_budget.readPerDrain - read));
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0) {
            m_pipe.Reset(); // every writer is gone
            m_lines.Finish(out);
        }
        if (got <= 0)
            return; // nothing more waiting (the pipe never blocks), or an error
        read += static_cast<std::size_t>(got);
        m_lines.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), out);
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
            m_lines.Finish(lines);
            m_pipe.Reset();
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
