// The debugger-output channel. With no listener attached the text goes nowhere, as on a machine
// without a debugger. Hosts and tests attach a listener to receive each line; setting the
// environment variable GLYPHORA_DEBUG_OUTPUT=stderr also prints every line to stderr as UTF-8.
#pragma once
#include "platform/WinTypes.h"

// Receives one line of text (null-terminated UTF-16, exactly as passed), on the writer's thread.
using DebugOutputListener = void (*)(void* context, LPCWSTR text);

PLATFORM_API void OutputDebugStringW(LPCWSTR text);

// Attaches `listener` with `context`, replacing any earlier one; null detaches. When this returns,
// the previous listener is no longer being called.
PLATFORM_API void SetDebugOutputListener(DebugOutputListener listener, void* context);
