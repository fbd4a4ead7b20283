// A reader/writer lock in which readers take precedence: the readers as a group hold one writer
// semaphore, taken by the first reader in and given back by the last one out, so once a reader
// is in, further readers enter at once and a writer waits until no reader is left.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <utility>

#include "platform/ThreadSafety.h"

namespace QuelbrinCore {

// The analysis sees the reader side as a shared hold and the writer side as an exclusive one.
class CAPABILITY("mutex") CMultiReadSingleWriteMutex_RP
{
public:
    CMultiReadSingleWriteMutex_RP() = default;
    CMultiReadSingleWriteMutex_RP(const CMultiReadSingleWriteMutex_RP&) = delete;
    CMultiReadSingleWriteMutex_RP& operator=(const CMultiReadSingleWriteMutex_RP&) = delete;

    // A thread must not ask for the writer side while it holds a reader share of the same lock.
    void LockRead() ACQUIRE_SHARED();
    void UnlockRead() RELEASE_SHARED();
    void LockWrite() ACQUIRE();
    void UnlockWrite() RELEASE();

    // Reader shares held at this moment; for diagnostics.
    std::int32_t GetReaderCount() const noexcept { return m_readerCount.load(); }

private:
    void TakeSemaphore() EXCLUDES(m_semaphoreMutex);
    void GiveSemaphore() EXCLUDES(m_semaphoreMutex);

    // The first reader waits here for a writer while holding it, so later readers queue behind.
    platform::Mutex m_readerCountMutex ACQUIRED_BEFORE(m_semaphoreMutex);
    // The writer semaphore: count 1 is free, 0 is held by the readers as a group or by one writer.
    platform::Mutex m_semaphoreMutex;
    std::condition_variable m_semaphoreCondition;
    std::int32_t m_semaphoreCount GUARDED_BY(m_semaphoreMutex) = 1;
    // Changed under m_readerCountMutex; atomic so that GetReaderCount needs no lock.
    std::atomic<std::int32_t> m_readerCount{0};
};

// Holds one reader share while its pointer is non-null; moving hands the share on (the analysis
// follows a guard in its scope, not a share handed on).
template <typename Mutex>
class SCOPED_CAPABILITY CReaderLockGuard
{
public:
    explicit CReaderLockGuard(Mutex& mutex) ACQUIRE_SHARED(mutex) : m_mutex(&mutex) { m_mutex->LockRead(); }
    // To the analysis, the moved-to guard takes a share of its own, which its end gives back; the
    // moved-from one still gives back at its end the share it took.
    CReaderLockGuard(CReaderLockGuard&& other) noexcept ACQUIRE_SHARED(other.m_mutex)
        : m_mutex(std::exchange(other.m_mutex, nullptr))
    {
    }
    CReaderLockGuard& operator=(CReaderLockGuard&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_mutex = std::exchange(other.m_mutex, nullptr);
        }
        return *this;
    }
    CReaderLockGuard(const CReaderLockGuard&) = delete;
    CReaderLockGuard& operator=(const CReaderLockGuard&) = delete;
    ~CReaderLockGuard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { Release(); }

    // Ends the share now; afterwards the guard holds nothing. Not followed by the analysis, nor
    // are the moves: the share may have been handed on.
    void Release() noexcept NO_THREAD_SAFETY_ANALYSIS
    {
        if (m_mutex != nullptr)
            std::exchange(m_mutex, nullptr)->UnlockRead();
    }
    bool OwnsLock() const noexcept { return m_mutex != nullptr; }

private:
    Mutex* m_mutex;
};

// Holds the writer side while its pointer is non-null.
template <typename Mutex>
class SCOPED_CAPABILITY CWriterLockGuard
{
public:
    explicit CWriterLockGuard(Mutex& mutex) ACQUIRE(mutex) : m_mutex(&mutex) { m_mutex->LockWrite(); }
    // As CReaderLockGuard's.
    CWriterLockGuard(CWriterLockGuard&& other) noexcept ACQUIRE(other.m_mutex)
        : m_mutex(std::exchange(other.m_mutex, nullptr))
    {
    }
    CWriterLockGuard& operator=(CWriterLockGuard&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_mutex = std::exchange(other.m_mutex, nullptr);
        }
        return *this;
    }
    CWriterLockGuard(const CWriterLockGuard&) = delete;
    CWriterLockGuard& operator=(const CWriterLockGuard&) = delete;
    ~CWriterLockGuard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { Release(); }

    // As CReaderLockGuard::Release.
    void Release() noexcept NO_THREAD_SAFETY_ANALYSIS
    {
        if (m_mutex != nullptr)
            std::exchange(m_mutex, nullptr)->UnlockWrite();
    }
    bool OwnsLock() const noexcept { return m_mutex != nullptr; }

private:
    Mutex* m_mutex;
};

extern template class CReaderLockGuard<CMultiReadSingleWriteMutex_RP>;
extern template class CWriterLockGuard<CMultiReadSingleWriteMutex_RP>;

} // namespace QuelbrinCore
