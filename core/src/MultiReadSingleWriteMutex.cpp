#include "core/MultiReadSingleWriteMutex.h"

namespace QuelbrinCore {

// The four below change this lock's own state, which the analysis cannot see as the lock itself;
// what they touch is checked in the helpers.
void CMultiReadSingleWriteMutex_RP::LockRead() NO_THREAD_SAFETY_ANALYSIS
{
    const platform::MutexLock lock(m_readerCountMutex);
    if (m_readerCount.fetch_add(1) + 1 == 1)
        TakeSemaphore(); // on behalf of all readers
}

void CMultiReadSingleWriteMutex_RP::UnlockRead() NO_THREAD_SAFETY_ANALYSIS
{
    const platform::MutexLock lock(m_readerCountMutex);
    if (m_readerCount.fetch_sub(1) - 1 == 0)
        GiveSemaphore();
}

void CMultiReadSingleWriteMutex_RP::LockWrite() NO_THREAD_SAFETY_ANALYSIS { TakeSemaphore(); }

void CMultiReadSingleWriteMutex_RP::UnlockWrite() NO_THREAD_SAFETY_ANALYSIS { GiveSemaphore(); }

void CMultiReadSingleWriteMutex_RP::TakeSemaphore()
{
    const platform::MutexLock lock(m_semaphoreMutex);
    while (m_semaphoreCount == 0)
        m_semaphoreMutex.Wait(m_semaphoreCondition);
    --m_semaphoreCount;
}

void CMultiReadSingleWriteMutex_RP::GiveSemaphore()
{
    const platform::MutexLock lock(m_semaphoreMutex);
    ++m_semaphoreCount;
    m_semaphoreCondition.notify_one();
}

template class CReaderLockGuard<CMultiReadSingleWriteMutex_RP>;
template class CWriterLockGuard<CMultiReadSingleWriteMutex_RP>;

} // namespace QuelbrinCore
