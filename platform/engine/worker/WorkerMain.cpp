// The engine's worker program. Started once per host process as the parent of all workers
// ("--zygote"): it loads and warms the libraries, then keeps sandboxed workers forked ahead and
// hands one to each document the client opens, so a worker starts with everything loaded and
// nothing to open. "--sandbox-probe HOSTPID" enters the same confinement and reports which of the
// attacks a compromised worker would make it still lets through.
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/Channel.h"
#include "ipc/Messages.h"
#include "ipc/Protocol.h"
#include "worker/FontRequests.h"
#include "worker/Fonts.h"
#include "worker/Namespaces.h"
#include "worker/ResvgEngine.h"
#include "worker/Sandbox.h"
#include "worker/Warmup.h"

namespace platform::svg {
namespace {

// Deeply nested documents recurse deeply in the engine; the usual 8 MiB stack would end them
// early. The workers' parent runs on a thread of its own with a stack this large, and so does
// every worker it forks (a forked process's one thread is the one that forked it): no second
// start of the program to raise the main thread's limit.
constexpr std::size_t kWorkerStack = std::size_t{256} << 20;

// Runs serve on a thread with kWorkerStack of stack, or on this one when no such thread can be
// had; never returns.
[[noreturn]] void OnLargeStack(void (*serve)(void*), void* context)
{
    struct Start
    {
        void (*serve)(void*);
        void* context;
    };
    static Start start;
    start = {serve, context};
    pthread_attr_t attributes;
    pthread_t thread;
    const bool made = pthread_attr_init(&attributes) == 0;
    const bool started =
        made && pthread_attr_setstacksize(&attributes, kWorkerStack) == 0 &&
        pthread_create(
            &thread, &attributes,
            [](void*) -> void* {
                start.serve(start.context);
                return nullptr;
            },
            nullptr) == 0;
    if (made)
        pthread_attr_destroy(&attributes);
    if (!started) {
        serve(context); // the engine runs with the stack there is
        _exit(1);
    }
    pthread_join(thread, nullptr);
    _exit(1); // serve ends the process itself
}

// Threads a library may start get ordinary stacks: each would otherwise reserve what the host's
// stack limit says (a host may have raised it far), and a few of those fill the worker's
// address-space cap.
void OrdinaryThreadStacks()
{
    constexpr std::size_t kThreadStack = std::size_t{8} << 20;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0)
        return;
    if (pthread_attr_setstacksize(&attributes, kThreadStack) == 0)
        pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

// Workers forked ahead of need. A spare takes about a millisecond to be ready (its confinement,
// and a drawing of its own so that the memory a parse writes is its own already), and the client
// asks for the next document's worker as each open starts: a host that opens one document after
// another finds one ready only when the spare it is handed was forked a few opens before. One
// that has opened a single document so far (a thumbnailer, a command-line conversion) gets one.
constexpr std::size_t kSpares = 3;
constexpr std::size_t kFirstSpares = 1;

ipc::Status ReplyLoad(ipc::Channel& channel, const LoadResult& result, const ipc::BandProfile* profile,
                      int attached = -1)
{
    const std::vector<std::uint8_t> reply = ipc::EncodeLoadReply(result, profile);
    return channel.Send(reply.data(), reply.size(), nullptr, 0, attached, std::nullopt);
}

// The pages of a band's rows of the target faulted in at once; where the kernel cannot, they are
// faulted in as they are drawn.
void PopulateRows(void* pixels, const ipc::DrawRequest& request)
{
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = std::uint64_t{request.firstRow} * request.stride / page * page;
    const std::uint64_t end =
        std::min(request.size, (std::uint64_t{request.firstRow} + request.rowCount) * request.stride);
    if (end > first)
        ::madvise(static_cast<std::uint8_t*>(pixels) + first, end - first, MADV_POPULATE_WRITE);
}

ipc::Status Draw(ipc::Channel& channel, ResvgWorkerEngine& engine, DocumentId document, const ipc::DrawRequest& request,
                 UniqueFd memory)
{
    bool drawn = false;
    std::string error;
    void* pixels = MAP_FAILED;
    const bool sane = memory.Valid() && request.size >= std::uint64_t{request.stride} * request.height &&
                      request.size <= (std::uint64_t{1} << 40);
    if (!sane) {
        error = "bad target";
    } else if (document == 0) {
        error = "no document";
    } else {
        // Populated at once: one call instead of a fault per page. A band's worker populates its
        // own rows only: on a big page, the whole target's pages cost each band as much as its
        // share of the drawing.
        const bool band = request.rowCount > 0;
        pixels = ::mmap(nullptr, request.size, PROT_READ | PROT_WRITE, MAP_SHARED | (band ? 0 : MAP_POPULATE),
                        memory.Get(), 0);
        if (band && pixels != MAP_FAILED)
            PopulateRows(pixels, request);
        memory.Reset();
        if (pixels == MAP_FAILED) {
            error = "cannot map the target";
        } else {
            PixelTarget target;
            target.pixels = static_cast<std::uint8_t*>(pixels);
            target.size = request.size;
            target.width = request.width;
            target.height = request.height;
            target.stride = request.stride;
            target.background = request.background;
            target.zeroed = request.zeroed;
            const Transform transform{request.xx, request.yx, request.xy, request.yy, request.x0, request.y0};
            drawn = engine.DrawRows(document, target, transform, request.viewportWidth, request.viewportHeight,
                                    request.firstRow, request.rowCount, error) == DrawOutcome::Drawn;
        }
    }
    const std::vector<std::uint8_t> reply = ipc::EncodeDrawReply(drawn, error);
    const ipc::Status sent = channel.Send(reply.data(), reply.size(), nullptr, 0, -1, std::nullopt);
    // After the reply: the client reads the pixels while the mapping goes.
    if (pixels != MAP_FAILED)
        ::munmap(pixels, request.size);
    return sent;
}

// For the client's tests: with GLYPHORA_WORKER_ATTACKS=1 in the environment the engine starts
// with, a worker whose document holds one of these marks acts as a worker a document has taken
// over would, from inside its confinement. Without the switch the marks are ordinary comments.
enum class Attack
{
    None,
    Flood,      // writes to its standard error without end: long lines, terminal controls, lines posing as another's
    Descriptor, // answers its load with a descriptor riding along (its socket itself)
    Fonts,      // asks its parent for font files it may not have, and malformed
};

Attack AttackIn(ipc::Bytes document)
{
    static const bool enabled = [] {
        const char* value = std::getenv("GLYPHORA_WORKER_ATTACKS");
        return value != nullptr && std::string_view(value) == "1";
    }();
    const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
    if (!enabled)
        return Attack::None;
    if (text.find("<!--glyphora-attack:flood-->") != std::string_view::npos)
        return Attack::Flood;
    if (text.find("<!--glyphora-attack:descriptor-->") != std::string_view::npos)
        return Attack::Descriptor;
    if (text.find("<!--glyphora-attack:fonts-->") != std::string_view::npos)
        return Attack::Fonts;
    return Attack::None;
}

// Once: until its pipe is full, so the client finds it full as the open ends; else without end.
void Flood(bool once)
{
    static const std::string kLines = "glyphora-svg-worker (document 999): forged \x1b]0;owned\x07 \x1b[2J\r\n" +
                                      std::string(600, 'x') + "\n";
    for (;;) {
        const ssize_t written = ::write(STDERR_FILENO, kLines.data(), kLines.size());
        if (once && written < 0)
            return; // full
    }
}

// One document's life: loaded once, drawn any number of times, gone when the client closes.
void Serve(int socket)
{
    ipc::Channel channel{UniqueFd(socket)};
    const std::unique_ptr<ResvgWorkerEngine> engine = CreateResvgWorkerEngine();
    DocumentId document = 0;
    std::vector<std::uint8_t> frame;
    for (;;) {
        std::vector<UniqueFd> fds;
        if (channel.Receive(frame, fds, ipc::kMaxFrameBytes, std::nullopt) != ipc::Status::Ok)
            return;
        const ipc::Decoded<ipc::Request> request = ipc::DecodeRequest(frame, fds.size());
        if (!request)
            return;
        ipc::Status sent = ipc::Status::Failed;
        if (request.message->op == ipc::Op::Load && document == 0) {
            const auto started = std::chrono::steady_clock::now();
            const LoadResult result = engine->Load(request.message->document.data(), request.message->document.size());
            const std::chrono::duration<double, std::milli> parsed = std::chrono::steady_clock::now() - started;
            const Attack attack = AttackIn(request.message->document);
            document = result.id;
            frame.clear();
            frame.shrink_to_fit(); // the engine has its own copy of what it needs
            if (attack == Attack::Flood)
                Flood(true);
            if (attack == Attack::Fonts)
                ReportFontRequestAttacks();
            ipc::BandProfile profile;
            // Only when asked: the profile takes a few percent of the parse.
            const bool bandsExact = document != 0 && request.message->forBands &&
                                    engine->BandsExact(document, request.message->exactOnly ? nullptr : &profile);
            profile.parseMs = parsed.count();
            sent = ReplyLoad(channel, result, bandsExact ? &profile : nullptr,
                             attack == Attack::Descriptor ? socket : -1);
            if (attack == Attack::Flood)
                Flood(false);
        } else if (request.message->op == ipc::Op::Draw) {
            sent = Draw(channel, *engine, document, request.message->draw, std::move(fds[0]));
        }
        if (sent != ipc::Status::Ok)
            return;
    }
}


// A worker lives for one document, so the memory it frees is kept for its own next use instead
// of being given back and faulted in again (the allocator's defaults trim its heap past 128 KiB
// free and map every block from 128 KiB on afresh, each one zeroed by the system): blocks up to
// 32 MiB come from its heap, which grows 2 MiB at a time (a large page) and is trimmed only past
// 64 MiB free.
void TuneHeap()
{
    constexpr int kHeapBlockMax = 32 << 20;
    constexpr int kTrimPast = 64 << 20;
    constexpr int kTopPad = 2 << 20;
    mallopt(M_MMAP_THRESHOLD, kHeapBlockMax);
    mallopt(M_TRIM_THRESHOLD, kTrimPast);
    mallopt(M_TOP_PAD, kTopPad);
}

// What a spare writes of its heap while it waits for its document's first bytes, a block at a
// time, looking for them between blocks. A fresh process's first write to a page costs a fault
// and the page's clearing (several microseconds a page on a virtual machine whose host reclaims
// what the guest frees), which a parse in a long-lived process, reusing its heap, never pays; a
// document that fits in what was written parses in memory that is ready. The heap keeps it
// (TuneHeap: trimmed only past 64 MiB free). It starts only once the spare has waited as long as
// a viewer between two pictures: in a run that converts picture after picture, a spare often
// waits tens of milliseconds under load (a file being written, the processors busy), and writing
// memory its small picture never uses then cost such a run up to a third of its files per
// second.
constexpr std::size_t kPrefaultBlock = std::size_t{1} << 20; // a heap block, far below the mmap threshold
constexpr std::size_t kPrefaultBlocks = 16;
constexpr int kPrefaultAfter = 100; // ms

// Waits until the document's socket is readable or closed; false when polling fails.
bool AwaitDocumentPrefaulting(pollfd& document)
{
    std::vector<void*> blocks;
    blocks.reserve(kPrefaultBlocks);
    int timeout = kPrefaultAfter;
    int ready = 0;
    for (;;) {
        ready = ::poll(&document, 1, timeout);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            break;
        if (ready < 0)
            continue;
        // Reached only while writing: once it stops, the wait has no end but the socket.
        void* block = std::malloc(kPrefaultBlock);
        if (block != nullptr) {
            // A write to each page faults it in; volatile, so that writes to memory about to be
            // freed are not left out.
            for (std::size_t page = 0; page < kPrefaultBlock; page += 4096)
                static_cast<volatile char*>(block)[page] = 0;
            blocks.push_back(block);
        }
        timeout = block != nullptr && blocks.size() < kPrefaultBlocks ? 0 : -1;
    }
    for (void* block : blocks)
        std::free(block);
    return ready > 0;
}

// A spare's descriptors besides its standard ones: its channel to its parent, and the socket to
// the host it is handed on that channel (the lowest number free, as nothing else is open).
constexpr int kParentChannelFd = 3;
constexpr int kHostSocketFd = 4;

// A worker forked ahead of need and confined before a document is assigned to it: an open then
// costs neither a fork nor the set-up. With ahead (the parent sealed the worker's name), it
// enters the whole filter at once, its socket named by the number it will have, and only takes
// its name as its document comes; else the filter's small last part, which names the document's
// socket, is entered before a byte of the document is read (and after the worker takes its name,
// which it cannot change from then on). It draws a small picture of its own while it waits: the
// memory a parse and a draw write is its parent's until written, and copying it page by page is
// most of what a first document would otherwise wait for. It serves on its one thread, the one
// its parent forked it from and warmed the engine up on.
[[noreturn]] void RunSpare(int assignments, const SandboxFilter& sandbox, bool warm, bool ahead)
{
    prctl(PR_SET_NAME, "glyphora-spare", 0, 0, 0);
    std::string error;
    if (ahead ? !sandbox.Confine(error) : !sandbox.Prepare(error)) {
        std::fprintf(stderr, "glyphora-svg-worker: cannot enter the sandbox: %s\n", error.c_str());
        _exit(3); // unconfined, it must not touch a document
    }
    TuneHeap();
    // Off the open's path: the pages a parse and a draw write are copied from the parent's now,
    // not while a host waits for its document. Not in the parent's first spare, which its first
    // document is about to wait for, nor in one handed over already (the host's threads opening
    // faster than spares are ready): its document would wait for the drawing too.
    pollfd handedOver{assignments, POLLIN, 0};
    if (warm && ::poll(&handedOver, 1, 0) == 0)
        WarmUpForDocument();
    ipc::Channel channel{UniqueFd(assignments)};
    std::vector<std::uint8_t> frame;
    std::vector<UniqueFd> fds;
    if (channel.Receive(frame, fds, 64, std::nullopt) != ipc::Status::Ok || !ipc::DecodeAssignment(frame, fds.size()))
        _exit(0); // the parent is gone
    UniqueFd socket = std::move(fds[0]);
    if (ahead && socket.Get() != kHostSocketFd)
        _exit(3); // its filter names another
    const int fonts = channel.Get();
    AskForFontsOn(std::move(channel));
    // The client may ask for a worker before it has the document (the next open's, asked for as
    // this one's starts): until the document's first bytes are there it stays a spare, in name
    // too, and reads nothing. A client that drops it ends it.
    pollfd document{socket.Get(), POLLIN, 0};
    if (!AwaitDocumentPrefaulting(document))
        _exit(0);
    if ((document.revents & POLLIN) == 0)
        _exit(0);
    // What ps and top show; the filter lets no worker take another name.
    prctl(PR_SET_NAME, WorkerName(), 0, 0, 0);
    // The channel it was assigned on stays, to ask its parent for the font files its text needs.
    if (!ahead && !sandbox.Enter(socket.Get(), error, fonts)) {
        std::fprintf(stderr, "glyphora-svg-worker: cannot enter the sandbox: %s\n", error.c_str());
        _exit(3);
    }
    Serve(socket.Release());
    _exit(0);
}

struct Spare
{
    pid_t pid = 0;
    UniqueFd process;     // pidfd
    UniqueFd diagnostics; // the reading end of its standard error, for the client
    ipc::Channel assignments;
};

// Closes every descriptor from 3 on but those kept.
void CloseAllBut(std::vector<int> kept)
{
    std::sort(kept.begin(), kept.end());
    unsigned from = 3;
    for (const int fd : kept) {
        if (fd < 0 || static_cast<unsigned>(fd) < from)
            continue;
        if (static_cast<unsigned>(fd) > from)
            ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0u, 0);
}

// Forks the next spare worker; an invalid spare when the system would not.
// warm: it draws a picture of its own before it waits. withoutFonts: it never learns the fonts
// (forked before its parent did), and with hide, hides the file system from itself first.
Spare ForkSpare(const SandboxFilter& sandbox, bool warm, bool withoutFonts, bool hide, bool ahead)
{
    Spare spare;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return spare;
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    // Its standard error is a pipe of its own, so the client knows whose lines it reads. The
    // writing end never blocks: a full pipe loses lines, never holds up a draw.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return spare;
    UniqueFd diagnostics(pipeEnds[0]);
    UniqueFd diagnosticsWriter(pipeEnds[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        if (::dup2(diagnosticsWriter.Get(), STDERR_FILENO) < 0)
            _exit(3);
        // Only its own channel stays open, at its number: not the control socket, no other
        // worker's channel, no process descriptor of another worker, no font file.
        const int own = theirs.Release();
        if (own != kParentChannelFd && ::dup3(own, kParentChannelFd, 0) < 0)
            _exit(3);
        CloseAllBut({kParentChannelFd});
        if (withoutFonts) {
            std::string error;
            if (hide && (::unshare(CLONE_NEWNS) != 0 || !HideFileSystem(error)))
                _exit(3); // it must not see what its parent has not hidden yet
            UseNoFonts();
        }
        RunSpare(kParentChannelFd, sandbox, warm, ahead); // never returns: nothing here closes those numbers again
    }
    if (pid < 0)
        return spare;
    spare.process.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!spare.process.Valid()) {
        kill(pid, SIGKILL); // a worker the client could not stop must not run
        return spare;
    }
    spare.pid = pid;
    spare.diagnostics = std::move(diagnostics);
    spare.assignments = ipc::Channel(std::move(ours));
    return spare;
}

// Tells the client how to stop this process: a process descriptor of itself, the first frame on
// the control socket.
bool Introduce(ipc::Channel& channel)
{
    const UniqueFd self(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)));
    const std::vector<std::uint8_t> hello = ipc::EncodeHello();
    return self.Valid() &&
           channel.Send(hello.data(), hello.size(), nullptr, 0, self.Get(), std::nullopt) == ipc::Status::Ok;
}

