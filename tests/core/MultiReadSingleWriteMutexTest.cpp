#include "core/MultiReadSingleWriteMutex.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ThreadSafety.h"

namespace {

using QuelbrinCore::CMultiReadSingleWriteMutex_RP;
using ReaderGuard = QuelbrinCore::CReaderLockGuard<CMultiReadSingleWriteMutex_RP>;
using WriterGuard = QuelbrinCore::CWriterLockGuard<CMultiReadSingleWriteMutex_RP>;

// Long enough for a thread that is not blocked to get through; only ever makes a test weaker,
// never makes a correct lock fail.
void GiveOtherThreadsTime() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Events in the order they happened, from any thread.
class EventLog
{
public:
    void Add(std::string event)
    {
        const platform::MutexLock lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::vector<std::string> Events()
    {
        const platform::MutexLock lock(m_mutex);
        return m_events;
    }

private:
    platform::Mutex m_mutex;
    std::vector<std::string> m_events GUARDED_BY(m_mutex);
};

TEST(ReaderLockGuard, SharesAreCountedAndMovedNotDuplicated)
{
    CMultiReadSingleWriteMutex_RP mutex;
    {
        ReaderGuard first(mutex);
        ReaderGuard second(mutex); // a second reader enters while the first holds its share
        EXPECT_EQ(mutex.GetReaderCount(), 2);
        {
            ReaderGuard moved(std::move(first));
            EXPECT_FALSE(first.OwnsLock());
            EXPECT_TRUE(moved.OwnsLock());
            EXPECT_EQ(mutex.GetReaderCount(), 2);
        }
        EXPECT_EQ(mutex.GetReaderCount(), 1); // the moved-to guard released the one share
        {
            ReaderGuard emptied(std::move(second));
        }
        EXPECT_EQ(mutex.GetReaderCount(), 0);
    } // destroying the two moved-from guards releases nothing more
    EXPECT_EQ(mutex.GetReaderCount(), 0);
    // The semaphore went back exactly once: a writer gets in, and readers after it.
    {
        WriterGuard writer(mutex);
    }
    ReaderGuard again(mutex);
    EXPECT_EQ(mutex.GetReaderCount(), 1);
}

TEST(ReaderLockGuard, MoveAssignmentReleasesTheShareItReplaces)
{
    CMultiReadSingleWriteMutex_RP a;
    CMultiReadSingleWriteMutex_RP b;
    ReaderGuard onA(a);
    ReaderGuard onB(b);
    onA = std::move(onB);
    EXPECT_EQ(a.GetReaderCount(), 0);
    EXPECT_EQ(b.GetReaderCount(), 1);
    onA.Release();
    EXPECT_EQ(b.GetReaderCount(), 0);
}

TEST(WriterLockGuard, MovedFromGuardReleasesNothing)
{
    CMultiReadSingleWriteMutex_RP mutex;
    std::optional<WriterGuard> holder;
    {
        WriterGuard writer(mutex);
        holder.emplace(std::move(writer));
    } // had the moved-from guard released, the semaphore count would now be 2
    holder.reset();
    // One writer at a time still: a second writer waits for the first.
    WriterGuard first(mutex);
    std::atomic<bool> secondIn{false};
    std::thread second([&] {
        WriterGuard w(mutex);
        secondIn = true;
    });
    GiveOtherThreadsTime();
    EXPECT_FALSE(secondIn.load());
    first.Release();
    second.join();
    EXPECT_TRUE(secondIn.load());
}

TEST(MultiReadSingleWriteMutex, WriterWaitsUntilBothReadersHaveLeft)
{
    CMultiReadSingleWriteMutex_RP mutex;
    EventLog log;
    std::optional<ReaderGuard> reader1(std::in_place, mutex);
    std::optional<ReaderGuard> reader2(std::in_place, mutex);
    std::promise<void> writerStarting;
    std::thread writer([&] {
        writerStarting.set_value();
        mutex.LockWrite();
        log.Add("writer in");
        mutex.UnlockWrite();
    });
    writerStarting.get_future().wait();
    GiveOtherThreadsTime();
    log.Add("reader 1 leaves");
    reader1.reset();
    GiveOtherThreadsTime();
    log.Add("reader 2 leaves");
    reader2.reset();
    writer.join();
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"reader 1 leaves", "reader 2 leaves", "writer in"}));
}

TEST(MultiReadSingleWriteMutex, ReaderEntersWhileWriterWaits)
{
    // Readers take precedence: with a share held, a new reader must not queue behind a waiting
    // writer (with writer preference this test would never finish).
    CMultiReadSingleWriteMutex_RP mutex;
    EventLog log;
    std::optional<ReaderGuard> first(std::in_place, mutex);
    std::promise<void> writerStarting;
    std::thread writer([&] {
        writerStarting.set_value();
        WriterGuard w(mutex);
        log.Add("writer in");
    });
    writerStarting.get_future().wait();
    GiveOtherThreadsTime();
    std::thread lateReader([&] {
        ReaderGuard r(mutex);
        log.Add("late reader in");
    });
    lateReader.join();
    log.Add("first reader leaves");
    first.reset();
    writer.join();
    EXPECT_EQ(log.Events(),
              (std::vector<std::string>{"late reader in", "first reader leaves", "writer in"}));
}

TEST(MultiReadSingleWriteMutex, WriterIsAloneUnderContention)
{
    CMultiReadSingleWriteMutex_RP mutex;
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<bool> violated{false};
    int protectedValue = 0; // written only under the writer side, read under reader shares
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 4 == 0) {
                    WriterGuard w(mutex);
                    if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
                        violated = true;
                    ++protectedValue;
                    writersInside.fetch_sub(1);
                } else {
                    ReaderGuard r(mutex);
                    readersInside.fetch_add(1);
                    if (writersInside.load() != 0)
                        violated = true;
                    [[maybe_unused]] volatile int seen = protectedValue;
                    readersInside.fetch_sub(1);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(violated.load());
    EXPECT_EQ(protectedValue, 6 * 2000 / 4);
    EXPECT_EQ(mutex.GetReaderCount(), 0);
}

} // namespace
