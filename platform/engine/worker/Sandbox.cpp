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

#include <algorithm>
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

// Stands for the worker's process id in a filter built ahead (the same program for every worker),
// replaced by it as each worker enters the filter: above any process id the kernel hands out, and
// like no other constant of the program (the sealed name's address is a page's).
constexpr std::uint32_t kProcessPlaceholder = 0x7EADBEEF;

bool ComparesWithThePlaceholder(const sock_filter& instruction)
{
    return instruction.code == (BPF_JMP | BPF_JEQ | BPF_K) && instruction.k == kProcessPlaceholder;
}

const Rule kAllowed[] = {
    // Its channel to the host, with only the flags the channel uses (the socket itself is checked
    // by the per-process filter), and waiting for it.
    {"recvmsg", 2, SCMP_CMP_EQ, MSG_DONTWAIT | MSG_CMSG_CLOEXEC},
    {"sendmsg", 2, SCMP_CMP_EQ, MSG_NOSIGNAL | MSG_DONTWAIT},
    {"poll"},
    {"ppoll"},
    // Giving its processor to whatever waits for it while it looks for its next frame.
    {"sched_yield"},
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

namespace {

// libseccomp's SCMP_An macros leave the last field to the compiler, which some warn about.
scmp_arg_cmp ArgumentIs(unsigned int argument, scmp_datum_t value)
{
    return scmp_arg_cmp{argument, SCMP_CMP_EQ, value, 0};
}

} // namespace

bool SandboxFilter::Build(std::string& error, std::uint64_t reserved, const Ahead* ahead)
{
    m_ahead = ahead != nullptr;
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
        // Built ahead, the calls the last part decides are added below in their final forms.
        if (ahead != nullptr && (std::string_view(rule.name) == "recvmsg" || std::string_view(rule.name) == "sendmsg" ||
                                 std::string_view(rule.name) == "prctl" || std::string_view(rule.name) == "seccomp"))
            continue;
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
    // Signals: passed on to the per-process filter, which lets only signals to the worker itself
    // through; built ahead, only those (its id stands in).
    const scmp_arg_cmp toItself = ArgumentIs(0, kProcessPlaceholder);
    for (const char* name : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        if ((rc = ahead != nullptr ? seccomp_rule_add_array(filter.Get(), SCMP_ACT_ALLOW,
                                                            seccomp_syscall_resolve_name(name), 1, &toItself)
                                   : seccomp_rule_add(filter.Get(), SCMP_ACT_ALLOW, seccomp_syscall_resolve_name(name), 0)) != 0)
            return Fail(error, name, rc);
    if (ahead != nullptr) {
        // Messages on its two sockets only, with the channel's flags; its one name; no seccomp.
        for (const int socket : {ahead->socket, ahead->fonts}) {
            const scmp_arg_cmp receive[] = {ArgumentIs(0, static_cast<scmp_datum_t>(socket)),
                                            ArgumentIs(2, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)};
            const scmp_arg_cmp send[] = {ArgumentIs(0, static_cast<scmp_datum_t>(socket)),
                                         ArgumentIs(2, MSG_NOSIGNAL | MSG_DONTWAIT)};
            if ((rc = seccomp_rule_add_array(filter.Get(), SCMP_ACT_ALLOW, SCMP_SYS(recvmsg), 2, receive)) != 0 ||
                (rc = seccomp_rule_add_array(filter.Get(), SCMP_ACT_ALLOW, SCMP_SYS(sendmsg), 2, send)) != 0)
                return Fail(error, "its sockets", rc);
        }
        const scmp_arg_cmp name[] = {ArgumentIs(0, PR_SET_NAME),
                                     ArgumentIs(1, reinterpret_cast<std::uintptr_t>(ahead->name))};
        if ((rc = seccomp_rule_add_array(filter.Get(), SCMP_ACT_ALLOW, SCMP_SYS(prctl), 2, name)) != 0)
            return Fail(error, "its name", rc);
    }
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
    // The stand-in for the process id is where the signals' checks compare with it.
    if (ahead != nullptr && std::none_of(m_program.begin(), m_program.end(), ComparesWithThePlaceholder))
        return Fail(error, "filter export", EINVAL);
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

bool SandboxFilter::Confine(std::string& error) const
{
    if (!m_ahead)
        return Fail(error, "no filter built ahead", EINVAL);
    std::vector<sock_filter> program = m_program;
    const auto self = static_cast<std::uint32_t>(getpid());
    for (sock_filter& instruction : program)
        if (ComparesWithThePlaceholder(instruction))
            instruction.k = self;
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
