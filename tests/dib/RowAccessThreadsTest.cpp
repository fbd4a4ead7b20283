// Locking of a CDIB across threads (also run under ThreadSanitizer).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DIBTestSupport.h"

namespace {

// Leaves a mapper that fails to wait enough time to log too early. A slow machine cannot make a
// correct run fail, since the expected order does not depend on this delay.
void GiveOtherThreadsTime() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(DIBLockThreads, MapBitsWaitsForBothReaderShares)
{
    CDIBPtr dib = CDIBTestAccess::Create(4, 3, 24);
    TemporaryPixelFile file = MakeTemporaryPixelFile("threads", 36);
    CDIBTestAccess::ReplaceStorage(*dib, DIB_MappedFile(file.file, file.widePath), nullptr, false);

    std::optional<CDIBReaderLockGuard> first = CDIBTestAccess::EnsureReady(*dib); // maps the file
    // The second share is taken through the form that also keeps a handle, so the mapper has to
    // wait for both kinds of lock.
    std::optional<CDIBLock> second = CDIBTestAccess::EnsureReady(*dib, dib);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 2);

    std::mutex logMutex;
    std::vector<std::string> log;
    auto note = [&](std::string event) {
        const std::lock_guard<std::mutex> lock(logMutex);
        log.push_back(std::move(event));
    };
    std::promise<void> starting;
    std::thread mapper([&] {
        // Tells that the thread runs, not that it is already waiting inside MapBits; the pause
        // after the wait covers the rest.
        starting.set_value();
        const bool mapped = dib->MapBits();
        note(mapped ? "mapped" : "failed");
    });
    starting.get_future().wait();
    GiveOtherThreadsTime();
    // Logged before the share is given up. The other way round, the mapper could wake and log
    // first.
    note("first share ends");
    first.reset();
    GiveOtherThreadsTime();
    note("second share ends");
    second.reset();
    // After the join no other thread touches the log, so it is read without the mutex.
    mapper.join();
    EXPECT_EQ(log, (std::vector<std::string>{"first share ends", "second share ends", "mapped"}));
    dib.Release();
    EXPECT_FALSE(std::filesystem::exists(file.path));
}

TEST(DIBLockThreads, HandlesCopiedAndReleasedOnManyThreads)
{
    CDIBPtr dib = CDIBTestAccess::Create(8, 8, 32);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&dib, t] {
            for (int i = 0; i < 2000; ++i) {
                // All threads copy the same handle at once, so its count must be atomic. The view
                // ends before the copy in each round, and after the joins only the original handle
                // may remain.
                CDIBPtr copy = dib;
                std::optional<DIB_LockedBits> view = copy->LockBits(copy);
                if (view)
                    view->GetRowFunctor()(t)[0] = static_cast<BYTE>(i); // rows of its own: writes are not ordered
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(dib.GetShareCount(), 1);
    EXPECT_EQ(CDIBTestAccess::ReaderCount(*dib), 0);
}

} // namespace