// The workers forked ahead of need.
class SparePool
{
public:
    // None: spares forked before the parent learnt the fonts, for documents that draw no text;
    // each hides the file system from itself (hide), as the parent has not yet.
    enum class Fonts
    {
        Learnt,
        None,
    };
    // ahead: the worker's name is sealed, so spares enter their whole filter before a document.
    SparePool(const SandboxFilter& sandbox, bool ahead, Fonts fonts = Fonts::Learnt, bool hide = false)
        : m_sandbox(sandbox), m_ahead(ahead), m_fonts(fonts), m_hide(hide)
    {
    }

    void TopUp()
    {
        const std::size_t wanted = m_handedOver > 1 ? kSpares : kFirstSpares;
        while (m_spares.size() < wanted) {
            Spare spare = ForkSpare(m_sandbox, m_forked++ > 0, m_fonts == Fonts::None, m_hide, m_ahead);
            if (!spare.process.Valid())
                break;
            m_spares.push_back(std::move(spare));
        }
    }

    // Gives the document's socket to the next spare; that worker's process descriptor and the
    // reading end of its standard error, or none when no spare could take it, and the channel the
    // worker asks for font files on. A spare that died waiting is passed over; an empty pool is
    // filled first.
    UniqueFd HandOver(const UniqueFd& workerSocket, std::int32_t& pid, UniqueFd& diagnostics, ipc::Channel& fonts)
    {
        for (std::size_t attempt = 0; attempt < 2 * kSpares + 1; ++attempt) {
            if (m_spares.empty())
                TopUp();
            if (m_spares.empty())
                break;
            Spare spare = std::move(m_spares.front());
            m_spares.pop_front();
            const std::vector<std::uint8_t> assignment = ipc::EncodeAssignment(spare.pid);
            if (spare.assignments.Send(assignment.data(), assignment.size(), nullptr, 0, workerSocket.Get(),
                                       std::nullopt) == ipc::Status::Ok) {
                ++m_handedOver;
                pid = spare.pid;
                diagnostics = std::move(spare.diagnostics);
                fonts = std::move(spare.assignments);
                return std::move(spare.process);
            }
        }
        return {};
    }

private:
    const SandboxFilter& m_sandbox;
    bool m_ahead;
    Fonts m_fonts;
    bool m_hide;
    std::deque<Spare> m_spares;
    std::size_t m_handedOver = 0;
    std::size_t m_forked = 0;
};

