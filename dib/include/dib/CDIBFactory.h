// The process-wide CDIB factory, and the 24-bit copy made through it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "dib/CDIB.h"
#include "platform/WinTypes.h"

class CDIBFactory
{
public:
    // chunkFallback: let deep images (48 and 64 bits) that cannot get one block fall back to
    // blocks of at most 4 MiB. The process-wide factory never allows it.
    explicit CDIBFactory(bool chunkFallback = false) noexcept : m_chunkSwitch(chunkFallback) {}
    CDIBFactory(const CDIBFactory&) = delete;
    CDIBFactory& operator=(const CDIBFactory&) = delete;

    // A new CDIB with a share count of 1, or an empty handle when it cannot be made; a failure
    // sets the allocation-failed flag and writes one line to the debugger output. Never throws.
    CDIBPtr GetDIB(std::int32_t width, std::int32_t height, WORD bitsPerPixel, std::int32_t colorCount,
                   const RGBQUAD* palette, bool privateFlag) noexcept;

    // Set at the first failed GetDIB and never cleared.
    bool HasAllocationFailed() const noexcept { return m_allocationFailed.load(); }
    bool AllowsChunkFallback() const noexcept { return m_chunkSwitch; }

private:
    std::atomic<bool> m_allocationFailed{false};
    bool m_chunkSwitch;
};

// The process-wide factory: empty at load, installed by the first EnsureDIBFactory, cleared at
// unload. Read and written without a lock, as only plug-in initialisation and unload change it.
extern std::shared_ptr<CDIBFactory> g_DIBFactory;

// Makes sure g_DIBFactory holds a factory (a second call keeps the first). Returns 1.
std::int32_t EnsureDIBFactory();
// Puts `factory` into g_DIBFactory (leaving the argument empty) and releases the one there before.
void InstallDIBFactory(std::shared_ptr<CDIBFactory>&& factory);
// A copy of g_DIBFactory; empty when there is none.
std::shared_ptr<CDIBFactory> GetDIBFactory();
// Empties g_DIBFactory and drops its reference; handles copied out earlier keep the factory alive.
void ReleaseDIBFactory();

// Formats with the C swprintf conventions into 4,096 wide characters and writes the text to the
// debugger output. Numeric conversions only: there is no wide-string argument form.
void TraceDebugMessage(LPCWSTR format, ...);

// Progress of CopyTo24BitDIB: called after each row with the row index and the row count;
// returning 0 cancels the copy.
using DIBProgressCallback = std::int32_t (*)(void* userData, std::int32_t row, std::int32_t rowCount);

// A new 24-bit CDIB (same size, positive height, no colour table) with the blue, green and red
// bytes of every pixel of `source`, a 32-bit CDIB; rows keep their memory order. Empty when the
// source is empty or not 32-bit, when the copy cannot be made, or when the callback cancels.
CDIBPtr CopyTo24BitDIB(const CDIBPtr& source, DIBProgressCallback callback, void* userData);
