#include "worker/Sandbox.h"

#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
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

} // namespace

bool EnterSandbox(std::string& error)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return Fail(error, "no-new-privileges", errno);
    const rlimit noCore{0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0)
        return Fail(error, "core limit", errno);
    const rlimit space{kWorkerAddressSpace, kWorkerAddressSpace};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return Fail(error, "address-space limit", errno);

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
    // Signals only to this process itself (abort raises one).
    const auto self = static_cast<scmp_datum_t>(getpid());
    for (const int call : {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)}) {
        if ((rc = seccomp_rule_add(filter.Get(), deny, call, 1, SCMP_A0(SCMP_CMP_NE, self))) != 0)
            return Fail(error, "signals", rc);
    }
    // Every thread, including any a library started already.
    if ((rc = seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_TSYNC, 1)) != 0)
        return Fail(error, "thread sync", rc);
    if ((rc = seccomp_load(filter.Get())) != 0)
        return Fail(error, "seccomp load", rc);
    return true;
}

} // namespace platform::svg