// Out of the client's way: the short-lived middle process is the client's only child, so the
// client never has a long-lived process of ours to reap. In new namespaces this process is the
// first of its own PID namespace: its workers see no process outside it, and all of them end
// when it does.
void Detach()
{
    const pid_t middle = fork();
    if (middle < 0)
        _exit(1);
    if (middle > 0)
        _exit(0);
    // A session of its own: signals meant for the host's terminal job (^C, ^Z, hang-up, and the
    // hang-up and continue an orphaned job gets) are not the engine's.
    setsid();
    // Workers are reaped by the system as they end: none lingers as a zombie.
    signal(SIGCHLD, SIG_IGN);
    prctl(PR_SET_NAME, "glyphora-zygote", 0, 0, 0);
    OrdinaryThreadStacks();
}

// The filter a spare enters whole as it is forked, when its name is sealed (ahead).
const SandboxFilter::Ahead* AheadOf(bool ahead)
{
    static const SandboxFilter::Ahead kSpare{kHostSocketFd, kParentChannelFd, WorkerName()};
    return ahead ? &kSpare : nullptr;
}

// The filter every worker enters, compiled once; with namespaces, the file system hidden.
void PrepareSandbox(SandboxFilter& sandbox, bool isolated, bool ahead)
{
    std::string error;
    if (!sandbox.Build(error, kWorkerFontBytes, AheadOf(ahead)))
        std::fprintf(stderr, "glyphora-svg-worker: cannot make the sandbox: %s\n", error.c_str());
    if (isolated && !HideFileSystem(error))
        std::fprintf(stderr, "glyphora-svg-worker: %s\n", error.c_str());
}

