#include "worker/Sandbox.h"

#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/ucontext.h>
#include <seccomp.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/UniqueFd.h"

namespace platform::svg {
namespace {

// What a worker may do once it has its document, and nothing else: every call not in this table
// fails with EPERM. Found by tracing workers over the conformance suite and the corpus: a worker
// talks over the one socket it was given, maps the target memory it is handed and memory of its
// own, and ends. Calls with dangerous forms are allowed only in their harmless ones; a call with
// several rules is allowed when any of them matches.
struct Rule
{
    const char* name;
    int argument = -1;             // -1: any arguments
    scmp_compare compare = SCMP_CMP_EQ;
    scmp_datum_t value = 0;
    scmp_datum_t mask = 0;         // for SCMP_CMP_MASKED_EQ
};

// Clock ids 0 to 15 with nothing in the upper bits: the fixed clocks (this process's and this
// thread's own processor time among them). Negative ids name another process's or thread's
// processor clock, by which a worker could time the others.
constexpr scmp_datum_t kNotAFixedClock = ~scmp_datum_t{0xF};

const Rule kAllowed[] = {
    // Its channel to the host, with only the flags the channel uses (the socket itself is checked
    // by the per-process filter), and waiting for it.
    {"recvmsg", 2, SCMP_CMP_EQ, MSG_DONTWAIT | MSG_CMSG_CLOEXEC},
    {"sendmsg", 2, SCMP_CMP_EQ, MSG_NOSIGNAL | MSG_DONTWAIT},
    {"poll"},
    {"ppoll"},
    {"close"},
    // Memory of its own and the target's: never executable.
    {"mmap", 2, SCMP_CMP_MASKED_EQ, 0, PROT_EXEC},
    {"mprotect", 2, SCMP_CMP_MASKED_EQ, 0, PROT_EXEC},
    {"munmap"},
    {"mremap"},
    {"brk"},
    {"madvise"},
    // Locks, which the libraries may use: private ones, keyed by this process's own memory. A
    // shared wait stays allowed (a thread join waits so on its own memory), but no shared wake,
    // so nothing of another process's (a page of a font file both map) can wake it.
    {"futex", 1, SCMP_CMP_MASKED_EQ, FUTEX_PRIVATE_FLAG, FUTEX_PRIVATE_FLAG},
    {"futex", 1, SCMP_CMP_EQ, FUTEX_WAIT},
    {"futex", 1, SCMP_CMP_EQ, FUTEX_WAIT_BITSET},
    {"futex", 1, SCMP_CMP_EQ, FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME},
    // Time, on the fixed clocks.
    {"clock_gettime", 0, SCMP_CMP_MASKED_EQ, 0, kNotAFixedClock},
    {"clock_nanosleep", 0, SCMP_CMP_MASKED_EQ, 0, kNotAFixedClock},
    {"nanosleep"},
    {"gettimeofday"},
    {"getrandom"},
    // Taking its name, and the filter's last part, between the fork and the document: the last
    // part refuses both from then on (see ProcessFilter).
    {"prctl", 0, SCMP_CMP_EQ, PR_SET_NAME},
    {"seccomp", 0, SCMP_CMP_EQ, SECCOMP_SET_MODE_FILTER},
    // Diagnostics, on its standard error only (which is not the host's terminal).
    {"write", 0, SCMP_CMP_EQ, 2},
    {"writev", 0, SCMP_CMP_EQ, 2},
    // Ending, by returning or by abort (the signal itself is allowed only to itself, below).
    {"exit"},
    {"exit_group"},
    {"rt_sigreturn"},
    {"rt_sigprocmask"},
    {"rt_sigaction"},
    {"getpid"},
    {"gettid"},
    // Its own limits may be read; set only where it is the process itself (pid 0).
    {"prlimit64", 0, SCMP_CMP_EQ, 0},
};

class Filter
{
public:
    explicit Filter(std::uint32_t byDefault) : m_context(seccomp_init(byDefault)) {}
    ~Filter()
    {
        if (m_context != nullptr)
            seccomp_release(m_context);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    scmp_filter_ctx Get() const { return m_context; }

private:
    scmp_filter_ctx m_context;
};

bool Fail(std::string& error, const char* what, int code)
{
    error = std::string(what) + ": " + std::strerror(code < 0 ? -code : code);
    return false;
}

// What a refused call gets: EPERM, or in the reporting mode a SIGSYS that names it first.
std::uint32_t Refusal(bool report)
{
    return report ? static_cast<std::uint32_t>(SECCOMP_RET_TRAP)
                  : static_cast<std::uint32_t>(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
}

// Signals only to this process itself (abort raises one), messages only on its own two sockets, and no
// renaming or further filters: the filter's last part, as it names this process's id and its
// socket, written out by hand because it is made anew in every worker, once it has its socket.
// Kept this small as it is made and loaded while an open waits; the allow-list under it (a
// longer program, which the kernel takes far longer to load) was loaded when the worker was
// forked, and lets these calls through, in their allowed forms, for this part to decide.
std::vector<sock_filter> ProcessFilter(pid_t self, int socket, int fonts, bool report)
{
    const auto allow = static_cast<std::uint32_t>(SECCOMP_RET_ALLOW);
    const std::uint32_t deny = Refusal(report);
    const auto kill = static_cast<std::uint32_t>(SECCOMP_RET_KILL_PROCESS);
    const auto pid = static_cast<std::uint32_t>(self);
    const auto own = static_cast<std::uint32_t>(socket);
    const auto fontChannel = static_cast<std::uint32_t>(fonts < 0 ? socket : fonts);
    using F = sock_filter;
    return {
        F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        F BPF_STMT(BPF_RET | BPF_K, kill),
        F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        // No renaming and no more filters: refused outright.
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 13, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 12, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kill, 8, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 7, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigqueueinfo, 6, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_tgsigqueueinfo, 5, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendmsg, 1, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_recvmsg, 0, 5), // anything else: allowed here
        // The sockets: the low word of the first argument (a descriptor is an int).
        F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own, 3, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, fontChannel, 2, 3),
        // The target process: the low word of the first argument (a pid_t is 32 bits wide).
        F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 0, 1),
        F BPF_STMT(BPF_RET | BPF_K, allow),
        F BPF_STMT(BPF_RET | BPF_K, deny),
    };
}

// The last part's checks for a filter loaded ahead of the document, put before the allow-list in
// one program: a call they let through goes on to the allow-list (which starts right after them),
// so together they allow what the allow-list and the last part stacked would. Besides the last
// part's checks: prctl only to take the name at name (the allow-list allows only PR_SET_NAME),
// and no seccomp at all.
std::vector<sock_filter> AheadChecks(pid_t self, int socket, int fonts, const char* name, bool report)
{
    const std::uint32_t deny = Refusal(report);
    const auto kill = static_cast<std::uint32_t>(SECCOMP_RET_KILL_PROCESS);
    const auto pid = static_cast<std::uint32_t>(self);
    const auto own = static_cast<std::uint32_t>(socket);
    const auto fontChannel = static_cast<std::uint32_t>(fonts < 0 ? socket : fonts);
    const auto address = reinterpret_cast<std::uintptr_t>(name);
    const auto low = static_cast<std::uint32_t>(address);
    const auto high = static_cast<std::uint32_t>(address >> 32);
    // The low word of an argument, and its high word (x86-64 is little-endian).
    const auto argument = [](std::size_t n, bool highWord) {
        return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n + (highWord ? 4u : 0u));
    };
    enum : std::uint8_t
    {
        kDeny = 21, // the index of the refusal; the allow-list starts after it
    };
    // Jump offsets are counted from the next instruction.
    const auto to = [](std::uint8_t target, std::uint8_t from) { return static_cast<std::uint8_t>(target - from - 1); };
    using F = sock_filter;
    std::vector<sock_filter> program = {
        /*  0 */ F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /*  1 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        /*  2 */ F BPF_STMT(BPF_RET | BPF_K, kill),
        /*  3 */ F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /*  4 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, to(kDeny, 4), 0),
        /*  5 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, to(16, 5), 0),
        /*  6 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kill, to(14, 6), 0),
        /*  7 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, to(14, 7), 0),
        /*  8 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigqueueinfo, to(14, 8), 0),
        /*  9 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_tgsigqueueinfo, to(14, 9), 0),
        /* 10 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendmsg, to(12, 10), 0),
        /* 11 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_recvmsg, to(12, 11), to(kDeny + 1, 11)),
        // The sockets: the low word of the first argument (a descriptor is an int).
        /* 12 */ F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(0, false)),
        /* 13 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own, to(kDeny + 1, 13), to(20, 13)),
        // The target process: the low word of the first argument (a pid_t is 32 bits wide).
        /* 14 */ F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(0, false)),
        /* 15 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, to(kDeny + 1, 15), to(kDeny, 15)),
        // The name: the whole address of the sealed page (the option is checked by the allow-list).
        /* 16 */ F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(1, false)),
        /* 17 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, to(kDeny, 17)),
        /* 18 */ F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(1, true)),
        /* 19 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, to(kDeny + 1, 19), to(kDeny, 19)),
        // The channel to the parent.
        /* 20 */ F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, fontChannel, to(kDeny + 1, 20), to(kDeny, 20)),
        /* 21 */ F BPF_STMT(BPF_RET | BPF_K, deny),
    };
    return program;
}

