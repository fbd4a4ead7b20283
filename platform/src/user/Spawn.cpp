#include "user/Spawn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>

#include "common/RemoveTree.h"
#include "platform/UniqueFd.h"

extern char** environ;

namespace platform {
namespace {

bool Executable(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The vector execve wants; the strings stay owned by the caller's vectors.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Reads the errno a failed exec wrote to the pipe; 0 when the pipe closed empty (exec worked).
int ReadStartError(UniqueFd fd)
{
    int error = 0;
    ssize_t n;
    do {
        n = read(fd.Get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

} // namespace

std::string FindProgram(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return Executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t colon = folders.find(':', start);
        if (colon == std::string::npos)
            colon = folders.size();
        const std::string folder = folders.substr(start, colon - start);
        if (!folder.empty() && folder[0] == '/') { // a relative PATH entry would depend on the cwd
            const std::string candidate = folder + "/" + name;
            if (Executable(candidate))
                return candidate;
        }
        start = colon + 1;
    }
    return {};
}

int SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& removeWhenDone, unsigned removeDelaySeconds)
{
    std::vector<char*> argv = ArgumentVector(program, arguments);
    const char* const scratch = removeWhenDone.empty() ? nullptr : removeWhenDone.c_str();
    Pipe report = Pipe::Open();
    if (!report.Valid())
        return errno;
    // Everything the children need is prepared above: after fork they only call async-signal-safe
    // functions. The middle child exits at once, so what it starts is adopted by init. With a
    // folder to remove, a keeper of its own waits for the viewer and then removes it.
    const pid_t middle = fork();
    if (middle < 0)
        return errno; // the pipe's ends close on the way out
    if (middle == 0) {
        report.read.Reset();
        setsid();
        const pid_t keeper = scratch ? fork() : 0;
        if (keeper < 0) {
            const int error = errno;
            (void)!write(report.write.Get(), &error, sizeof error);
        }
        if (keeper != 0)
            _exit(0);
        // Whether the program started, for the keeper: when it did not, the caller, told so,
        // removes the folder itself, and two removals of one tree at once could each find the
        // other's half done and leave it there for a while after the failure is reported.
        int started[2] = {-1, -1};
        if (scratch != nullptr && pipe2(started, O_CLOEXEC) != 0)
            started[0] = started[1] = -1;
        const pid_t viewer = fork();
        if (viewer == 0) {
            execve(argv[0], argv.data(), environ);
            const int error = errno;
            (void)!write(report.write.Get(), &error, sizeof error);
            if (started[1] >= 0)
                (void)!write(started[1], &error, sizeof error);
            _exit(127);
        }
        if (viewer < 0) {
            const int error = errno;
            (void)!write(report.write.Get(), &error, sizeof error);
        }
        if (scratch == nullptr)
            _exit(0);
        if (viewer < 0)
            _exit(0); // the caller removes it
        if (started[0] >= 0) {
            close(started[1]);
            int error = 0;
            ssize_t n;
            do {
                n = read(started[0], &error, sizeof error);
            } while (n < 0 && errno == EINTR);
            if (n == static_cast<ssize_t>(sizeof error))
                _exit(0); // the caller removes it
        }
        // The caller reads the start's outcome until the pipe closes: not while the viewer runs.
        // Nor does the keeper hold the caller's terminal, pipes or other descriptors meanwhile.
        report.write.Reset();
        if (const int null = open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
            for (int fd = 0; fd <= 2; ++fd)
                dup2(null, fd);
            if (null > 2)
                close(null);
        }
        if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
        int status = 0;
        while (viewer > 0 && waitpid(viewer, &status, 0) < 0 && errno == EINTR) {
        }
        timespec left{static_cast<time_t>(removeDelaySeconds), 0};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        RemoveTree(scratch);
        _exit(0);
    }
    report.write.Reset();
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return ReadStartError(std::move(report.read));
}

int RunAndWait(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv = ArgumentVector(program, arguments);
    Pipe report = Pipe::Open();
    if (!report.Valid())
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        report.read.Reset();
        execve(argv[0], argv.data(), environ);
        const int error = errno;
        (void)!write(report.write.Get(), &error, sizeof error);
        _exit(127);
    }
    report.write.Reset();
    const int startError = ReadStartError(std::move(report.read));
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (startError != 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace platform
