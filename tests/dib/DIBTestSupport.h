// Shared pieces of the image buffer tests: reach into a CDIB's protected and private parts, make
// pixel allocations fail on demand, and capture the debugger output.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dib/CDIB.h"
#include "dib/DIBAllocationFilter.h"
#include "platform/ThreadSafety.h"
#include "platform/WideText.h"

struct CDIBTestAccess
{
    // Creation as the factory does it; throws what creation throws.
    static CDIBPtr Create(std::int32_t width, std::int32_t height, WORD bitsPerPixel, std::int32_t colorCount = 0,
                          const RGBQUAD* palette = nullptr, bool privateFlag = false, bool chunkFallback = false)
    {
        return CDIBPtr(new CDIB(width, height, bitsPerPixel, colorCount, palette, privateFlag, chunkFallback));
    }
    static std::optional<CDIBReaderLockGuard> EnsureReady(CDIB& dib) { return dib.EnsureBitsReadyForUse(); }
    static std::optional<CDIBLock> EnsureReady(CDIB& dib, CDIBPtr& self) { return dib.EnsureBitsReadyForUse(self); }
    static DIBRowFunctor RowFunctor(BYTE* bits, int height, unsigned int stride, const std::vector<DIB_Chunk>* chunks)
    {
        return CDIB::GetFunctor_GetRowPointer(bits, height, stride, chunks);
    }
    // Puts other storage in place, as code that moves pixels elsewhere would.
    static void ReplaceStorage(CDIB& dib, DIB_Storage storage, BYTE* bits, bool chunked)
    {
        dib.m_storage = std::move(storage);
        dib.m_bits = bits;
        dib.m_chunked = chunked;
    }
    static DIB_Storage& Storage(CDIB& dib) { return dib.m_storage; }
    static std::int32_t ReaderCount(const CDIB& dib) { return dib.m_lock.GetReaderCount(); }
};

// While alive, pixel requests above `limit` bytes fail, and so does every request after the first
// `granted` (when given). Records every request.
class ScopedAllocationFilter
{
public:
    explicit ScopedAllocationFilter(std::uint64_t limit, std::optional<int> granted = std::nullopt)
    {
        Shared& s = State();
        const platform::MutexLock lock(s.mutex);
        s.limit = limit;
        s.granted = granted;
        s.requests.clear();
        SetDIBAllocationFilter(&Filter);
    }
    ~ScopedAllocationFilter() { SetDIBAllocationFilter(nullptr); }
    ScopedAllocationFilter(const ScopedAllocationFilter&) = delete;
    ScopedAllocationFilter& operator=(const ScopedAllocationFilter&) = delete;

    std::vector<std::uint64_t> Requests() const
    {
        Shared& s = State();
        const platform::MutexLock lock(s.mutex);
        return s.requests;
    }

private:
    struct Shared
    {
        platform::Mutex mutex;
        std::uint64_t limit GUARDED_BY(mutex) = 0;
        std::optional<int> granted GUARDED_BY(mutex);
        std::vector<std::uint64_t> requests GUARDED_BY(mutex);
    };
    static Shared& State()
    {
        static Shared shared;
        return shared;
    }
    static bool Filter(std::uint64_t bytes)
    {
        Shared& s = State();
        const platform::MutexLock lock(s.mutex);
        s.requests.push_back(bytes);
        if (bytes > s.limit)
            return false;
        if (s.granted) {
            if (*s.granted == 0)
                return false;
            --*s.granted;
        }
        return true;
    }
};

// Collects the debugger-output lines written while it is alive, exactly as passed.
class DebugLineCapture
{
public:
    DebugLineCapture();
    ~DebugLineCapture();
    DebugLineCapture(const DebugLineCapture&) = delete;
    DebugLineCapture& operator=(const DebugLineCapture&) = delete;
    std::vector<WideString> Lines() const;

    // Adds one line; called by the debugger-output hook of the system (DebugCapture*.cpp).
    static void Listen(void* context, LPCWSTR text);

private:
    mutable platform::Mutex m_mutex;
    std::vector<WideString> m_lines GUARDED_BY(m_mutex);
};

WideString ToUtf16(const std::string& ascii);

// This process's id, to keep the temporary files of test processes running side by side apart.
unsigned long TestProcessId();

// Names the cases of a parameter table by their `name` member.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param)
{
    return param.param.name;
}

// A temporary file of `bytes` bytes (each byte its offset mod 251), open read-write; the caller
// hands handle and path to a DIB_MappedFile.
struct TemporaryPixelFile
{
    HANDLE file;
    std::filesystem::path path;
    WideString widePath;
};
TemporaryPixelFile MakeTemporaryPixelFile(const std::string& tag, std::size_t bytes);