bool Install(const std::vector<sock_filter>& program, std::string& error, const char* what)
{
    sock_fprog filter{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
    // Every thread, including any a library started already.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0)
        return Fail(error, what, errno);
    return true;
}

std::uint64_t MappedNow()
{
    // The first field of statm: the address space in pages. Read before the filter exists.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> statm(std::fopen("/proc/self/statm", "re"), std::fclose);
    unsigned long long pages = 0;
    if (statm && std::fscanf(statm.get(), "%llu", &pages) != 1)
        pages = 0;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// No capability to be gained by any later exec (which the filter refuses anyway): an empty
// bounding set and no ambient ones. Done once in the workers' parent, as every process it forks
// inherits both; the parent keeps its own effective capabilities (the mounts that hide the file
// system need them), as the bounding set limits only what an exec could grant.
bool DropInheritedCapabilities(std::string& error)
{
    for (unsigned long cap = 0; cap <= CAP_LAST_CAP; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL && errno != EPERM)
            return Fail(error, "capability bounding set", errno);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return true;
}

// No capability of any kind now, in a worker: the worker may have been started by a root host,
// or own a user namespace of its own. Its bounding set was emptied by its parent.
bool DropCapabilities(std::string& error)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0)
        return Fail(error, "capabilities", errno);
    return true;
}

