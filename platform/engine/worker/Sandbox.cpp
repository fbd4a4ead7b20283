#include "worker/Sandbox.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace platform::svg {
namespace {

// Calls that name a file to open, make or change, or that reach other processes and the
// network. Reading an already open descriptor (the socket to the client, the shared pixels) is
// what the worker is for and stays allowed.
constexpr std::initializer_list<const char*> kForbidden = {
    // files
    "open", "openat", "openat2", "creat", "open_by_handle_at", "name_to_handle_at", "uselib", "mknod", "mknodat",
    "mkdir", "mkdirat", "rmdir", "unlink", "unlinkat", "rename", "renameat", "renameat2", "link", "linkat",
    "symlink", "symlinkat", "chmod", "fchmod", "fchmodat", "chown", "fchown", "lchown", "fchownat", "truncate",
    "ftruncate", "utime", "utimes", "utimensat", "futimesat", "setxattr", "lsetxattr", "fsetxattr",
    "removexattr", "lremovexattr", "fremovexattr", "memfd_create", "memfd_secret", "inotify_init",
    "inotify_init1", "fanotify_init", "acct", "swapon", "swapoff", "quotactl",
    // mounts and namespaces
    "mount", "umount2", "pivot_root", "chroot", "open_tree", "move_mount", "fsopen", "fsconfig", "fsmount",
    "fspick", "mount_setattr", "setns", "unshare",
    // network
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4",
    // programs, processes and other processes' memory
    "execve", "execveat", "fork", "vfork", "ptrace", "process_vm_readv", "process_vm_writev", "pidfd_open",
    "pidfd_getfd", "pidfd_send_signal", "kcmp", "tkill",
    // side doors
    "io_uring_setup", "io_uring_enter", "io_uring_register", "bpf", "perf_event_open", "userfaultfd",
    "keyctl", "add_key", "request_key", "init_module", "finit_module", "delete_module", "kexec_load",
    "kexec_file_load", "reboot", "setuid", "setgid", "setreuid", "setregid", "setresuid", "setresgid",
    "setgroups", "personality", "lookup_dcookie", "name_to_handle_at",
};

class Filter
{
public:
    Filter() : m_context(seccomp_init(SCMP_ACT_ALLOW)) {}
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
// process's id, written out by hand because it is made anew in every worker.
std::vector<sock_filter> SignalFilter(pid_t self)
{
    const auto allow = static_cast<std::uint32_t>(SECCOMP_RET_ALLOW);
    const auto deny = static_cast<std::uint32_t>(SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA));
    const auto kill = static_cast<std::uint32_t>(SECCOMP_RET_KILL_PROCESS);
    const auto pid = static_cast<std::uint32_t>(self);
    using F = sock_filter;
    return {
        F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        F BPF_STMT(BPF_RET | BPF_K, kill),
        F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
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
}

bool Install(const std::vector<sock_filter>& program, std::string& error, const char* what)
{
    sock_fprog filter{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
    // Every thread, including any a library started already.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0)
        return Fail(error, what, errno);
    return true;
}

} // namespace

namespace {

std::uint64_t MappedNow()
{
    // The first field of statm: the address space in pages. Read before the filter exists.
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    unsigned long long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

bool SandboxFilter::Build(std::string& error)
{
    m_mappedAtBuild = MappedNow();
    Filter filter;
    if (filter.Get() == nullptr)
        return Fail(error, "seccomp", ENOMEM);
    const std::uint32_t deny = SCMP_ACT_ERRNO(EACCES);
    int rc = 0;
    for (const char* name : kForbidden) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number == __NR_SCMP_ERROR)
            continue; // not a call on this architecture
        if ((rc = seccomp_rule_add(filter.Get(), deny, number, 0)) != 0)
            return Fail(error, name, rc);
    }
    // Threads only: a clone without CLONE_THREAD would be a new process. clone3 passes its flags
    // in memory the filter cannot read, so it is reported missing and the C library falls back
    // to clone.
    if ((rc = seccomp_rule_add(filter.Get(), deny, SCMP_SYS(clone), 1,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0))) != 0)
        return Fail(error, "clone", rc);
    if ((rc = seccomp_rule_add(filter.Get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0)) != 0)
        return Fail(error, "clone3", rc);
    // Loaded by hand later, with no-new-privileges already set.
    if ((rc = seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_NNP, 0)) != 0)
        return Fail(error, "filter attributes", rc);

    // The compiled program, read back through an anonymous file.
    const int fd = static_cast<int>(syscall(SYS_memfd_create, "glyphora-filter", MFD_CLOEXEC));
    if (fd < 0)
        return Fail(error, "filter export", errno);
    rc = seccomp_export_bpf(filter.Get(), fd);
    const off_t size = lseek(fd, 0, SEEK_END);
    if (rc != 0 || size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0) {
        close(fd);
        return Fail(error, "filter export", rc != 0 ? rc : EINVAL);
    }
    m_program.resize(static_cast<std::size_t>(size) / sizeof(sock_filter));
    const ssize_t read = pread(fd, m_program.data(), static_cast<std::size_t>(size), 0);
    close(fd);
    if (read != size)
        return Fail(error, "filter export", EIO);
    return true;
}

bool SandboxFilter::Enter(std::string& error) const
{
    if (m_program.empty())
        return Fail(error, "no filter", EINVAL);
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
    return Install(m_program, error, "seccomp") && Install(SignalFilter(getpid()), error, "signal filter");
}

bool EnterSandbox(std::string& error)
{
    SandboxFilter filter;
    return filter.Build(error) && filter.Enter(error);
}

} // namespace platform::svg
