// A reader/writer lock in which readers take precedence: the readers as a group hold one writer
// semaphore, taken by the first reader in and given back by the last one out, so once a reader
// is in, further readers enter at once and a writer waits until no reader is left.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace QuelbrinCore {

class CMultiReadSingleWriteMutex_RP
{
public:
    CMultiReadSingleWriteMutex_RP() = default;
    CMultiReadSingleWriteMutex_RP(const CMultiReadSingleWriteMutex_RP&) = delete;
    CMultiReadSingleWriteMutex_RP& operator=(const CMultiReadSingleWriteMutex_RP&) = delete;

    // A thread must not ask for the writer side while it holds a reader share of the same lock.
    void LockRead();
    void UnlockRead();
    void LockWrite();
    void UnlockWrite();

    // Reader shares held at this moment; for diagnostics.
    std::int32_t GetReaderCount() const noexcept { return m_readerCount.load(); }

private:
    // The first reader waits here for a writer while holding it, so later readers queue behind.
    std::mutex m_readerCountMutex;
    // The writer semaphore: count 1 is free, 0 is held by the readers as a group or by one writer.
    std::mutex m_semaphoreMutex;
    std::condition_variable m_semaphoreCondition;
    std::int32_t m_semaphoreCount = 1;
    std::atomic<std::int32_t> m_readerCount{0};
};

// Holds one reader share while its pointer is non-null; moving hands the share on.
template <typename Mutex>
class CReaderLockGuard
{
public:
    explicit CReaderLockGuard(Mutex& mutex) : m_mutex(&mutex) { m_mutex->LockRead(); }
    CReaderLockGuard(CReaderLockGuard&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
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
    ~CReaderLockGuard() { Release(); }

    // Ends the share now; afterwards the guard holds nothing.
    void Release() noexcept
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
class CWriterLockGuard
{
public:
    explicit CWriterLockGuard(Mutex& mutex) : m_mutex(&mutex) { m_mutex->LockWrite(); }
    CWriterLockGuard(CWriterLockGuard&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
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
    ~CWriterLockGuard() { Release(); }

    void Release() noexcept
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
