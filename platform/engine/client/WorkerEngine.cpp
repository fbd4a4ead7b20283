// The engine as the host's process sees it: every document is parsed and drawn by a sandboxed
// worker process of its own, forked on demand from one pre-initialised parent process that is
// started beside the module on first use. A worker that crashes, runs out of memory or passes
// the time limit takes only its own document with it. Rectangle fills, which take no input from
// a document, are drawn here.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "DocumentTable.h"
#include "client/Bands.h"
#include "client/Diagnostics.h"
#include "client/TextFree.h"
#include "ipc/Channel.h"
#include "ipc/Messages.h"
#include "ipc/Protocol.h"
#include "platform/ThreadSafety.h"
#include "raster/CairoFill.h"
#include "Engine.h"

extern char** environ;

namespace platform::svg {
namespace {

constexpr const char* kWorkerProgram = "glyphora-svg-worker";
constexpr const char* kTimeLimitVariable = "GLYPHORA_ENGINE_TIMEOUT_MS";
constexpr long kDefaultTimeLimitMs = 10000;
// Root attributes come from at most the scanner's 4 MiB window.
constexpr std::uint32_t kMaxReplyBytes = 8u << 20;

// How long a parse or a draw may take before its worker is killed: the setting, or 10 s.
std::chrono::milliseconds TimeLimit()
{
    static const std::chrono::milliseconds limit = [] {
        const char* text = std::getenv(kTimeLimitVariable);
        char* end = nullptr;
        const long value = text != nullptr ? std::strtol(text, &end, 10) : 0;
        const bool given = text != nullptr && end != text && *end == '\0' && value >= 100 && value <= 3600000;
        return std::chrono::milliseconds(given ? value : kDefaultTimeLimitMs);
    }();
    return limit;
}

// Starting a worker is a fork of a warmed-up process, far quicker than this unless the machine is
// in trouble or the process stopped answering: the time limit, between 1 and 10 s.
std::chrono::milliseconds SpawnTimeLimit()
{
    return std::clamp(TimeLimit(), std::chrono::milliseconds(1000), std::chrono::milliseconds(10000));
}

// What the platform library told the engine when it loaded it.
struct EngineHost
{
    std::string folder; // ends in a slash
    void (*diagnostic)(const char* line, std::size_t size) = nullptr;
};

EngineHost& Host()
{
    static EngineHost host;
    return host;
}

std::string WorkerPath() { return Host().folder.empty() ? std::string() : Host().folder + kWorkerProgram; }

// The host's environment, with the worker's allocator told to ask for huge pages for its large
// blocks (as the plug-in does for its own drawing targets): every worker is a fresh process,
// whose drawing surfaces would otherwise be faulted in a small page at a time.
std::vector<std::string> WorkerEnvironment()
{
    constexpr std::string_view kTunables = "GLIBC_TUNABLES=";
    constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";
    std::vector<std::string> environment;
    bool tuned = false;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (text.rfind(kTunables, 0) == 0) {
            text += (text.size() > kTunables.size() ? ":" : "") + std::string(kHugePages);
            tuned = true;
        }
        environment.push_back(std::move(text));
    }
    if (!tuned)
        environment.push_back(std::string(kTunables) + kHugePages);
    return environment;
}

std::string Describe(ipc::Status status)
{
    switch (status) {
    case ipc::Status::Ok:
        return "ok";
    case ipc::Status::Closed:
        return "the engine's worker ended";
    case ipc::Status::TimedOut:
        return "the engine's worker passed its time limit";
    case ipc::Status::Failed:
        break;
    }
    return "the engine's worker could not be reached";
}

struct Worker
{
    ipc::Channel channel;
    UniqueFd process;     // a pidfd: signals reach this process and no other, whatever becomes of its id
    UniqueFd diagnostics; // the reading end of its standard error, until its document takes it

    ~Worker() { Kill(); }
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Stops the process. The process descriptor stays, to tell when it has ended.
    void Kill()
    {
        if (process.Valid())
            syscall(SYS_pidfd_send_signal, process.Get(), SIGKILL, nullptr, 0);
        channel.Close();
    }
};

void Forward(const char* line, std::size_t size)
{
    if (Host().diagnostic != nullptr)
        Host().diagnostic(line, size);
}

// A frame for a worker written before the worker has its socket: it waits there, so the worker
// starts on it the moment it is handed over instead of a round trip later. Only when it fits the
// socket's buffer with room to spare, as writing it must not wait for a reader that does not
// exist yet; sent says whether it went.
struct FirstFrame
{
    const void* head = nullptr;
    std::size_t headSize = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t payloadSize = 0;
    bool sent = false;

