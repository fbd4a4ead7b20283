/*
 * Deletes whatever a path names, be it a file, a link or a folder with its contents. RemoveTree
 * tries a plain unlink first and opens the path as a folder only when the error suggests one.
 * Empty then works through the folder by descriptor, calling itself for subfolders, and each
 * caller removes the folder once it has been emptied. An entry that cannot be removed does not
 * stop the others from being tried.
 */
#include "common/RemoveTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// The kernel's record for getdents64: glibc's readdir allocates, this does not.
struct LinuxDirent
{
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Deeper than any folder these programs make; a bound keeps the stack small.
constexpr int kMaxDepth = 16;

bool Dots(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the folder open as fd; closes it.
bool Empty(int fd, int depth) noexcept
{
    bool ok = true;
    alignas(LinuxDirent) char buffer[2048];
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = ok && got == 0;
            break;
        }
        bool removedAny = false;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
            at += entry->length;
            if (Dots(entry->name))
                continue;
            if (unlinkat(fd, entry->name, 0) == 0) {
                removedAny = true;
                continue;
            }
            // Linux reports EISDIR when a folder is unlinked, POSIX allows EPERM; any other error
            // is final for this entry.
            if (errno != EISDIR && errno != EPERM) {
                ok = false;
                continue;
            }
            // O_NOFOLLOW keeps the walk inside the tree should the entry have become a link since
            // the unlink.
            const int sub =
                depth < kMaxDepth ? openat(fd, entry->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
            if (sub < 0 || !Empty(sub, depth + 1) || unlinkat(fd, entry->name, AT_REMOVEDIR) != 0)
                ok = false;
            else
                removedAny = true;
        }
        // Entries removed shift the folder's listing: read it again from its start.
        if (removedAny && lseek(fd, 0, SEEK_SET) != 0)
            ok = false;
    }
    // close may overwrite errno, which the caller may still want.
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

} // namespace

bool RemoveTree(const char* path) noexcept
{
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return false;
    }
    if (unlink(path) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const bool emptied = Empty(fd, 0);
    // A folder that vanished meanwhile counts as removed only if emptying it succeeded.
    return rmdir(path) == 0 || (emptied && errno == ENOENT);
}

} // namespace platform
