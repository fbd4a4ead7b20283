#include "worker/Namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/UniqueFd.h"

namespace platform::svg {
namespace {

constexpr int kIsolated = CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWNS;

// Maps the user's own ids onto themselves in the new namespace, so that the processes keep being
// the user to the system; without it they would be the overflow user.
void MapIdentity(uid_t uid, gid_t gid)
{
    const auto write = [](const char* path, const std::string& text) {
        const UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
        if (!fd.Valid())
            return;
        [[maybe_unused]] const ssize_t written = ::write(fd.Get(), text.data(), text.size());
    };
    write("/proc/self/setgroups", "deny");
    write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

} // namespace

bool EnterNamespaces(std::string& error)
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | kIsolated) == 0) {
        MapIdentity(uid, gid);
        return true;
    }
    const int withUser = errno;
    // A host with the right to make them (run as root) needs no user namespace of its own.
    if (::unshare(kIsolated) == 0)
        return true;
    error = std::string("new namespaces refused: ") + std::strerror(withUser);
    return false;
}

bool HideFileSystem(std::string& error)
{
    // Nothing mounted here reaches the host's mounts, and the root becomes an empty tmpfs.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("glyphora", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0500") != 0 ||
        ::chdir("/tmp") != 0 || ::chroot(".") != 0 || ::chdir("/") != 0) {
        error = std::string("cannot hide the file system: ") + std::strerror(errno);
        return false;
    }
    ::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    return true;
}

} // namespace platform::svg