    static constexpr std::size_t kMaxBytes = std::size_t{64} << 10;

    bool FitsBuffer(int socket) const
    {
        int buffer = 0;
        socklen_t size = sizeof buffer;
        // The buffer counts the kernel's bookkeeping too: half of it is the room for data.
        return getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &buffer, &size) == 0 && buffer > 0 &&
               2 * (sizeof(std::uint32_t) + headSize + payloadSize) <= static_cast<std::size_t>(buffer);
    }
};

// Starts the worker program as the parent of all workers, with the control socket on its
// control descriptor and its standard error on the diagnostics pipe; its input and output lead
// nowhere, and nothing else of the host's reaches it. 0, or the error number.
int SpawnProgram(const std::string& path, int control, int diagnostics, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, diagnostics, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, control, ipc::kControlFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, ipc::kControlFd + 1);
    char* const argv[] = {const_cast<char*>(kWorkerProgram), const_cast<char*>("--zygote"), nullptr};
    const std::vector<std::string> environment = WorkerEnvironment();
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// The workers' parent reads no document; what it writes is bounded all the same.
DiagnosticBudget ParentBudget()
{
    DiagnosticBudget budget;
    budget.lines = 256;
    budget.bytes = 64u << 10;
    return budget;
}

// The program forks its long-lived self and ends: waited for within the start's time limit, then
// killed. A host that reaps all its children itself may have taken the status already.
void AwaitMiddle(pid_t middle)
{
    const UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, middle, 0)));
    if (!process.Valid() && errno == ESRCH)
        return;
    bool ended = false;
    if (process.Valid()) {
        pollfd exited{process.Get(), POLLIN, 0};
        const auto deadline = ipc::Clock::now() + SpawnTimeLimit();
        for (int ready = -1; ready < 0;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ipc::Clock::now()).count();
            ready = ::poll(&exited, 1, static_cast<int>(std::max<long long>(left, 0)));
            if (ready < 0 && errno != EINTR)
                break;
            ended = ready > 0;
        }
    }
    // Not yet reaped, so the id is still this child's.
    if (!ended)
        ::kill(middle, SIGKILL);
    int ignored = 0;
    while (::waitpid(middle, &ignored, 0) < 0 && errno == EINTR) {
    }
}

// The parent of all workers.
class Zygote
{
public:
    // The first frame, when given, is on the worker's socket when it starts. withoutFonts: the
    // document draws no text (a worker the parent forked before it learnt the fonts will do).
    bool Spawn(Worker& worker, FirstFrame* first, bool withoutFonts, std::string& error) EXCLUDES(m_mutex)
    {
        bool spawned = false;
        {
            const MutexLock lock(m_mutex);
            spawned = SpawnLocked(worker, first, withoutFonts, error);
        }
        m_diagnostics.Drain(Forward); // outside the lock: no other open waits on it
        return spawned;
    }

    // Asks the parent for the next document's worker, unless one is asked for already: called
    // once this open's document is on its way to its worker, so the parent hands the next one
    // over (and forks its replacement) while this one parses.
    // Not at a host's first open: a host that opens one document (a thumbnailer) has no use for
    // a second worker.
    void AskAhead() EXCLUDES(m_mutex)
    {
        const MutexLock lock(m_mutex);
        if (++m_opens > 1 && !m_asked.Valid())
            Ask();
    }

