// The store shared by several writers: processes that run at once, a writer killed part-way, a
// write that runs out of room, and threads of one process sharing handles.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "StoreFolder.h"
#include "platform/UniqueFd.h"

namespace {

// Runs `body` in a child process; its result is the child's exit status.
template <typename Body>
pid_t Spawn(Body body)
{
    // The child leaves through _exit, so it does not run the destructors, exit handlers or test
    // teardown it inherited from the parent. Gtest failures recorded in the child would be lost;
    // the exit status is the only thing that comes back.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

// Waits for the child and folds both ways of ending into one number: the exit code, or 128 plus
// the signal, as shells do. A failed wait gives -1.
int ExitStatus(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads four bytes as little-endian, starting from the highest: 07 00 00 00 gives 7. A missing
// value, another type or another length gives 0xDEADBEEF, which lies outside the numbers and
// ranges expected here.
DWORD DwordOf(const std::optional<Stored>& value)
{
    if (!value || value->type != REG_DWORD || value->data.size() != 4)
        return 0xDEADBEEF;
    DWORD number = 0;
    for (std::size_t i = 4; i-- > 0;)
        number = (number << 8) | value->data[i];
    return number;
}

class RegistryProcesses : public ::testing::Test
{
protected:
    StoreFolder m_store;
};

// Every value is whole: the file parses, the neighbour is intact, the colour is one the writer
// wrote.
void ExpectWholeStore(const Stored& padding)
{
    const TestKey key(KEY_READ);
    EXPECT_EQ(key.Query(u"Padding"), padding);
    // The writers start from 2, so a smaller number was never stored. The upper bound also rejects
    // the marker for a missing or malformed value.
    const DWORD color = DwordOf(key.Query(u"BackgroundColor"));
    EXPECT_TRUE(color >= 2 && color < 1000000) << color;
}

TEST_F(RegistryProcesses, ReadersAndAKilledWriterSeeTheOldOrTheNewStore)
{
    // A large neighbour value makes each write long, so that reads and the kill land inside one.
    const Stored padding{REG_BINARY, std::vector<BYTE>(50000, 0xA5)};
    {
        const TestKey key(KEY_WRITE);
        ASSERT_EQ(key.Set(u"Padding", padding), ERROR_SUCCESS);
        ASSERT_EQ(key.Set(u"BackgroundColor", Dword(2)), ERROR_SUCCESS);
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        platform::Pipe ready = platform::Pipe::Open();
        ASSERT_TRUE(ready.Valid());
        const pid_t writer = Spawn([&] {
            // The writer needs only the write end. Closing it after the first successful Set is
            // the signal, and no byte is ever sent.
            ready.read.Reset();
            const TestKey key(KEY_WRITE);
            // The loop ends only on a failed Set, so the kill is the expected way out.
            for (DWORD n = 3;; ++n) {
                if (key.Set(u"BackgroundColor", Dword(n)) != ERROR_SUCCESS)
                    return 1;
                if (n == 3)
                    ready.write.Reset();
            }
        });
        // The parent's own copy must go, or the read below would never see end of file. If the
        // writer dies early, its copy closes as well and the read still returns.
        ready.write.Reset();
        char byte = 0;
        (void)::read(ready.read.Get(), &byte, 1); // returns once the first write is done
        ready.read.Reset();
        // These reads run while the writer keeps replacing the store. The loop stops at the first
        // failure to avoid repeating it 50 times.
        for (int read = 0; read < 50 && !HasFailure(); ++read)
            ExpectWholeStore(padding);
        ::usleep(static_cast<useconds_t>(500 + round * 1500));
        ::kill(writer, SIGKILL);
        // Proves the writer was still running when the signal came; an exit status of 1 would mean
        // that one of its writes had failed.
        EXPECT_EQ(ExitStatus(writer), 128 + SIGKILL);
        ExpectWholeStore(padding);
        EXPECT_FALSE(std::filesystem::exists(m_store.DamagedPath()));
    }
    // The dead writer's lock is gone and its temporary file is cleared by the next write.
    EXPECT_EQ(TestKey(KEY_WRITE).Set(u"BackgroundColor", Dword(7)), ERROR_SUCCESS);
    EXPECT_EQ(DwordOf(TestKey(KEY_READ).Query(u"BackgroundColor")), 7u);
    // Checked only after a further write, because the killed writer may have left a temporary file
    // behind.
    EXPECT_TRUE(m_store.StrayFiles().empty());
}

TEST_F(RegistryProcesses, ConcurrentWritersKeepEachOthersValues)
{
    constexpr int kWriters = 3;
    constexpr DWORD kRounds = 40;
    // The pipe is a starting gate: the children block reading it until its last write end is
    // closed.
    platform::Pipe start = platform::Pipe::Open();
    ASSERT_TRUE(start.Valid());
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(Spawn([&, w] {
            // Each child inherits a write end and must close its own copy, or the gate would stay
            // shut for all of them.
            start.write.Reset();
            char byte = 0;
            (void)::read(start.read.Get(), &byte, 1);
            // One value name per writer: Writer0, Writer1 and Writer2.
            const std::u16string own = u"Writer" + std::u16string(1, static_cast<char16_t>(u'0' + w));
            const TestKey key(KEY_WRITE);
            for (DWORD n = 1; n <= kRounds; ++n) {
                // Each round changes a value of its own and one that all writers share. A writer
                // that saved the store from an outdated copy would undo a neighbour's latest
                // number.
                if (key.Set(own.c_str(), Dword(n)) != ERROR_SUCCESS ||
                    key.Set(u"BackgroundColor", Dword(0x100u + static_cast<DWORD>(w))) != ERROR_SUCCESS)
                    return 1;
            }
            return 0;
        }));
    }
    start.read.Reset();
    start.write.Reset(); // all start together
    for (const pid_t writer : writers)
        EXPECT_EQ(ExitStatus(writer), 0);

    const TestKey key(KEY_READ);
    for (int w = 0; w < kWriters; ++w) {
        const std::u16string own = u"Writer" + std::u16string(1, static_cast<char16_t>(u'0' + w));
        // Nobody else sets this value, so it must hold the last round, 40; less would be a lost
        // update.
        EXPECT_EQ(DwordOf(key.Query(own.c_str())), kRounds) << "writer " << w;
    }
    const DWORD color = DwordOf(key.Query(u"BackgroundColor"));
    // The last writer to finish is not fixed, so 0x100, 0x101 and 0x102 are all accepted.
    EXPECT_TRUE(color >= 0x100 && color < 0x100 + kWriters) << color;
    EXPECT_TRUE(m_store.StrayFiles().empty());
}

TEST_F(RegistryProcesses, WriteWithoutRoomKeepsTheStoredValue)
{
    ASSERT_EQ(TestKey(KEY_WRITE).Set(u"BackgroundColor", Dword(1)), ERROR_SUCCESS);
    const std::string before = m_store.ReadStore();
    // The file-size limit stands in for a full disk: the write fails part-way.
    const pid_t writer = Spawn([] {
        ::signal(SIGXFSZ, SIG_IGN);
        // No file may grow past 40 bytes. With SIGXFSZ ignored, the write returns an error instead
        // of killing the process. The limit is set in the child, so the parent is not bound by it.
        const rlimit limit{40, 40};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return TestKey(KEY_WRITE).Set(u"BackgroundColor", Dword(2)) == ERROR_DISK_FULL ? 0 : 1;
    });
    EXPECT_EQ(ExitStatus(writer), 0);
    // Compares the raw text, so even a rewrite with equal values but other bytes would be noticed.
    EXPECT_EQ(m_store.ReadStore(), before);
    EXPECT_EQ(DwordOf(TestKey(KEY_READ).Query(u"BackgroundColor")), 1u);
    EXPECT_TRUE(m_store.StrayFiles().empty());
}

class RegistryThreads : public ::testing::Test
{
protected:
    StoreFolder m_store;
};

TEST_F(RegistryThreads, ShareOneStore)
{
    constexpr int kThreads = 4;
    constexpr DWORD kRounds = 25;
    // Threads count failures here and the main thread checks the total after joining them.
    std::atomic<int> failures{0};
    // One handle used by all threads at once, beside the short-lived ones they open for
    // themselves.
    const TestKey shared(KEY_ALL_ACCESS);
    ASSERT_EQ(shared.Status(), ERROR_SUCCESS);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::u16string own = u"Thread" + std::u16string(1, static_cast<char16_t>(u'0' + t));
            for (DWORD n = 1; n <= kRounds; ++n) {
                // A new key each round mixes opening and closing with the other threads' reads and
                // writes.
                const TestKey key(KEY_ALL_ACCESS);
                // The thread's own value must read back exactly. The shared one may already hold
                // another thread's number, so only its presence is checked.
                if (key.Set(own.c_str(), Dword(n)) != ERROR_SUCCESS || DwordOf(key.Query(own.c_str())) != n ||
                    shared.Set(u"Shared", Dword(n)) != ERROR_SUCCESS || !shared.Query(u"Shared"))
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        const std::u16string own = u"Thread" + std::u16string(1, static_cast<char16_t>(u'0' + t));
        // Read through the shared handle, although the values were written through others: each
        // must show round 25.
        EXPECT_EQ(DwordOf(shared.Query(own.c_str())), kRounds);
    }
}

} // namespace
