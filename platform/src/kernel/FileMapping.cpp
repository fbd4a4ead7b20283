/*
 * Provides the Win32 file and file mapping calls on top of POSIX descriptors. CreateFileW
 * registers a FileObject and returns its handle; CreateFileMappingW turns that into a
 * MappingObject with a fixed size, and MapViewOfFile maps a range of it. Views are not handles:
 * their addresses and lengths sit in one process-wide table under a mutex, which UnmapViewOfFile
 * needs to undo them. Each failing call sets the last error, while a successful one leaves it as
 * it was.
 */
#include "platform/FileMapping.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "kernel/HandleObject.h"
#include "common/Utf16.h"
#include "platform/LastError.h"
#include "platform/ThreadSafety.h"
#include "platform/UniqueFd.h"

namespace {

// Takes the error as an argument because errno can be changed by any later library call; callers
// pass it right after the call that failed. Codes not listed, such as EINVAL, become
// ERROR_INVALID_PARAMETER.
void SetErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        SetLastError(ERROR_FILE_NOT_FOUND);
        break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        SetLastError(ERROR_ACCESS_DENIED);
        break;
    case ENOMEM:
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        break;
    case EBADF:
        SetLastError(ERROR_INVALID_HANDLE);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        break;
    }
}

class FileObject final : public platform::KernelObject
{
public:
    FileObject(platform::UniqueFd fd, bool writable) : m_fd(std::move(fd)), m_writable(writable) {}
    int Descriptor() const { return m_fd.Get(); }
    bool Writable() const { return m_writable; }

private:
    platform::UniqueFd m_fd;
    // Remembered from the open, so that CreateFileMappingW can refuse a writable mapping of a
    // read-only file.
    bool m_writable;
};

// Holds its own descriptor, so the mapping stays usable after the file handle is closed.
class MappingObject final : public platform::KernelObject
{
public:
    MappingObject(platform::UniqueFd fd, std::uint64_t size, bool writable)
        : m_fd(std::move(fd)), m_size(size), m_writable(writable)
    {
    }
    int Descriptor() const { return m_fd.Get(); }
    std::uint64_t Size() const { return m_size; }
    bool Writable() const { return m_writable; }

private:
    platform::UniqueFd m_fd;
    // Fixed when the mapping is made and at least 1. Views are checked against this size, not
    // against the file's current one.
    std::uint64_t m_size;
    bool m_writable;
};

// munmap needs the length of each view.
struct ViewTable
{
    platform::Mutex mutex;
    std::unordered_map<const void*, std::size_t> lengths GUARDED_BY(mutex);
};

ViewTable& Views()
{
    static ViewTable* views = new ViewTable; // never destroyed: views may be unmapped during exit
    return *views;
}

// The cast comes before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 0
// give 4294967296.
std::uint64_t Combine(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

} // namespace