    // The same, unless another thread is using this parent: then false, with busy set.
    bool TrySpawn(Worker& worker, FirstFrame* first, bool withoutFonts, std::string& error, bool& busy)
        EXCLUDES(m_mutex)
    {
        busy = false;
        if (!m_mutex.try_lock()) {
            busy = true;
            return false;
        }
        bool spawned = false;
        {
            const MutexLock lock(m_mutex, std::adopt_lock);
            spawned = SpawnLocked(worker, first, withoutFonts, error);
        }
        m_diagnostics.Drain(Forward);
        return spawned;
    }

private:
    bool SpawnLocked(Worker& worker, FirstFrame* first, bool withoutFonts, std::string& error) REQUIRES(m_mutex)
    {
        // The worker asked for as the last open's document went to its worker is usually waiting
        // already: the open then costs one message each way, to the worker.
        if (TakeAsked(worker, error))
            return true;
        // A parent that went away or stopped answering is stopped for good and started again,
        // once: no later open waits on it again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_control.Valid() && !Start(error))
                return false;
            const bool forked = Fork(worker, first, withoutFonts, error);
            if (forked)
                return true;
            Stop();
        }
        return false;
    }

    // The worker asked for ahead, if the parent handed one over and it is still there. A parent
    // that does not answer within the start's time limit is stopped (with every worker of its
    // namespace), as when it does not answer a request made on the open's path.
    bool TakeAsked(Worker& worker, std::string& error) REQUIRES(m_mutex)
    {
        if (!m_asked.Valid())
            return false;
        Worker asked;
        ipc::Channel ours = std::move(m_asked);
        std::string ignored;
        if (!Collect(asked, ours, ignored, ipc::Clock::now() + SpawnTimeLimit())) {
            Stop();
            return false;
        }
        // One that ended while it waited (killed by someone) is passed over.
        pollfd ended{asked.process.Get(), POLLIN, 0};
        if (!asked.channel.Valid() || ::poll(&ended, 1, 0) != 0)
            return false;
        error.clear();
        worker.channel = std::move(asked.channel);
        worker.process = std::move(asked.process);
        worker.diagnostics = std::move(asked.diagnostics);
        return true;
    }

    // Sends the request for a worker whose reply the next open collects.
    void Ask() REQUIRES(m_mutex)
    {
        int pair[2];
        if (!m_control.Valid() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        ipc::Channel ours{UniqueFd(pair[0])};
        const UniqueFd theirs(pair[1]);
        const std::vector<std::uint8_t> request = ipc::EncodeSpawnRequest();
        if (m_control.Send(request.data(), request.size(), nullptr, 0, theirs.Get(),
                           ipc::Clock::now() + SpawnTimeLimit()) == ipc::Status::Ok)
            m_asked = std::move(ours);
        else
            Stop(); // the next open starts another
    }

    bool Fork(Worker& worker, FirstFrame* first, bool withoutFonts, std::string& error) REQUIRES(m_mutex)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            error = std::string("socketpair: ") + std::strerror(errno);
            return false;
        }
        ipc::Channel ours{UniqueFd(pair[0])};
        UniqueFd theirs(pair[1]);
        const auto deadline = ipc::Clock::now() + SpawnTimeLimit();
        if (first != nullptr) {
            first->sent = first->FitsBuffer(pair[0]);
            if (first->sent && ours.Send(first->head, first->headSize, first->payload, first->payloadSize, -1,
                                         deadline) != ipc::Status::Ok) {
                error = "the engine's worker could not be reached";
                return true; // nothing is wrong with the parent
            }
        }
        const std::vector<std::uint8_t> request = ipc::EncodeSpawnRequest(withoutFonts);
        const ipc::Status status = m_control.Send(request.data(), request.size(), nullptr, 0, theirs.Get(), deadline);
        theirs.Reset();
        if (status != ipc::Status::Ok) {
            error = "the engine's process could not start a worker";
            return false;
        }
        return Collect(worker, ours, error, deadline);
    }

    // The parent's reply to a request that carried the worker's socket (whose other end is
    // ours): the worker, or none with the reason. False when the parent is not to be trusted.
    bool Collect(Worker& worker, ipc::Channel& ours, std::string& error, ipc::Deadline deadline) REQUIRES(m_mutex)
    {
        std::vector<std::uint8_t> frame;
        std::vector<UniqueFd> fds;
        const ipc::Status status = m_control.Receive(frame, fds, 64, deadline);
        const ipc::Decoded<ipc::SpawnReply> reply =
            status == ipc::Status::Ok ? ipc::DecodeSpawnReply(frame, fds.size()) : ipc::Decoded<ipc::SpawnReply>{};
        // A worker comes with a process descriptor of it and its standard error, nothing else.
        if (!reply || (reply.message->pid > 0 && (!ipc::IsProcessDescriptor(fds[0].Get()) ||
                                                  !ipc::IsPipeReadEnd(fds[1].Get())))) {
            error = "the engine's process could not start a worker";
            return false;
        }
        if (reply.message->pid == 0) {
            error = std::string("cannot start a worker: ") + std::strerror(reply.message->error);
            return true; // the parent is fine; the system is short of processes
        }
        worker.channel = std::move(ours);
        worker.process = std::move(fds[0]);
        worker.diagnostics = std::move(fds[1]);
        return true;
    }

    void Stop() REQUIRES(m_mutex)
    {
        m_asked.Close(); // a worker it handed over for it ends with it
        if (m_process.Valid())
            syscall(SYS_pidfd_send_signal, m_process.Get(), SIGKILL, nullptr, 0);
        m_process.Reset();
        m_control.Close();
    }

    bool Start(std::string& error) REQUIRES(m_mutex)
    {
        const std::string path = WorkerPath();
        if (path.empty() || ::access(path.c_str(), X_OK) != 0) {
            error = "the engine's worker program is missing beside the module: " + path;
            return false;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            error = std::string("socketpair: ") + std::strerror(errno);
            return false;
        }
        UniqueFd ours(pair[0]);
        // Moved clear of the descriptor it is to become, so that the move clears close-on-exec.
        UniqueFd theirs;
        {
            const UniqueFd made(pair[1]);
            theirs.Reset(::fcntl(made.Get(), F_DUPFD_CLOEXEC, ipc::kControlFd + 1));
        }
        if (!theirs.Valid()) {
            error = std::string("fcntl: ") + std::strerror(errno);
            return false;
        }
        // Its standard error is a pipe to the debug channel.
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        UniqueFd diagnostics(pipeEnds[0]);
        UniqueFd diagnosticsWriter(pipeEnds[1]);
        pid_t middle = 0;
        const int spawned = SpawnProgram(path, theirs.Get(), diagnosticsWriter.Get(), middle);
        if (spawned != 0) {
            error = "cannot start " + path + ": " + std::strerror(spawned);
            return false;
        }
        AwaitMiddle(middle);
        diagnosticsWriter.Reset();
        theirs.Reset();
        // Its first word is a process descriptor of itself, by which it can be stopped.
        ipc::Channel control(std::move(ours));
        std::vector<std::uint8_t> frame;
        std::vector<UniqueFd> fds;
        if (control.Receive(frame, fds, 64, ipc::Clock::now() + SpawnTimeLimit()) != ipc::Status::Ok ||
            !ipc::DecodeHello(frame, fds.size()) || !ipc::IsProcessDescriptor(fds[0].Get())) {
            error = "the engine's process did not start";
            return false;
        }
        m_control = std::move(control);
        m_process = std::move(fds[0]);
        m_diagnostics.Adopt(std::move(diagnostics));
        return true;
    }

    Mutex m_mutex;
    ipc::Channel m_control GUARDED_BY(m_mutex);
    UniqueFd m_process GUARDED_BY(m_mutex); // a pidfd of the parent of all workers
    // Our end of the socket of the worker asked for ahead, until its parent's reply is read.
    ipc::Channel m_asked GUARDED_BY(m_mutex);
    std::uint64_t m_opens GUARDED_BY(m_mutex) = 0;
    // Its own lines (each worker has a pipe of its own); read outside m_mutex.
    DiagnosticStream m_diagnostics{"glyphora-svg-worker (the workers' parent): ", ParentBudget()};
};