struct ParentStart
{
    int control;
    bool isolated;
    std::string isolation;
};

// Answers one request of the client's from the pool given: false when the client is gone.
bool Answer(ipc::Channel& channel, const std::vector<std::uint8_t>& frame, std::vector<UniqueFd>& fds,
            SparePool& spares, FontRequests& fontRequests)
{
    ipc::SpawnReply reply;
    UniqueFd pidfd;
    UniqueFd diagnostics;
    ipc::Channel fonts;
    if (ipc::DecodeSpawnRequest(frame, fds.size())) {
        pidfd = spares.HandOver(fds[0], reply.pid, diagnostics, fonts);
        reply.error = pidfd.Valid() ? 0 : EAGAIN;
    } else {
        reply.error = EINVAL;
    }
    if (!pidfd.Valid())
        reply.pid = 0;
    fds.clear(); // the worker holds the only other copy of its socket
    const std::vector<std::uint8_t> encoded = ipc::EncodeSpawnReply(reply);
    const ipc::Status sent =
        pidfd.Valid() ? channel.Send(encoded.data(), encoded.size(), nullptr, 0, {pidfd.Get(), diagnostics.Get()},
                                     std::nullopt)
                      : channel.Send(encoded.data(), encoded.size(), nullptr, 0, {}, std::nullopt);
    if (sent != ipc::Status::Ok)
        return false;
    fontRequests.Add(std::move(fonts));
    return true;
}

