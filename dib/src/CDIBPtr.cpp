/*
 * Shares ownership of a CDIB through a counted holder, and builds read locking on top. Copies of a
 * CDIBPtr point at one CDIBHolder, and the last share released deletes both image and holder. A
 * CDIBLock keeps such a handle for as long as it holds the read lock.
 */
#include "dib/CDIBPtr.h"

#include <memory>
#include <utility>

#include "dib/CDIB.h"

CDIBPtr::CDIBPtr(CDIB* dib) { Reset(dib); }

CDIBPtr::CDIBPtr(const CDIBPtr& other) noexcept : m_holder(other.m_holder)
{
    if (m_holder != nullptr)
        m_holder->shareCount.fetch_add(1, std::memory_order_relaxed);
}

CDIBPtr::CDIBPtr(CDIBPtr&& other) noexcept : m_holder(std::exchange(other.m_holder, nullptr)) {}

CDIBPtr& CDIBPtr::operator=(const CDIBPtr& other) noexcept
{
    CDIBPtr copy(other); // taken first, so self-assignment keeps the share
    std::swap(m_holder, copy.m_holder);
    return *this;
}

CDIBPtr& CDIBPtr::operator=(CDIBPtr&& other) noexcept
{
    if (this != &other) {
        Release();
        m_holder = std::exchange(other.m_holder, nullptr);
    }
    return *this;
}

CDIBPtr::~CDIBPtr() { Release(); }

void CDIBPtr::Reset(CDIB* dib)
{
    std::unique_ptr<CDIB> owned(dib);
    // The old share goes first, so a failed holder allocation leaves this handle empty.
    Release();
    if (!owned)
        return;
    auto* holder = new CDIBHolder; // on bad_alloc `owned` destroys the CDIB
    holder->dib = owned.release();
    m_holder = holder;
}

void CDIBPtr::Release() noexcept
{
    CDIBHolder* holder = std::exchange(m_holder, nullptr);
    if (holder == nullptr)
        return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last share.
    if (holder->shareCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete holder->dib;
        delete holder;
    }
}

std::int32_t CDIBPtr::GetShareCount() const noexcept
{
    return m_holder != nullptr ? m_holder->shareCount.load(std::memory_order_relaxed) : 0;
}

CDIBLock::CDIBLock(CDIBPtr dib) : m_dib(std::move(dib))
{
    if (CDIB* target = m_dib.Get())
        target->m_lock.LockRead();
}

CDIBLock& CDIBLock::operator=(CDIBLock&& other) noexcept
{
    if (this != &other) {
        Release();
        // The read lock moves with the handle: nothing is locked again, and the emptied `other`
        // unlocks nothing.
        m_dib = std::move(other.m_dib);
    }
    return *this;
}

CDIBLock::~CDIBLock() { Release(); }

void CDIBLock::Release() noexcept
{
    // Unlocked while m_dib still keeps the CDIB alive.
    if (CDIB* target = m_dib.Get())
        target->m_lock.UnlockRead();
    m_dib.Release();
}
