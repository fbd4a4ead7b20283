#include "worker/Sandbox.h"

#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "platform/UniqueFd.h"

namespace platform::svg {
namespace {

// What a worker may do once it has its document, and nothing else: every call not in this table
// fails with EPERM. Found by tracing workers over the conformance suite and the corpus: a worker
// talks over the one socket it was given, maps the target memory it is handed and memory of its
// own, and ends. Calls with dangerous forms are allowed only in their harmless ones.
struct Rule
{
    const char* name;
    int argument = -1;             // -1: any arguments
    scmp_compare compare = SCMP_CMP_EQ;
    scmp_datum_t value = 0;
    scmp_datum_t mask = 0;         // for SCMP_CMP_MASKED_EQ
};

const Rule kAllowed[] = {
    // Its channel to the host: messages, with descriptors riding along, and waiting for them.
    {"recvmsg"},
    {"sendmsg"},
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
    // Locks and time, which the libraries may use.
    {"futex"},
    {"clock_gettime"},
    {"clock_nanosleep"},
    {"nanosleep"},
    {"gettimeofday"},
    {"getrandom"},
    // Its name in process lists, and nothing else of prctl.
    {"prctl", 0, SCMP_CMP_EQ, PR_SET_NAME},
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

// What the parent of the workers needs besides the workers' own allow-list, to make them: it
// confines itself with both, once, and each worker it forks closes these again with a short
// filter of its own, so a worker is held to the allow-list alone.
const int kParentOnly[] = {
    SYS_clone,           // fork
    SYS_set_robust_list, // the child's half of fork
    SYS_socketpair,      // a spare's channel
    SYS_pidfd_open,      // the spare's process descriptor, for the client
    SYS_close_range,     // a spare closing what is not its own
    SYS_wait4,           // a parent that waits for its child
    SYS_seccomp,         // a spare's own filter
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

// Signals only to this process itself (abort raises one): a filter of its own, as it names this
// process's id, written out by hand because it is made anew in every worker. Stacked on the
// allow-list, which lets these calls through for this filter to decide. parentOnly: also refuses
// what its parent's filter allows besides the allow-list.
std::vector<sock_filter> SignalFilter(pid_t self, bool parentOnly = false)
{
    const auto allow = static_cast<std::uint32_t>(SECCOMP_RET_ALLOW);
    const auto deny = static_cast<std::uint32_t>(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    const auto kill = static_cast<std::uint32_t>(SECCOMP_RET_KILL_PROCESS);
    const auto pid = static_cast<std::uint32_t>(self);
    using F = sock_filter;
    std::vector<sock_filter> program = {
        F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        F BPF_STMT(BPF_RET | BPF_K, kill),
        F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    if (parentOnly)
        for (const int call : kParentOnly) {
            program.push_back(F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
            program.push_back(F BPF_STMT(BPF_RET | BPF_K, deny));
        }
    const std::vector<sock_filter> signals = {
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kill, 4, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 3, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigqueueinfo, 2, 0),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_tgsigqueueinfo, 1, 0),
        F BPF_STMT(BPF_RET | BPF_K, allow),
        // The target process: the low word of the first argument (a pid_t is 32 bits wide).
        F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 0, 1),
        F BPF_STMT(BPF_RET | BPF_K, allow),
        F BPF_STMT(BPF_RET | BPF_K, deny),
    };
    program.insert(program.end(), signals.begin(), signals.end());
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

// No capability of any kind, now or after any later exec (which the filter refuses anyway): the
// worker may have been started by a root host, or own a user namespace of its own.
bool DropCapabilities(std::string& error)
{
    for (unsigned long cap = 0; cap <= CAP_LAST_CAP; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL && errno != EPERM)
            return Fail(error, "capability bounding set", errno);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0)
        return Fail(error, "capabilities", errno);
    return true;
}

} // namespace

namespace {

// The allow-list compiled, with the parent's own calls too when asked.
bool Compile(std::vector<sock_filter>& program, bool forParent, std::string& error)
{
    Filter filter(SCMP_ACT_ERRNO(EPERM));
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
    // Passed on to the per-process signal filter, which lets only signals to the worker itself
    // through.
    for (const char* name : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        if ((rc = seccomp_rule_add(filter.Get(), SCMP_ACT_ALLOW, seccomp_syscall_resolve_name(name), 0)) != 0)
            return Fail(error, name, rc);
    if (forParent)
        for (const int call : kParentOnly)
            if ((rc = seccomp_rule_add(filter.Get(), SCMP_ACT_ALLOW, call, 0)) != 0)
                return Fail(error, "parent's calls", rc);
    // Loaded by hand later, with no-new-privileges already set.
    if ((rc = seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_NNP, 0)) != 0)
        return Fail(error, "filter attributes", rc);

    // The compiled program, read back through an anonymous file.
    const UniqueFd fd(static_cast<int>(syscall(SYS_memfd_create, "glyphora-filter", MFD_CLOEXEC)));
    if (!fd.Valid())
        return Fail(error, "filter export", errno);
    rc = seccomp_export_bpf(filter.Get(), fd.Get());
    const off_t size = lseek(fd.Get(), 0, SEEK_END);
    if (rc != 0 || size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0)
        return Fail(error, "filter export", rc != 0 ? rc : EINVAL);
    program.resize(static_cast<std::size_t>(size) / sizeof(sock_filter));
    const ssize_t read = pread(fd.Get(), program.data(), static_cast<std::size_t>(size), 0);
    if (read != size)
        return Fail(error, "filter export", EIO);
    return true;
}

// What a process keeps for good, before any filter: no capability, no new privileges, no core.
bool DropPrivileges(std::string& error)
{
    if (!DropCapabilities(error))
        return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return Fail(error, "no-new-privileges", errno);
    const rlimit noCore{0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0)
        return Fail(error, "core limit", errno);
    return true;
}

} // namespace

bool SandboxFilter::Build(std::string& error, std::uint64_t reserved)
{
    m_mappedAtBuild = MappedNow() + reserved;
    return Compile(m_program, false, error) && Compile(m_parentProgram, true, error);
}

bool SandboxFilter::EnterParent(std::string& error)
{
    if (m_parentProgram.empty())
        return Fail(error, "no filter", EINVAL);
    if (!DropPrivileges(error) || !Install(m_parentProgram, error, "seccomp"))
        return false;
    m_parentEntered = true;
    return true;
}

bool SandboxFilter::EnterWorker(std::string& error) const
{
    if (!m_parentEntered)
        return Enter(error);
    const rlim_t cap = m_mappedAtBuild + kWorkerAddressSpace;
    const rlimit space{cap, cap};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return Fail(error, "address-space limit", errno);
    return Install(SignalFilter(getpid(), true), error, "worker filter");
}

bool SandboxFilter::Enter(std::string& error) const
{
    if (m_program.empty())
        return Fail(error, "no filter", EINVAL);
    if (!DropPrivileges(error))
        return false;
    // On top of what is mapped already (libraries, fonts): those are not the document's to spend.
    const rlim_t cap = m_mappedAtBuild + kWorkerAddressSpace;
    const rlimit space{cap, cap};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return Fail(error, "address-space limit", errno);
    // The signal filter first: once the allow-list is in, getpid is the only way left to ask.
    return Install(SignalFilter(getpid()), error, "signal filter") && Install(m_program, error, "seccomp");
}

bool EnterSandbox(std::string& error)
{
    SandboxFilter filter;
    return filter.Build(error) && filter.Enter(error);
}

} // namespace platform::svg
