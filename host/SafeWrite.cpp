/*
 * Creates, replaces and overwrites files while a small table of scratch paths lets a signal
 * handler clean up. WholeFile::Open makes a temporary beside the target and registers it, the
 * caller writes to its stream, and Commit renames it into place or falls back to Abandon.
 * RewriteFile takes the other route, writing into an existing file through a descriptor it has
 * checked. The path table and the noted signal are shared by the whole process, and the two ways
 * of handling signals replace each other, so the last one installed holds.
 */
#include "SafeWrite.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/RemoveTree.h"

namespace glyphora::host {

namespace {

constexpr int kSlots = 8;
constexpr std::size_t kPathBytes = 4096;

// A slot's text is written only in state 1 and read by RemoveAll only in state 2, so a signal
// landing in the middle of the copy skips the half-made path.
char g_paths[kSlots][kPathBytes];
// 0 free, 1 being filled or emptied, 2 holds a path the handler removes.
std::atomic<int> g_state[kSlots];
volatile std::sig_atomic_t g_signal = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveAndEnd(int signal)
{
    ScratchPaths::RemoveAll();
    // _exit may be called from a signal handler; exit would run atexit handlers and flush streams
    // the signal may have interrupted.
    _exit(128 + signal);
}

void Note(int signal)
{
    if (g_signal == 0)
        g_signal = signal;
}

void Install(void (*handler)(int))
{
    // No flags are set, SA_RESTART included, so a blocking call can return EINTR; RewriteFile's
    // loop allows for that.
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int s : kSignals)
        sigaddset(&action.sa_mask, s); // one handler at a time
    for (const int s : kSignals)
        sigaction(s, &action, nullptr);
}

std::string FolderOf(const std::string& path)
{
    // The slash stays with the folder, so folder + name also works for a bare name: "a/b.svg"
    // gives "a/" and "b.svg", "b.svg" gives "" and "b.svg".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Suffix()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[8] = {};
    // Without random bytes at once, the process id and a stack address serve instead. A clash
    // costs only another attempt, since Open creates with O_EXCL.
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        const auto seed =
            static_cast<unsigned long>(getpid()) * 2654435761u ^ reinterpret_cast<std::uintptr_t>(&random);
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string text;
    for (const unsigned char byte : random)
        text.push_back(kLetters[byte % (sizeof kLetters - 1)]);
    return text;
}

} // namespace

SignalsHeld::SignalsHeld() noexcept
{
    sigset_t held;
    sigemptyset(&held);
    for (const int s : kSignals)
        sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &m_before);
}

SignalsHeld::~SignalsHeld()
{
    // Restores the earlier mask instead of unblocking, so signals held before the constructor ran
    // stay held.
    pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
}

int ScratchPaths::Register(const std::string& path) noexcept
{
    if (path.empty() || path.size() >= kPathBytes)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        // Reset for each slot, because a failed exchange overwrites it with the state it found.
        int expected = 0;
        if (g_state[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
            g_state[i].store(2);
            return i;
        }
    }
    return -1;
}

void ScratchPaths::Unregister(int slot) noexcept
{
    if (slot >= 0 && slot < kSlots)
        g_state[slot].store(0);
}

void ScratchPaths::RemoveAll() noexcept
{
    const int saved = errno;
    for (int i = 0; i < kSlots; ++i)
        if (g_state[i].load() == 2)
            platform::RemoveTree(g_paths[i]);
    errno = saved;
}

void EndOnSignalsRemovingScratch()
{
    Install(RemoveAndEnd);
}

void NoteSignals()
{
    Install(Note);
}

int SignalReceived() noexcept
{
    return g_signal;
}

WholeFile::~WholeFile()
{
    Abandon();
}

