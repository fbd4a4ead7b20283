// Clang's thread-safety analysis (-Wthread-safety): what a lock protects and which functions need
// it held, checked at compile time. The attributes expand to nothing for other compilers.
//
// Mark the data (GUARDED_BY(m_mutex)), the functions that expect a lock held (REQUIRES) or not
// held (EXCLUDES), and take locks through Mutex/SharedMutex and their scoped guards: the standard
// library's own mutexes carry no attributes, so the analysis cannot see them.
#pragma once
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define GLYPHORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define GLYPHORA_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks (x names the kind in messages: "mutex").
#define CAPABILITY(x) GLYPHORA_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock for their lifetime (lock guards).
#define SCOPED_CAPABILITY GLYPHORA_THREAD_ANNOTATION(scoped_lockable)
// The data is read and written only with the lock held (read with at least a shared hold).
#define GUARDED_BY(x) GLYPHORA_THREAD_ANNOTATION(guarded_by(x))
// What the pointer points to is so protected (the pointer itself is not).
#define PT_GUARDED_BY(x) GLYPHORA_THREAD_ANNOTATION(pt_guarded_by(x))
// Lock order: this lock is taken before (after) the ones named.
#define ACQUIRED_BEFORE(...) GLYPHORA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) GLYPHORA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller must hold the locks (exclusively, or at least shared).
#define REQUIRES(...) GLYPHORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) GLYPHORA_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The function takes (gives back) the locks; with no argument, the object it is called on.
#define ACQUIRE(...) GLYPHORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) GLYPHORA_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) GLYPHORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) GLYPHORA_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Takes the locks only when it returns the value given first.
#define TRY_ACQUIRE(...) GLYPHORA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) GLYPHORA_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them itself).
#define EXCLUDES(...) GLYPHORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Tells the analysis the lock is held here (checked at run time, if at all, by the function).
#define ASSERT_CAPABILITY(x) GLYPHORA_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) GLYPHORA_THREAD_ANNOTATION(assert_shared_capability(x))
// The function returns a reference to (or the address of) this lock.
#define RETURN_CAPABILITY(x) GLYPHORA_THREAD_ANNOTATION(lock_returned(x))
// Not checked: for the bodies of the locks themselves, and for what the analysis cannot follow
// (say why where it is used).
#define NO_THREAD_SAFETY_ANALYSIS GLYPHORA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

// std::mutex, as a lock the analysis knows. Also BasicLockable (lock/unlock), for code that
// needs that.
class CAPABILITY("mutex") Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

    // Waits on `condition` with this mutex held, as std::condition_variable::wait does: the
    // mutex is let go while waiting and held again on return. The caller loops on its predicate
    // (so that the predicate's reads of guarded data are checked in the caller).
    void Wait(std::condition_variable& condition) REQUIRES(this)
    {
        std::unique_lock<std::mutex> held(m_mutex, std::adopt_lock);
        condition.wait(held);
        held.release(); // still held, by the caller
    }

private:
    std::mutex m_mutex;
};

// std::shared_mutex, likewise.
class CAPABILITY("mutex") SharedMutex
{
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    void lock_shared() ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { m_mutex.unlock_shared(); }
    bool try_lock_shared() TRY_ACQUIRE_SHARED(true) { return m_mutex.try_lock_shared(); }

private:
    std::shared_mutex m_mutex;
};

// std::recursive_mutex, likewise. The analysis does not count a thread's holds: use it only where
// a callback may take the lock again, out of the analysis' sight.
class CAPABILITY("mutex") RecursiveMutex
{
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a Mutex (a RecursiveMutex, or a SharedMutex exclusively) for its scope, as std::lock_guard does.
template <typename Lockable>
class SCOPED_CAPABILITY BasicLock
{
public:
    explicit BasicLock(Lockable& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    // Takes over a lock already held (after a successful try_lock), as std::adopt_lock does.
    BasicLock(Lockable& mutex, std::adopt_lock_t) REQUIRES(mutex) : m_mutex(mutex) {}
    ~BasicLock() RELEASE() { m_mutex.unlock(); }
    BasicLock(const BasicLock&) = delete;
    BasicLock& operator=(const BasicLock&) = delete;

private:
    Lockable& m_mutex;
};
using MutexLock = BasicLock<Mutex>;
using RecursiveMutexLock = BasicLock<RecursiveMutex>;
using WriterLock = BasicLock<SharedMutex>;

// Holds a SharedMutex shared for its scope, as std::shared_lock does.
class SCOPED_CAPABILITY ReaderLock
{
public:
    explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : m_mutex(mutex) { m_mutex.lock_shared(); }
    ~ReaderLock() RELEASE() { m_mutex.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& m_mutex;
};

} // namespace platform