// The reporting mode: the names of the calls, looked up before any filter exists, as the handler
// may not allocate.
constexpr int kNamedCalls = 512;
const char* g_callNames[kNamedCalls] = {};

void AppendNumber(char*& at, unsigned long value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
}

void AppendText(char*& at, const char* end, const char* text)
{
    for (; *text != 0 && at < end; ++text)
        *at++ = *text;
}

// A refused call names itself on standard error (the client's debug channel), then fails with
// EPERM as it would without the report. Only calls the filter allows: write, rt_sigreturn.
void ReportRefusal(int, siginfo_t* info, void* context)
{
    const int saved = errno;
    char line[160];
    char* at = line;
    const char* end = line + sizeof line - 2;
    AppendText(at, end, "glyphora-svg-worker: the sandbox refused system call ");
    const int number = info->si_syscall;
    AppendNumber(at, static_cast<unsigned long>(number < 0 ? 0 : number));
    const char* name = number >= 0 && number < kNamedCalls ? g_callNames[number] : nullptr;
    AppendText(at, end, " (");
    AppendText(at, end, name != nullptr ? name : "?");
    AppendText(at, end, ")");
    *at++ = '\n';
    const ssize_t ignored = ::write(STDERR_FILENO, line, static_cast<std::size_t>(at - line));
    static_cast<void>(ignored);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -EPERM;
    errno = saved;
}

bool ReportRequested()
{
    const char* value = std::getenv(kSandboxReportVariable);
    return value != nullptr && std::string_view(value) == "1";
}

} // namespace