// Forking is the one thing a parent does per document, one at a time, so host threads opening
// images at once are served by several parents. A parent is started only when every one started
// so far is busy: a host that opens one image at a time has one.
class Zygotes
{
public:
    // used: the parent that was asked, for AskAhead.
    bool Spawn(Worker& worker, FirstFrame* first, bool withoutFonts, std::string& error, Zygote*& used)
    {
        for (Zygote& zygote : m_zygotes) {
            bool busy = false;
            used = &zygote;
            const bool spawned = zygote.TrySpawn(worker, first, withoutFonts, error, busy);
            if (!busy)
                return spawned;
        }
        used = &m_zygotes[m_next.fetch_add(1, std::memory_order_relaxed) % m_zygotes.size()];
        return used->Spawn(worker, first, withoutFonts, error);
    }

private:
    static std::size_t Count()
    {
        // The processors this process may run on (a host pinned to two gets one parent), which
        // its children inherit.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                              ? CPU_COUNT(&allowed)
                              : static_cast<int>(std::thread::hardware_concurrency());
        return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(cores, 0)) / 2, 1, 4);
    }

    std::vector<Zygote> m_zygotes = std::vector<Zygote>(Count());
    std::atomic<std::size_t> m_next{0};
};

class WorkerEngine final : public Engine
{
public:
    LoadResult Load(const std::uint8_t* bytes, std::size_t size) override
    {
        LoadResult result;
        try {
            if (size > kMaxDocumentBytes) {
                result.error = "document too large";
                return result;
            }
            auto document = std::make_shared<Document>(m_opens.fetch_add(1, std::memory_order_relaxed) + 1);
            // Whatever the worker wrote, once this open is done with it (after the lock below): read
            // a bounded amount, never waited for; the last of it when the open failed.
            struct Drained
            {
                Document& document;
                bool opened = false;
                ~Drained() { opened ? document.diagnostics.Drain(Forward) : document.diagnostics.Finish(Forward); }
            } drained{*document};
            const MutexLock lock(document->drawing); // no other thread knows it yet
            const BandSetting bandSetting = BandsSetting();
            const unsigned processors = AvailableProcessors();
            // On one processor every page is drawn whole: no profile is made, no bytes are kept.
            const bool mayBand = bandSetting.enabled && (bandSetting.forced > 0 || processors > 1);
            // The usual document, an icon or a drawing of a few kilobytes, travels with the hand-over.
            const std::vector<std::uint8_t> request = ipc::EncodeLoadRequestHead(mayBand);
            FirstFrame load{request.data(), request.size(), bytes, size};
            const bool small = request.size() + size <= FirstFrame::kMaxBytes;
            Zygote* parent = nullptr;
            if (!m_zygotes.Spawn(document->worker, small ? &load : nullptr, DrawsNoText(bytes, size), result.error,
                                 parent) ||
                !document->worker.channel.Valid())
                return result;
            const auto deadline = ipc::Clock::now() + TimeLimit();
            ipc::Status status = load.sent ? ipc::Status::Ok
                                           : document->worker.channel.Send(request.data(), request.size(), bytes, size, -1,
                                                                           deadline);
            document->diagnostics.Adopt(std::move(document->worker.diagnostics));
            parent->AskAhead();
            // A page that will be drawn in bands at its own size: its band workers parse beside
            // this one, not at the first draw.
            const std::optional<DeclaredSize> declared = ReadDeclaredSize(bytes, size);
            // Not counting the document's own worker, parsing now.
            const unsigned freeProcessors =
                mayBand && DeclaresBandedPage(declared, bandSetting) ? BandProcessors(bandSetting, 1) : processors;
            const std::uint32_t early =
                status == ipc::Status::Ok ? EarlyBandWorkers(declared, freeProcessors, bandSetting) : 0;
            if (early > 0) {
                document->bytes.assign(bytes, bytes + size);
                SendToBandWorkers(*document, early, deadline);
            }
            std::vector<std::uint8_t> frame;
            std::vector<UniqueFd> fds;
            if (status == ipc::Status::Ok)
                status = document->worker.channel.Receive(frame, fds, kMaxReplyBytes, deadline);
            if (status != ipc::Status::Ok) {
                result.error = Describe(status);
                return result; // the document's worker is killed as it goes
            }
            const ipc::Decoded<ipc::LoadReplyMessage> reply = ipc::DecodeLoadReply(frame, fds.size());
            if (!reply) {
                result.error = std::string("malformed reply from the engine's worker: ") + reply.refusal;
                return result;
            }
            result.error = reply.message->error;
            if (!reply.message->loaded)
                return result;
            result.rootAttributes = std::move(reply.message->attributes);
            // What a band worker parses: the same bytes.
            if (!reply.message->bandsExact || !mayBand) {
                document->pendingBandWorkers.clear(); // killed as they go
                document->bytes.clear();
            } else if (document->bytes.empty()) {
                document->bytes.assign(bytes, bytes + size);
            }
            document->profile = reply.message->profile;
            // Started for a page its profile now says is drawn whole at its own size: they would
            // parse for nothing (a draw at another size that pays for bands starts them again).
            if (!document->pendingBandWorkers.empty() && declared &&
                !BandsPayAtOwnSize(document->profile, *declared, freeProcessors, bandSetting,
                                   document->pendingBandWorkers.size()))
                document->pendingBandWorkers.clear(); // killed as they go
            drained.opened = true;
            // A copy: the lock and the drain above still use it as this returns, or throws.
            result.id = m_documents.Add(document);
        } catch (...) {
            result = LoadResult{};
            result.error = "out of memory";
        }
        return result;
    }