// The unnamed parameters (sharing, security, attributes and template) have no effect. Failure
// gives INVALID_HANDLE_VALUE, not null as in CreateFileMappingW, so callers have to test for the
// right one.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE)
{
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    // At least one of read and write has to be asked for, and only the two dispositions handled
    // below are accepted.
    if (path == nullptr || *path == 0 || (!read && !write) ||
        (disposition != CREATE_ALWAYS && disposition != OPEN_EXISTING)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        const std::string name = platform::Utf16ToUtf8(path);
        // O_RDWR is a value of its own, not O_RDONLY and O_WRONLY combined, so the three cases are
        // told apart. O_CLOEXEC keeps the descriptor out of programs started later.
        int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
        if (disposition == CREATE_ALWAYS)
            flags |= O_CREAT | O_TRUNC;
        // The mode counts only when the file is created: its owner may read and write it, others
        // get no access. OPEN_EXISTING lacks O_CREAT, so a missing file fails with ENOENT.
        platform::UniqueFd fd(::open(name.c_str(), flags, 0600));
        if (!fd.Valid()) {
            SetErrorFromErrno(errno);
            return INVALID_HANDLE_VALUE;
        }
        const HANDLE handle = platform::KernelObject::Register(std::make_unique<FileObject>(std::move(fd), write));
        if (handle == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return INVALID_HANDLE_VALUE;
        }
        return handle;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

// Writes at the descriptor's current position and returns TRUE only when all bytes were taken.
// Zero bytes succeed without a system call, even with null data.
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (written != nullptr)
        *written = 0;
    const FileObject* object = platform::KernelObject::Find<FileObject>(file);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped != nullptr || (data == nullptr && bytes != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char* next = static_cast<const char*>(data);
    DWORD left = bytes;
    // write may take fewer bytes than offered. Of 10 bytes it may take 4; the loop then offers the
    // other 6 from next + 4.
    while (left > 0) {
        const ssize_t n = ::write(object->Descriptor(), next, left);
        if (n < 0) {
            // A signal came before anything was written, so the same bytes are offered again.
            if (errno == EINTR)
                continue;
            SetErrorFromErrno(errno);
            return FALSE;
        }
        next += n;
        left -= static_cast<DWORD>(n);
        // Counted after each part, so that after a later failure the caller still learns how much
        // was written.
        if (written != nullptr)
            *written += static_cast<DWORD>(n);
    }
    return TRUE;
}

// Views made through a mapping handle are not touched here; they stay until UnmapViewOfFile.
BOOL CloseHandle(HANDLE handle)
{
    if (!platform::KernelObject::Release(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path)
{
    if (path == nullptr || *path == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        // unlink removes the name only. Open descriptors and existing mappings keep the contents
        // until the last of them is gone.
        if (::unlink(platform::Utf16ToUtf8(path).c_str()) != 0) {
            SetErrorFromErrno(errno);
            return FALSE;
        }
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

// Settles the mapping's size and gives it a descriptor of its own. Named mappings are refused, and
// protect has to be exactly PAGE_READWRITE or PAGE_READONLY, without further flags.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name)
{
    const FileObject* object = platform::KernelObject::Find<FileObject>(file);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const bool writable = protect == PAGE_READWRITE;
    if (name != nullptr || (protect != PAGE_READWRITE && protect != PAGE_READONLY) ||
        (writable && !object->Writable())) {
        // Lack of write access is reported first, even when a name was given as well.
        SetLastError(writable && !object->Writable() ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    struct stat info{};
    if (::fstat(object->Descriptor(), &info) != 0) {
        SetErrorFromErrno(errno);
        return nullptr;
    }
    std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t wanted = Combine(maximumSizeHigh, maximumSizeLow);
    // For a file of 100 bytes, a wanted size of 0 maps all 100, 50 maps the first 50, and 4096
    // grows the file to 4096 with zero bytes. Only a writable mapping may grow it.
    if (wanted > size) {
        if (!writable || ::ftruncate(object->Descriptor(), static_cast<off_t>(wanted)) != 0) {
            SetLastError(writable ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED);
            return nullptr;
        }
        size = wanted;
    } else if (wanted != 0) {
        size = wanted;
    }
    // Still 0 only when the file is empty and no size was asked for. mmap refuses a length of 0.
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER); // nothing to map
        return nullptr;
    }
    // The duplicate refers to the same open file, with the same access mode, but is closed
    // separately. Like the first descriptor it is not passed on to started programs.
    platform::UniqueFd fd(::fcntl(object->Descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!fd.Valid()) {
        SetErrorFromErrno(errno);
        return nullptr;
    }
    std::unique_ptr<MappingObject> created(new (std::nothrow) MappingObject(std::move(fd), size, writable));
    const HANDLE handle = platform::KernelObject::Register(std::move(created));
    if (handle == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    const MappingObject* object = platform::KernelObject::Find<MappingObject>(mapping);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Write access includes reading: a view asked for with FILE_MAP_WRITE alone is mapped for both
    // below.
    const bool write = (access & FILE_MAP_WRITE) != 0;
    const std::uint64_t offset = Combine(offsetHigh, offsetLow);
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The order matters: offset is known to be below the size before it is subtracted, so the
    // unsigned difference cannot wrap. Comparing bytes with the rest also avoids the overflow that
    // offset + bytes could have. mmap itself needs an offset that is a multiple of the page size.
    if ((!write && (access & FILE_MAP_READ) == 0) || (write && !object->Writable()) || offset % page != 0 ||
        offset >= object->Size() || bytes > object->Size() - offset) {
        SetLastError(write && !object->Writable() ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Zero bytes means up to the end of the mapping: size 10000 and offset 4096 give 5904.
    const std::size_t length = bytes != 0 ? bytes : static_cast<std::size_t>(object->Size() - offset);
    // MAP_SHARED carries writes through to the file and to other views of it. The view does not
    // depend on the descriptor staying open.
    void* view = ::mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                        object->Descriptor(), static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        SetErrorFromErrno(errno);
        return nullptr;
    }
    try {
        ViewTable& views = Views();
        const platform::MutexLock lock(views.mutex);
        // If the entry cannot be stored, the view is unmapped again, since UnmapViewOfFile could
        // not find its length later.
        views.lengths.emplace(view, length);
    } catch (...) {
        ::munmap(view, length);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return view;
}

// Takes only the exact address that MapViewOfFile returned. Null, an address inside a view or one
// already unmapped is not in the table and fails.
BOOL UnmapViewOfFile(LPCVOID base)
{
    std::size_t length = 0;
    {
        ViewTable& views = Views();
        const platform::MutexLock lock(views.mutex);
        const auto it = views.lengths.find(base);
        if (it == views.lengths.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        length = it->second;
        // The entry goes before the memory does. Once unmapped, the address may be given to
        // another thread's new view, and its emplace would keep a stale length if the old entry
        // were still there.
        views.lengths.erase(it);
    }
    ::munmap(const_cast<void*>(base), length);
    return TRUE;
}
