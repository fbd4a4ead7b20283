#include "core/MultiReadSingleWriteMutex.h"

namespace QuelbrinCore {

void CMultiReadSingleWriteMutex_RP::LockRead()
{
    const std::lock_guard<std::mutex> lock(m_readerCountMutex);
    if (m_readerCount.fetch_add(1) + 1 == 1)
        LockWrite(); // on behalf of all readers
}

void CMultiReadSingleWriteMutex_RP::UnlockRead()
{
    const std::lock_guard<std::mutex> lock(m_readerCountMutex);
    if (m_readerCount.fetch_sub(1) - 1 == 0)
        UnlockWrite();
}

void CMultiReadSingleWriteMutex_RP::LockWrite()
{
    std::unique_lock<std::mutex> lock(m_semaphoreMutex);
    m_semaphoreCondition.wait(lock, [this] { return m_semaphoreCount != 0; });
    --m_semaphoreCount;
}

void CMultiReadSingleWriteMutex_RP::UnlockWrite()
{
    const std::lock_guard<std::mutex> lock(m_semaphoreMutex);
    ++m_semaphoreCount;
    m_semaphoreCondition.notify_one();
}

template class CReaderLockGuard<CMultiReadSingleWriteMutex_RP>;
template class CWriterLockGuard<CMultiReadSingleWriteMutex_RP>;

} // namespace QuelbrinCore