bool SandboxFilter::Build(std::string& error, std::uint64_t reserved)
{
    if (!DropInheritedCapabilities(error))
        return false;
    m_mappedAtBuild = MappedNow() + reserved;
    m_report = ReportRequested();
    if (m_report)
        for (int number = 0; number < kNamedCalls; ++number)
            if (g_callNames[number] == nullptr)
                g_callNames[number] = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number); // kept
    Filter filter(m_report ? SCMP_ACT_TRAP : SCMP_ACT_ERRNO(EPERM));
    if (filter.Get() == nullptr)
        return Fail(error, "seccomp", ENOMEM);
    int rc = 0;
    for (const Rule& rule : kAllowed) {
        const int number = seccomp_syscall_resolve_name(rule.name);
        if (number == __NR_SCMP_ERROR)
            continue; // not a call on this architecture
        if (rule.argument < 0) {
            rc = seccomp_rule_add(filter.Get(), SCMP_ACT_ALLOW, number, 0);
        } else {
            const scmp_arg_cmp check{static_cast<unsigned int>(rule.argument), rule.compare,
                                     rule.compare == SCMP_CMP_MASKED_EQ ? rule.mask : rule.value,
                                     rule.compare == SCMP_CMP_MASKED_EQ ? rule.value : 0};
            rc = seccomp_rule_add_array(filter.Get(), SCMP_ACT_ALLOW, number, 1, &check);
        }
        if (rc != 0)
            return Fail(error, rule.name, rc);
    }
    // Passed on to the per-process filter, which lets only signals to the worker itself through.
    for (const char* name : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        if ((rc = seccomp_rule_add(filter.Get(), SCMP_ACT_ALLOW, seccomp_syscall_resolve_name(name), 0)) != 0)
            return Fail(error, name, rc);
    // Loaded by hand later, with no-new-privileges already set.
    if ((rc = seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_NNP, 0)) != 0)
        return Fail(error, "filter attributes", rc);
    // The calls as a binary tree rather than a chain: every spare's load of the filter has the
    // kernel work out, call by call, which ones it always allows, walking the filter for each
    // call number, and a chain of some forty comparisons costs that much more each time.
    if ((rc = seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_OPTIMIZE, 2)) != 0)
        return Fail(error, "filter attributes", rc);

    // The compiled program, read back through an anonymous file.
    const UniqueFd fd(static_cast<int>(syscall(SYS_memfd_create, "glyphora-filter", MFD_CLOEXEC)));
    if (!fd.Valid())
        return Fail(error, "filter export", errno);
    rc = seccomp_export_bpf(filter.Get(), fd.Get());
    const off_t size = lseek(fd.Get(), 0, SEEK_END);
    if (rc != 0 || size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0)
        return Fail(error, "filter export", rc != 0 ? rc : EINVAL);
    m_program.resize(static_cast<std::size_t>(size) / sizeof(sock_filter));
    const ssize_t read = pread(fd.Get(), m_program.data(), static_cast<std::size_t>(size), 0);
    if (read != size)
        return Fail(error, "filter export", EIO);
    return true;
}

bool SandboxFilter::Prepare(std::string& error) const
{
    return Confinement(m_program, error);
}

bool SandboxFilter::Confinement(const std::vector<sock_filter>& program, std::string& error) const
{
    if (m_program.empty())
        return Fail(error, "no filter", EINVAL);
    if (!DropCapabilities(error))
        return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return Fail(error, "no-new-privileges", errno);
    const rlimit noCore{0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0)
        return Fail(error, "core limit", errno);
    // On top of what is mapped already (libraries, fonts): those are not the document's to spend.
    const rlim_t cap = m_mappedAtBuild + kWorkerAddressSpace;
    const rlimit space{cap, cap};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return Fail(error, "address-space limit", errno);
    if (m_report) {
        struct sigaction action{};
        action.sa_sigaction = ReportRefusal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGSYS, &action, nullptr) != 0)
            return Fail(error, "refusal report", errno);
    }
    return Install(program, error, "seccomp");
}

bool SandboxFilter::Enter(int socket, std::string& error, int fonts) const
{
    // getpid is allowed: the last part names this process.
    return Install(ProcessFilter(getpid(), socket, fonts, m_report), error, "process filter");
}

bool SandboxFilter::Confine(int socket, int fonts, std::string& error) const
{
    if (m_program.empty())
        return Fail(error, "no filter", EINVAL);
    std::vector<sock_filter> program = AheadChecks(getpid(), socket, fonts, WorkerName(), m_report);
    program.insert(program.end(), m_program.begin(), m_program.end());
    if (program.size() > BPF_MAXINSNS)
        return Fail(error, "seccomp", E2BIG);
    return Confinement(program, error);
}

namespace {

// A page of its own, so that sealing it seals nothing else.
alignas(4096) const char kWorkerName[4096] = "glyphora-worker";

} // namespace

const char* WorkerName()
{
    return kWorkerName;
}

bool SealWorkerName()
{
#ifdef __x86_64__
    constexpr long kSealCall = 462; // mseal, Linux 6.10
    return syscall(kSealCall, kWorkerName, sizeof kWorkerName, 0) == 0;
#else
    return false;
#endif
}

} // namespace platform::svg
