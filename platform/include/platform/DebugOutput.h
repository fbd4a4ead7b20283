// The debugger-output channel. With no listener attached the text goes nowhere, as on a machine
// without a debugger. Hosts and tests attach a listener to receive each line; setting the
// environment variable GLYPHORA_DEBUG_OUTPUT=stderr also prints every line to stderr as UTF-8.
//
// Installed for hosts (<includedir>/glyphora/platform/): the calls have C linkage, so a host that
// loads the module with dlopen resolves them by these names with dlsym on the module's handle (the
// platform library is among the module's own dependencies), through the types below.
#pragma once
#include "platform/WinTypes.h"

extern "C" {

// Receives one line of text (null-terminated UTF-16, exactly as passed), on the writer's thread.
using DebugOutputListener = void (*)(void* context, LPCWSTR text);

PLATFORM_API void OutputDebugStringW(LPCWSTR text);

// Attaches `listener` with `context`, replacing any earlier one; null detaches. When this returns,
// the previous listener is no longer being called.
PLATFORM_API void SetDebugOutputListener(DebugOutputListener listener, void* context);
}

using OutputDebugStringW_t = decltype(&OutputDebugStringW);
using SetDebugOutputListener_t = decltype(&SetDebugOutputListener);
