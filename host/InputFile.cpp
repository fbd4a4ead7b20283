/*
 * Loads an input file into memory or gives a one-line reason why not. The path is used once, for
 * the open; type, size and contents are then taken from the descriptor, so the checks and the
 * reads concern the same file. Order matters: the type is settled before blocking mode returns,
 * and the size before memory is taken.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/UniqueFd.h"

namespace glyphora::host {

std::string NotRegularKind(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return {};
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    default:
        return "not a plain file";
    }
}

bool ReadRegularFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                     std::uint64_t maxBytes)
{
    // Non-blocking for the open alone: a FIFO with no writer would wait in open(2) for one.
    const platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info{};
    if (fstat(fd.Get(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file: " + NotRegularKind(info.st_mode);
        return false;
    }
    const int flags = fcntl(fd.Get(), F_GETFL);
    // Only O_NONBLOCK is taken out; the other status flags are put back as they were read.
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > maxBytes) {
        error = "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    // One read may bring less than was asked, so done moves on until the size seen by fstat is
    // reached. Bytes added to the file after that are not read.
    while (done < bytes.size()) {
        const ssize_t n = read(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break; // it shrank while read: what is there
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return true;
}

} // namespace glyphora::host
