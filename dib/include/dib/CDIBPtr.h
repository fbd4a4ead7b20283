// Shared handles to CDIB image buffers, and the handle that also holds a reader share.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/ThreadSafety.h"

class CDIB;

// One CDIB and the number of CDIBPtr handles sharing it. The count changes only by atomic
// increment and decrement; the release that takes it from 1 to 0 destroys both objects.
struct CDIBHolder
{
    CDIB* dib = nullptr; // owned; may be null
    std::atomic<std::int32_t> shareCount{1};
};

// A shared handle to a CDIB, or empty. Copying and releasing handles to the same CDIB from several
// threads is safe; assigning to one CDIBPtr variable from several threads is not.
class CDIBPtr
{
public:
    CDIBPtr() noexcept = default;
    // Takes ownership of `dib` (null: stays empty). If the holder cannot be allocated, `dib` is
    // destroyed and std::bad_alloc propagates.
    explicit CDIBPtr(CDIB* dib);
    CDIBPtr(const CDIBPtr& other) noexcept;
    CDIBPtr(CDIBPtr&& other) noexcept;
    CDIBPtr& operator=(const CDIBPtr& other) noexcept;
    CDIBPtr& operator=(CDIBPtr&& other) noexcept;
    ~CDIBPtr();

    // Releases the share held, then takes ownership of `dib` as the constructor does.
    void Reset(CDIB* dib = nullptr);
    // Releases the share held; the handle is empty afterwards.
    void Release() noexcept;

    CDIB* Get() const noexcept { return m_holder != nullptr ? m_holder->dib : nullptr; }
    CDIB* operator->() const noexcept { return Get(); }
    CDIB& operator*() const noexcept { return *Get(); }
    explicit operator bool() const noexcept { return Get() != nullptr; }

    // Handles sharing this CDIB at this moment (0 when empty); for diagnostics.
    std::int32_t GetShareCount() const noexcept;

private:
    CDIBHolder* m_holder = nullptr;
};

// A handle that holds one reader share of its CDIB's lock while handle and CDIB are non-null, and
// so keeps the CDIB alive and its storage in place. Destruction ends the share, then releases the
// handle. Moving hands both on; a moved-from CDIBLock releases nothing.
class CDIBLock
{
public:
    CDIBLock() noexcept = default;
    // Takes a reader share of dib's lock (blocking while a writer holds it). The analysis does
    // not follow a share held by a handle that moves about, so neither end is checked.
    explicit CDIBLock(CDIBPtr dib) NO_THREAD_SAFETY_ANALYSIS;
    CDIBLock(CDIBLock&& other) noexcept = default;
    CDIBLock& operator=(CDIBLock&& other) noexcept;
    CDIBLock(const CDIBLock&) = delete;
    CDIBLock& operator=(const CDIBLock&) = delete;
    ~CDIBLock();

    // Ends the share and releases the handle now.
    void Release() noexcept NO_THREAD_SAFETY_ANALYSIS;

    const CDIBPtr& GetDIB() const noexcept { return m_dib; }
    bool OwnsLock() const noexcept { return m_dib.Get() != nullptr; }

private:
    CDIBPtr m_dib;
};