    DrawOutcome Draw(DocumentId id, const PixelTarget& target, const Transform& transform, double viewportWidth,
                     double viewportHeight, std::string& error) override
    {
        const std::shared_ptr<Document> document = m_documents.Find(id);
        if (!document) {
            error = "no such document";
            return DrawOutcome::Failed;
        }
        if (target.width == 0 || target.height == 0)
            return DrawOutcome::Drawn;
        if (target.memoryFd < 0 || target.stride < 4ull * target.width ||
            std::size_t{target.stride} * target.height > target.size) {
            error = "bad target";
            return DrawOutcome::Failed;
        }
        const DrawOutcome outcome = DrawLocked(*document, target, transform, viewportWidth, viewportHeight, error);
        document->diagnostics.Drain(Forward); // after the lock: a busy pipe holds up no draw
        return outcome;
    }

    void Release(DocumentId id) override
    {
        const std::shared_ptr<Document> document = m_documents.Find(id);
        m_documents.Remove(id);
        if (!document)
            return;
        // Every worker that may have mapped the document's targets: its own and its band workers.
        std::vector<UniqueFd> processes;
        {
            const MutexLock lock(document->drawing);
            KillAll(*document);
            for (Worker* worker : AllWorkers(*document))
                if (worker->process.Valid())
                    processes.push_back(std::move(worker->process));
            for (std::unique_ptr<Worker>& worker : document->pendingBandWorkers)
                if (worker->process.Valid())
                    processes.push_back(std::move(worker->process));
        }
        document->diagnostics.Finish(Forward);
        if (processes.empty())
            return;
        const MutexLock lock(m_endingMutex);
        // Those that have ended meanwhile are forgotten; the list stays as long as the workers
        // still on their way out.
        for (auto it = m_ending.begin(); it != m_ending.end();)
            it = HasEnded(it->second) ? m_ending.erase(it) : std::next(it);
        m_ending.emplace(id, std::move(processes));
    }