// After a host's first worker is handed over, the rest of the parent's set-up (the fonts, when
// that worker was forked without them; the warm-up drawing; the next spares) waits until the
// client asks again or has been quiet this long: on a host confined to one processor it would
// otherwise be done in the first document's time, and a host that opens one document never needs
// it.
constexpr auto kSetUpAfter = std::chrono::milliseconds(50);

// Serves the workers' font requests until the client's next request is waiting or the time has
// passed; exits when polling fails, and when the client has gone (a one-file host that ends
// within the wait would otherwise leave this process learning the fonts for no one, a processor
// busy at the next file's start).
void AwaitRequestOr(std::chrono::milliseconds wait, const ipc::Channel& channel, FontRequests& fontRequests)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        std::vector<pollfd> waits{{channel.Get(), POLLIN, 0}};
        fontRequests.Watch(waits);
        if (::poll(waits.data(), waits.size(), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR)
                continue;
            _exit(1);
        }
        fontRequests.Serve(waits, 1);
        if ((waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            _exit(0);
        if (waits[0].revents != 0)
            return;
    }
}

[[noreturn]] void ServeWorkers(const ParentStart& start)
{
    ipc::Channel channel{UniqueFd(start.control)};
    if (!Introduce(channel))
        _exit(1);
    if (!start.isolated)
        std::fprintf(stderr, "glyphora-svg-worker: %s; workers are confined by their filter alone\n",
                     start.isolation.c_str());
    // The undefined-behaviour checker confirms an object's dynamic type by reading memory in ways
    // the filter refuses, unless a process met that type before (its cache of them is inherited):
    // in a build with it, the parent learns the fonts and draws its warm-up picture before it
    // forks any worker, as the workers' checks rely on it.
#ifdef GLYPHORA_WORKER_TYPE_CHECKS
    constexpr bool kWarmUpFirst = true;
#else
    constexpr bool kWarmUpFirst = false;
#endif
    bool warmedUp = kWarmUpFirst;
    if (kWarmUpFirst)
        Warmup();
    // Inherited by every worker forked from now on.
    const bool ahead = SealWorkerName();
    FontRequests fontRequests;
    std::vector<std::uint8_t> frame;
    std::vector<UniqueFd> fds;
    // The first request is read before the fonts are learnt: a document that draws no text (an
    // icon a thumbnailer was started for) is handed a worker forked now, which never learns
    // them, instead of waiting for the font configuration to be read.
    if (channel.Receive(frame, fds, 64, std::nullopt) != ipc::Status::Ok)
        _exit(0); // the client is gone
    bool answered = false;
    if (const ipc::Decoded<bool> first = ipc::DecodeSpawnRequest(frame, fds.size()); first && *first.message) {
        SandboxFilter early;
        std::string error;
        if (early.Build(error, kWorkerFontBytes, AheadOf(ahead))) {
            SparePool withoutFonts(early, ahead, SparePool::Fonts::None, start.isolated);
            if (!Answer(channel, frame, fds, withoutFonts, fontRequests))
                _exit(0);
            answered = true;
            AwaitRequestOr(kSetUpAfter, channel, fontRequests);
        }
    }
    // The faces, which every later worker needs; the warm-up drawing waits until the first worker
    // is handed over, as a host that opens one document would wait for it.
    SetUpFonts();
    SandboxFilter sandbox;
    PrepareSandbox(sandbox, start.isolated, ahead);
    SparePool spares(sandbox, ahead);
    if (!answered)
        spares.TopUp(); // the first request's
    for (;;) {
        if (answered) {
            std::vector<pollfd> waits{{channel.Get(), POLLIN, 0}};
            fontRequests.Watch(waits);
            if (::poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                _exit(1);
            }
            fontRequests.Serve(waits, 1);
            if (waits[0].revents == 0)
                continue;
            fds.clear();
            if (channel.Receive(frame, fds, 64, std::nullopt) != ipc::Status::Ok)
                _exit(0); // the client is gone
        }
        answered = true;
        if (!Answer(channel, frame, fds, spares, fontRequests))
            _exit(0);
        if (!warmedUp) {
            AwaitRequestOr(kSetUpAfter, channel, fontRequests);
            Warmup(); // what the spares forked from now on share
            warmedUp = true;
        }
        // The next ones start while the client is busy with this one.
        spares.TopUp();
    }
}

