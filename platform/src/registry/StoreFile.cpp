#include "registry/StoreFile.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform::registry {

namespace {

constexpr const char* kFolderName = "glyphora";
constexpr const char* kStoreName = "current-user.reg";
constexpr const char* kLockName = "current-user.reg.lock";
constexpr const char* kDamagedName = "current-user.reg.bad";
constexpr std::string_view kTempPrefix = "current-user.reg.tmp-";


LONG StatusFromErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

UniqueFd OpenFolder(const std::string& folder)
{
    // The folder itself must be a real folder: a link could lead the store anywhere.
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Creates each missing folder of the path (private to the user); the last one, ours, is then
// opened and closed to others if it was not.
int MakeFolders(const std::string& path, UniqueFd& folder)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        if (path[i - 1] == '/')
            continue;
        if (::mkdir(path.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    folder = OpenFolder(path);
    if (!folder.Valid())
        return errno;
    struct stat info{};
    if (::fstat(folder.Get(), &info) != 0)
        return errno;
    if (info.st_uid != ::geteuid())
        return EACCES;
    // Takes rights away from group and others only; the owner's own bits stay as they are.
    if ((info.st_mode & 077) != 0 && ::fchmod(folder.Get(), info.st_mode & 07700) != 0)
        return errno;
    return 0;
}

enum class FileState
{
    Missing,
    Read,
    Unreadable, // a link, not a plain file, too large, or refused
};

// The store's bytes. Links are not followed, and a special file is not waited on.
FileState ReadStoreBytes(int folder, std::string& bytes)
{
    UniqueFd file(::openat(folder, kStoreName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.Valid())
        return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
    struct stat info{};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > kMaxStoreBytes)
        return FileState::Unreadable;
    bytes.clear();
    char buffer[16384];
    while (true) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return FileState::Unreadable;
        }
        if (got == 0)
            return FileState::Read;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // It may have grown since fstat.
        if (bytes.size() > kMaxStoreBytes)
            return FileState::Unreadable;
    }
}

ParsedStore ParseFolder(int folder, bool& present)
{
    std::string bytes;
    const FileState state = ReadStoreBytes(folder, bytes);
    present = state != FileState::Missing;
    if (state == FileState::Read)
        return ParseStore(bytes);
    ParsedStore empty;
    empty.clean = state == FileState::Missing;
    return empty;
}

// Writers killed part-way leave their temporary files; under the lock none is in use.
void RemoveStaleTemporaries(int folder)
{
    UniqueFd copy(::dup(folder));
    if (!copy.Valid())
        return;
    std::vector<std::string> stale;
    {
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(copy.Get()), ::closedir);
        if (listing == nullptr)
            return;
        copy.Release(); // the listing's now
        while (const dirent* entry = ::readdir(listing.get())) {
            if (std::string_view(entry->d_name).substr(0, kTempPrefix.size()) == kTempPrefix)
                stale.emplace_back(entry->d_name);
        }
    }
    for (const std::string& name : stale)
        ::unlinkat(folder, name.c_str(), 0);
}

int WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

// Writes the text to a new file beside the store, then renames it over the store: readers and a
// crash see the old file or the new one, whole.
int ReplaceStore(int folder, const std::string& text)
{
    std::string tempName;
    UniqueFd temp;
    for (unsigned attempt = 0; !temp.Valid(); ++attempt) {
        tempName = std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        temp = UniqueFd(::openat(folder, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!temp.Valid() && (errno != EEXIST || attempt >= 100))
            return errno;
    }
    int error = ::fchmod(temp.Get(), 0600) == 0 ? 0 : errno;
    if (error == 0)
        error = WriteAll(temp.Get(), text);
    if (error == 0 && ::fsync(temp.Get()) != 0)
        error = errno;
    if (!temp.Close() && error == 0)
        error = errno;
    if (error == 0 && ::renameat(folder, tempName.c_str(), folder, kStoreName) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(folder, tempName.c_str(), 0);
        return error;
    }
    // Makes the rename itself durable.
    ::fsync(folder);
    return 0;
}

} // namespace

bool LocateStore(StoreLocation& location)
{
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home != nullptr && home[0] == '/') {
            base = home;
        } else {
            passwd entry{};
            passwd* found = nullptr;
            std::vector<char> buffer(16384);
            if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
                found->pw_dir == nullptr || found->pw_dir[0] != '/')
                return false;
            base = found->pw_dir;
        }
        base += "/.config";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    location.folder = base + "/" + kFolderName;
    return true;
}

ParsedStore ReadStore(const StoreLocation& location)
{
    const UniqueFd folder = OpenFolder(location.folder);
    if (!folder.Valid()) {
        ParsedStore empty;
        empty.clean = errno == ENOENT;
        return empty;
    }
    bool present = false;
    return ParseFolder(folder.Get(), present);
}

LONG UpdateStore(const StoreLocation& location, const std::function<bool(Hive&)>& change)
{
    UniqueFd folder;
    if (const int error = MakeFolders(location.folder, folder); error != 0)
        return StatusFromErrno(error);

    // One writer at a time, across processes: each one reads, changes and replaces the whole
    // store, so none loses another's values. The lock goes with the descriptor, also when the
    // writer is killed.
    UniqueFd lock(::openat(folder.Get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!lock.Valid())
        return StatusFromErrno(errno);
    struct stat info{};
    if (::fstat(lock.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return ERROR_ACCESS_DENIED;
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return StatusFromErrno(errno);
    }

    RemoveStaleTemporaries(folder.Get());
    bool present = false;
    ParsedStore store = ParseFolder(folder.Get(), present);
    if (!change(store.hive))
        return ERROR_SUCCESS;
    const std::string text = FormatStore(store.hive);
    if (text.size() > kMaxStoreBytes)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (present && !store.clean) {
        // What could not be parsed is not carried over: keep the old file beside the new one.
        // A hard link copies nothing and, for a symbolic link, links the link, not its target.
        ::unlinkat(folder.Get(), kDamagedName, 0);
        ::linkat(folder.Get(), kStoreName, folder.Get(), kDamagedName, 0);
    }
    if (const int error = ReplaceStore(folder.Get(), text); error != 0)
        return StatusFromErrno(error);
    return ERROR_SUCCESS;
}

} // namespace platform::registry