    bool Ended(DocumentId id) override { return AwaitEnded(id, 0); }

    // Its workers were killed as it was released: what is left is the system tearing them down.
    bool AwaitEnded(DocumentId id, std::uint32_t milliseconds) override
    {
        const MutexLock lock(m_endingMutex);
        const auto found = m_ending.find(id);
        if (found == m_ending.end())
            return true;
        const auto deadline = ipc::Clock::now() + std::chrono::milliseconds(milliseconds);
        for (const UniqueFd& process : found->second) {
            pollfd ended{process.Get(), POLLIN, 0};
            for (int ready = -1; ready < 0;) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ipc::Clock::now()).count();
                ready = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left, 0)));
                if (ready < 0 && errno != EINTR)
                    return false;
                if (ready == 0)
                    return false;
            }
        }
        m_ending.erase(found);
        return true;
    }

    bool FillRectangle(const PixelTarget& target, const Transform& transform, const Rect& rect,
                       const Color& color) override
    {
        return CairoFillRectangle(target, transform, rect, color);
    }

private:
    struct Document
    {
        explicit Document(std::uint64_t open)
            : diagnostics("glyphora-svg-worker (document " + std::to_string(open) + "): ", DiagnosticBudget{})
        {
        }

        Mutex drawing; // one draw at a time on a worker's one channel
        Worker worker GUARDED_BY(drawing);
        DiagnosticStream diagnostics; // all its workers' lines; read outside drawing
        // Kept only when the page may be drawn in bands: the document again, for band workers.
        std::vector<std::uint8_t> bytes GUARDED_BY(drawing);
        // What its worker found drawing it costs, to tell whether bands pay and where to cut them.
        ipc::BandProfile profile GUARDED_BY(drawing);
        // The workers that draw the bands after the first (which the document's own worker
        // draws), started at the first banded draw and kept for the document's life.
        std::vector<std::unique_ptr<Worker>> bandWorkers GUARDED_BY(drawing);
        // Band workers sent the document whose replies are not read yet (started as it opened).
        std::vector<std::unique_ptr<Worker>> pendingBandWorkers GUARDED_BY(drawing);
    };

    // Band workers up to count (besides the document's own worker), each having parsed the
    // document; fewer when no more could be started (the page is then drawn in fewer bands).
    void StartBandWorkers(Document& document, std::size_t count) REQUIRES(document.drawing)
    {
        const auto deadline = ipc::Clock::now() + TimeLimit();
        const std::size_t have = document.bandWorkers.size() + document.pendingBandWorkers.size();
        if (have < count)
            SendToBandWorkers(document, count - have, deadline);
        CollectBandWorkers(document, deadline);
    }

    // count more workers started and sent the document, their replies left for
    // CollectBandWorkers: all of them parse at once.
    void SendToBandWorkers(Document& document, std::size_t count, ipc::Clock::time_point deadline)
        REQUIRES(document.drawing)
    {
        const std::vector<std::uint8_t> request = ipc::EncodeLoadRequestHead(true, true);
        for (std::size_t i = 0; i < count; ++i) {
            auto worker = std::make_unique<Worker>();
            FirstFrame load{request.data(), request.size(), document.bytes.data(), document.bytes.size()};
            const bool small = request.size() + document.bytes.size() <= FirstFrame::kMaxBytes;
            std::string error;
            Zygote* parent = nullptr;
            if (!m_zygotes.Spawn(*worker, small ? &load : nullptr, false, error, parent) || !worker->channel.Valid())
                break;
            // Its lines are the document's, under the document's tag and budget, read as the
            // document's own worker's are.
            document.diagnostics.Adopt(std::move(worker->diagnostics));
            parent->AskAhead();
            if (!load.sent && worker->channel.Send(request.data(), request.size(), document.bytes.data(),
                                                   document.bytes.size(), -1, deadline) != ipc::Status::Ok)
                break;
            document.pendingBandWorkers.push_back(std::move(worker));
        }
    }

    // The sent workers' replies: those that parsed the document draw bands, the others end.
    static void CollectBandWorkers(Document& document, ipc::Clock::time_point deadline) REQUIRES(document.drawing)
    {
        for (std::unique_ptr<Worker>& worker : document.pendingBandWorkers) {
            std::vector<std::uint8_t> frame;
            std::vector<UniqueFd> fds;
            const bool replied = worker->channel.Receive(frame, fds, kMaxReplyBytes, deadline) == ipc::Status::Ok;
            const ipc::Decoded<ipc::LoadReplyMessage> reply =
                replied ? ipc::DecodeLoadReply(frame, fds.size()) : ipc::Decoded<ipc::LoadReplyMessage>{};
            // The same bytes parse the same way; a worker that says otherwise draws nothing.
            if (reply && reply.message->loaded && reply.message->bandsExact)
                document.bandWorkers.push_back(std::move(worker));
        }
        document.pendingBandWorkers.clear();
    }

    // Every worker of the document stopped: what any of them drew is not to be trusted.
    static void KillAll(Document& document) REQUIRES(document.drawing)
    {
        document.worker.Kill();
        for (std::unique_ptr<Worker>& worker : document.bandWorkers)
            worker->Kill();
        for (std::unique_ptr<Worker>& worker : document.pendingBandWorkers)
            worker->Kill();
    }

    DrawOutcome DrawLocked(Document& document, const PixelTarget& target, const Transform& transform,
                           double viewportWidth, double viewportHeight, std::string& error) EXCLUDES(document.drawing)
    {
        const MutexLock lock(document.drawing);
        if (!document.worker.channel.Valid()) {
            error = "the document's worker ended earlier";
            return DrawOutcome::Lost;
        }
        ipc::DrawRequest request;
        request.width = target.width;
        request.height = target.height;
        request.stride = target.stride;
        request.size = target.size;
        request.xx = transform.xx;
        request.yx = transform.yx;
        request.xy = transform.xy;
        request.yy = transform.yy;
        request.x0 = transform.x0;
        request.y0 = transform.y0;
        request.viewportWidth = viewportWidth;
        request.viewportHeight = viewportHeight;
        request.background = target.background;
        request.zeroed = target.zeroed;
        // Each band to its worker, all drawing at once into their own rows of the one target: the
        // document's own worker the first band, its n-th band worker band n + 1.
        struct Job
        {
            Worker* worker;
            ipc::Clock::time_point deadline;
        };
        std::vector<Job> jobs;
        ipc::Status status = ipc::Status::Ok;
        const auto send = [&](Worker& worker, Band band) {
            if (status != ipc::Status::Ok)
                return;
            request.firstRow = band.firstRow;
            request.rowCount = band.rowCount;
            const std::vector<std::uint8_t> encoded = ipc::EncodeDrawRequest(request);
            const auto deadline = ipc::Clock::now() + TimeLimit();
            status = worker.channel.Send(encoded.data(), encoded.size(), nullptr, 0, target.memoryFd, deadline);
            if (status == ipc::Status::Ok)
                jobs.push_back({&worker, deadline});
        };
        std::vector<Band> planned;
        PageCost cost;
        const BandSetting setting = BandsSetting();
        const std::uint32_t most =
            document.bytes.empty() || !MayBeBanded(target.width, target.height, setting)
                ? 1
                : BandCount(target.width, target.height, BandProcessors(setting, document.pendingBandWorkers.size()),
                            setting);
        if (most > 1) {
            cost = EstimateCost(document.profile, target.width, target.height, transform, viewportWidth, viewportHeight);
            const BandStart start{document.profile.parseMs,
                                  document.bandWorkers.size() + document.pendingBandWorkers.size()};
            planned = PlanBands(cost, most, start, setting);
        }
        if (planned.size() <= 1) {
            send(document.worker, Band{}); // whole
        } else {
            // The first band is drawn while the band workers still to start start and parse.
            send(document.worker, planned[0]);
            if (status == ipc::Status::Ok &&
                (document.bandWorkers.size() + 1 < planned.size() || !document.pendingBandWorkers.empty()))
                StartBandWorkers(document, planned.size() - 1);
            // Fewer band workers than bands: the rest cut again for those there are (the
            // document's own worker draws it after its first band when there are none).
            const Band rest{planned[1].firstRow, target.height - planned[1].firstRow};
            const std::size_t have = document.bandWorkers.size();
            if (have + 1 < planned.size()) {
                const std::vector<double> restCost(cost.rows.begin() + rest.firstRow, cost.rows.end());
                std::vector<Band> again =
                    SplitByCost(restCost, static_cast<std::uint32_t>(std::max<std::size_t>(have, 1)),
                                setting.forced > 0 ? 1 : kMinBandRows);
                planned.resize(1);
                for (Band band : again)
                    planned.push_back({band.firstRow + rest.firstRow, band.rowCount});
            }
            for (std::size_t band = 1; band < planned.size(); ++band)
                send(have > 0 ? *document.bandWorkers[band - 1] : document.worker, planned[band]);
        }
        bool drawn = true;
        for (const Job& job : jobs) {
            if (status != ipc::Status::Ok)
                break;
            std::vector<std::uint8_t> frame;
            std::vector<UniqueFd> fds;
            status = job.worker->channel.Receive(frame, fds, sizeof(ipc::DrawReply) + ipc::kMaxReasonBytes,
                                                 job.deadline);
            const ipc::Decoded<ipc::DrawReplyMessage> reply =
                status == ipc::Status::Ok ? ipc::DecodeDrawReply(frame, fds.size())
                                          : ipc::Decoded<ipc::DrawReplyMessage>{};
            if (!reply) {
                status = status == ipc::Status::Ok ? ipc::Status::Failed : status;
                break;
            }
            if (!reply.message->drawn && drawn) {
                drawn = false;
                error = reply.message->error;
            }
        }
        if (status != ipc::Status::Ok) {
            // Whatever they were doing to the pixels stops now; they are not to be trusted. A band
            // worker lost is the document's worker lost: the page and the document fail.
            KillAll(document);
            error = Describe(status);
            return DrawOutcome::Lost;
        }
        return drawn ? DrawOutcome::Drawn : DrawOutcome::Failed;
    }

    static bool HasEnded(const UniqueFd& process)
    {
        pollfd ended{process.Get(), POLLIN, 0};
        return ::poll(&ended, 1, 0) == 1;
    }

    static bool HasEnded(const std::vector<UniqueFd>& processes)
    {
        return std::all_of(processes.begin(), processes.end(), [](const UniqueFd& p) { return HasEnded(p); });
    }

    static std::vector<Worker*> AllWorkers(Document& document) REQUIRES(document.drawing)
    {
        std::vector<Worker*> workers{&document.worker};
        for (std::unique_ptr<Worker>& worker : document.bandWorkers)
            workers.push_back(worker.get());
        return workers;
    }

    Zygotes m_zygotes;
    std::atomic<std::uint64_t> m_opens{0}; // names each document's worker on the debug channel
    DocumentTable<Document> m_documents;
    Mutex m_endingMutex;
    // Killed workers not yet seen to end, by document.
    std::unordered_map<DocumentId, std::vector<UniqueFd>> m_ending GUARDED_BY(m_endingMutex);
};

} // namespace
} // namespace platform::svg

extern "C" __attribute__((visibility("default"))) const GlyphoraSvgEngineTable*
GlyphoraSvgEngine(const GlyphoraSvgEngineHost* host)
{
    // Never destroyed: documents released during process exit still find it.
    static platform::svg::Engine* const engine = [host] {
        platform::svg::EngineHost& kept = platform::svg::Host();
        if (host != nullptr && host->size >= sizeof(GlyphoraSvgEngineHost)) {
            kept.folder = host->folder != nullptr ? host->folder : "";
            kept.diagnostic = host->diagnostic;
        }
        return new platform::svg::WorkerEngine();
    }();
    return platform::svg::ExportEngine(*engine);
}