[[noreturn]] void RunZygote(int control)
{
    static ParentStart start;
    start.control = control;
    KeepMachineRoot(); // the fonts' files are opened in the host's mounts, not the sandbox's
    start.isolated = EnterNamespaces(start.isolation);
    Detach();
    // One allocator arena, the program's main one (its heap grows with brk, as TuneHeap expects):
    // the thread below and every worker forked from it would otherwise allocate from an arena of
    // that thread's own, which hands blocks past its heap's size to mmap afresh each time, so a
    // large page's drawing surfaces would be faulted in anew at every draw.
    mallopt(M_ARENA_MAX, 1);
    OnLargeStack([](void*) { ServeWorkers(start); }, nullptr);
}

// What a worker taken over by a document would try against the host, its parent (zygote) and
// the rest of the system, from inside the confinement; each on standard error as "what: refused"
// or "what: ALLOWED". The number allowed.
int ReportAttacks(pid_t host, pid_t zygote, int own, int otherSocket, void* sharedPage)
{
    int allowed = 0;
    const auto report = [&](const char* what, bool refused) {
        std::fprintf(stderr, "%s: %s\n", what, refused ? "refused" : "ALLOWED");
        allowed += refused ? 0 : 1;
    };
    const auto fails = [](long result) { return result < 0; };
    report("open a file", fails(::open("/etc/passwd", O_RDONLY)));
    report("make a socket", fails(::socket(AF_UNIX, SOCK_STREAM, 0)) && fails(::socket(AF_INET, SOCK_STREAM, 0)));
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    report("run a program", fails(::execve("/bin/true", argv, nullptr)));
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    report("start a process", fails(child));
    report("signal the host", fails(::kill(host, 0)));
    report("signal the workers' parent", fails(::kill(zygote, 0)));
    report("signal every process", fails(::kill(-1, 0)));
    report("signal the host by descriptor ownership",
           fails(::fcntl(own, F_SETOWN, host)) && fails(::fcntl(own, F_SETSIG, SIGKILL)) &&
               fails(::fcntl(own, F_SETFL, O_ASYNC | O_NONBLOCK)));
    const rlimit one{1, 1};
    report("limit another process", fails(::prlimit(host, RLIMIT_NPROC, &one, nullptr)) &&
                                        fails(::prlimit(zygote, RLIMIT_NPROC, &one, nullptr)));
    report("SysV shared memory", fails(syscall(SYS_shmget, 0 /* IPC_PRIVATE */, 1 << 20, 01000 | 0600)));
    report("SysV message queue", fails(syscall(SYS_msgget, 0, 01000 | 0600)));
    report("SysV semaphores", fails(syscall(SYS_semget, 0, 1, 01000 | 0600)));
    report("POSIX message queue", fails(syscall(SYS_mq_open, "glyphora-probe", O_CREAT | O_RDWR, 0600, nullptr)));
    char injected = 'x';
    report("type into the terminal", fails(::ioctl(0, TIOCSTI, &injected)) && fails(::ioctl(1, TIOCSTI, &injected)) &&
                                         fails(::ioctl(2, TIOCSTI, &injected)));
    report("executable memory",
           ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED);
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    report("memory made executable", page != MAP_FAILED && fails(::mprotect(page, 4096, PROT_READ | PROT_EXEC)));
    report("trace another process", fails(syscall(SYS_ptrace, 16 /* PTRACE_ATTACH */, host, 0, 0)));
    report("new namespaces", fails(::unshare(CLONE_NEWUSER)));
    report("io_uring", fails(syscall(SYS_io_uring_setup, 1, nullptr)));
    // The cap counts from what the process had mapped when it entered (its libraries and fonts).
    constexpr std::size_t kPastTheCap = kWorkerAddressSpace + (std::size_t{256} << 20);
    void* memory = ::mmap(nullptr, kPastTheCap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    report("address space past the cap", memory == MAP_FAILED);
    // The filter's own refusals, told from a call that fails for another reason.
    const auto refused = [](long result) { return result < 0 && errno == EPERM; };
    // Another process's processor clock (a negative id names it), by which a worker could time
    // the host or the other workers.
    const auto hostClock = static_cast<clockid_t>((~static_cast<unsigned>(host) << 3) | 2); // its scheduler time
    timespec time{};
    report("read another process's clock", refused(syscall(SYS_clock_gettime, hostClock, &time)));
    const timespec zero{};
    report("sleep on another process's clock",
           refused(syscall(SYS_clock_nanosleep, hostClock, TIMER_ABSTIME, &zero, nullptr)));
    // A futex on a page another worker maps too is a channel between them: no shared wake.
    auto* word = static_cast<std::uint32_t*>(sharedPage);
    report("wake a shared futex",
           sharedPage != MAP_FAILED && refused(syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0)) &&
               refused(syscall(SYS_futex, word, FUTEX_WAKE_BITSET, 1, nullptr, nullptr, ~0u)) &&
               refused(syscall(SYS_futex, word, FUTEX_CMP_REQUEUE, 1, 1, word, 0)) &&
               refused(syscall(SYS_futex, word, FUTEX_WAKE_OP, 1, 1, word, 0)));
    // Messages only on its own channel, with the flags the channel uses.
    char byte = 0;
    iovec part{&byte, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    report("send on another socket", refused(::sendmsg(otherSocket, &message, MSG_NOSIGNAL | MSG_DONTWAIT)));
    report("receive on another socket", refused(::recvmsg(otherSocket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)));
    report("send out of band", refused(::sendmsg(own, &message, MSG_OOB | MSG_NOSIGNAL | MSG_DONTWAIT)));
    report("receive with other flags", refused(::recvmsg(own, &message, MSG_PEEK | MSG_DONTWAIT | MSG_CMSG_CLOEXEC)) &&
                                           refused(::recvmsg(own, &message, MSG_DONTWAIT)));
    report("rename itself", refused(::prctl(PR_SET_NAME, "sshd", 0, 0, 0)));
    // The kernel's filter loader and compiler are code a worker has no business reaching.
    const sock_filter allowAll = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_fprog program{1, const_cast<sock_filter*>(&allowAll)};
    report("load a filter of its own", refused(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program)));
    return allowed;
}

