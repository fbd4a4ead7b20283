#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Utf16.h"
#include "platform/ThreadSafety.h"

namespace {

struct ListenerSlot
{
    // Recursive: a listener may itself write a line, or detach itself.
    platform::RecursiveMutex mutex;
    DebugOutputListener listener GUARDED_BY(mutex) = nullptr;
    void* context GUARDED_BY(mutex) = nullptr;
};

ListenerSlot& Slot()
{
    static ListenerSlot* slot = new ListenerSlot; // never destroyed: lines may be written during exit
    return *slot;
}

bool EchoToStderr()
{
    const char* value = std::getenv("GLYPHORA_DEBUG_OUTPUT");
    return value != nullptr && std::strcmp(value, "stderr") == 0;
}

} // namespace

void OutputDebugStringW(LPCWSTR text)
{
    if (text == nullptr)
        return;
    try {
        if (EchoToStderr()) {
            const std::string line = platform::Utf16ToUtf8(text);
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        ListenerSlot& slot = Slot();
        const platform::RecursiveMutexLock lock(slot.mutex);
        if (slot.listener != nullptr)
            slot.listener(slot.context, text);
    } catch (...) {
        // Diagnostic output never fails its caller.
    }
}

void SetDebugOutputListener(DebugOutputListener listener, void* context)
{
    try {
        ListenerSlot& slot = Slot();
        const platform::RecursiveMutexLock lock(slot.mutex);
        slot.listener = listener;
        slot.context = listener != nullptr ? context : nullptr;
    } catch (...) {
        // A host's call of C linkage: nothing may leave it (only a failed lock could throw).
    }
}