bool WholeFile::Open(const std::string& target, std::string& error)
{
    Abandon();
    const std::string folder = FolderOf(target), name = NameOf(target);
    if (name.empty() || name == "." || name == "..") {
        error = "not a file name";
        return false;
    }
    int fd = -1;
    std::string temporary;
    // Hidden, and never a name a walk for pictures or drawings takes; within the longest name a
    // folder holds (255 bytes) whatever the target's length.
    const std::string stem = name.substr(0, 200);
    {
        const SignalsHeld held; // made and registered as one step
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            // The name is at most 1 + 200 + 1 + 8 + 5 = 215 bytes. Only a name already taken is
            // worth another try.
            temporary = folder + "." + stem + "." + Suffix() + ".part";
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) {
                error = std::strerror(errno);
                return false;
            }
        }
        if (fd < 0) {
            error = std::strerror(EEXIST);
            return false;
        }
        m_slot = ScratchPaths::Register(temporary);
    }
    m_stream = fdopen(fd, "wb");
    if (m_stream == nullptr) {
        error = std::strerror(errno);
        // No stream owns the descriptor yet, and m_temporary is still unset, so Abandon would
        // clean up neither.
        close(fd);
        unlink(temporary.c_str());
        ScratchPaths::Unregister(m_slot);
        m_slot = -1;
        return false;
    }
    m_target = target;
    m_temporary = temporary;
    return true;
}

bool WholeFile::Commit(std::string& error, bool toDisk)
{
    if (m_stream == nullptr) {
        error = "nothing was written";
        return false;
    }
    // fflush must come first: fsync only reaches what has left the stream's own buffer.
    bool ok = std::fflush(m_stream) == 0 && (!toDisk || fsync(fileno(m_stream)) == 0);
    int why = ok ? 0 : errno;
    // Closing can report a late write error, so it is checked before the rename; an earlier error
    // is kept as the cause.
    if (std::fclose(m_stream) != 0 && ok) {
        ok = false;
        why = errno;
    }
    m_stream = nullptr;
    if (ok && std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        error = std::strerror(why);
        Abandon();
        return false;
    }
    // Released only after the rename, so until then a signal still removes the temporary.
    ScratchPaths::Unregister(m_slot);
    m_slot = -1;
    m_temporary.clear();
    return true;
}

void WholeFile::Abandon() noexcept
{
    if (m_stream != nullptr) {
        std::fclose(m_stream);
        m_stream = nullptr;
    }
    if (!m_temporary.empty()) {
        unlink(m_temporary.c_str());
        m_temporary.clear();
    }
    ScratchPaths::Unregister(m_slot);
    m_slot = -1;
}

namespace {

bool Own(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

} // namespace

bool IsOwnPlainFile(const std::string& path)
{
    struct stat info{};
    return lstat(path.c_str(), &info) == 0 && Own(info);
}

bool RewriteFile(const std::string& path, const void* bytes, std::size_t size, std::string& error)
{
    // No O_TRUNC: the contents stay untouched until the open file has passed Own. O_NONBLOCK keeps
    // a FIFO without a reader from blocking the open.
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info{};
    bool ok = fstat(fd, &info) == 0;
    int why = errno;
    if (ok && !Own(info)) {
        ok = false;
        why = S_ISREG(info.st_mode) ? EMLINK : EINVAL;
    }
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t n = write(fd, static_cast<const char*>(bytes) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would loop forever, so it counts as EIO. A short
        // write just goes on: 60 of 100 bytes leaves 40 for the next turn.
        if (n <= 0) {
            ok = false;
            why = n < 0 ? errno : EIO;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // Cuts off the old tail when the new contents are shorter, as with 300 bytes written over 500.
    if (ok && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ok = false;
        why = errno;
    }
    // A file that failed the check is not emptied, and after a failed fstat the zeroed info does
    // not pass Own either.
    if (!ok && Own(info))
        (void)!ftruncate(fd, 0); // empty, which no reader takes for a picture
    close(fd);
    if (!ok)
        error = std::strerror(why);
    return ok;
}

} // namespace glyphora::host