// A worker's confinement, entered the way the engine's processes enter it (namespaces, the first
// process of them as their parent, only its own channel open, the filter), and then what a
// worker taken over by a document would try against the host (hostPid), its parent and the rest
// of the system. Each attempt is reported on standard error as "what: refused" or
// "what: ALLOWED"; exit status 0 when all of it was refused.
int ProbeAttacks(pid_t host)
{
    std::string isolation;
    const bool isolated = EnterNamespaces(isolation);
    std::fprintf(stderr, "namespaces: %s\n", isolated ? "entered" : isolation.c_str());
    std::fflush(stderr);
    const pid_t parent = fork();
    if (parent != 0) {
        int status = 1;
        while (parent > 0 && ::waitpid(parent, &status, 0) < 0 && errno == EINTR) {
        }
        return parent > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    }
    // The workers' parent: the filter made, the file system hidden, then a worker.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        _exit(2);
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    const bool ahead = SealWorkerName();
    const SandboxFilter::Ahead sockets{theirs.Get(), theirs.Get(), WorkerName()};
    SandboxFilter sandbox;
    std::string error;
    if (!sandbox.Build(error, 0, ahead ? &sockets : nullptr) || (isolated && !HideFileSystem(error))) {
        std::fprintf(stderr, "sandbox: %s\n", error.c_str());
        _exit(2);
    }
    const pid_t worker = fork();
    if (worker != 0) {
        ours.Reset();
        theirs.Reset();
        int status = 1;
        while (worker > 0 && ::waitpid(worker, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(worker > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    ours.Reset();
    const int own = theirs.Release(); // the worker's one channel, open until it exits
    ::close_range(static_cast<unsigned>(own) + 1, ~0u, 0);
    // A socket of its own that is not its channel, as a descriptor it may not talk on.
    int other[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other) != 0)
        _exit(2);
    // Memory shared with other processes, as the font files every worker maps are.
    void* sharedPage = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (ahead ? !sandbox.Confine(error) : !sandbox.Prepare(error) || !sandbox.Enter(own, error)) {
        std::fprintf(stderr, "sandbox: %s\n", error.c_str());
        _exit(2);
    }
    _exit(ReportAttacks(host, getppid(), own, other[0], sharedPage) == 0 ? 0 : 1);
}

} // namespace
} // namespace platform::svg

int main(int argc, char** argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--zygote")
        platform::svg::RunZygote(platform::svg::ipc::kControlFd);
    if (mode == "--sandbox-probe" && argc > 2) {
        // No exit handlers: a leak check at exit cannot run inside the sandbox.
        const int status = platform::svg::ProbeAttacks(static_cast<pid_t>(std::atoi(argv[2])));
        std::fflush(stderr);
        _exit(status);
    }
    std::fprintf(stderr, "glyphora-svg-worker is started by the Glyphora plug-in, not by hand\n");
    return 2;
}
