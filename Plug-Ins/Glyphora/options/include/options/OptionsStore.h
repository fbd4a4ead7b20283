// The plug-in's one persisted option, the background colour, in the per-user store.
#pragma once
#include "platform/WinTypes.h"

// Reads the stored colour into g_BackgroundColor when a value can be read; otherwise the colour
// stays. Returns the store's status: the error of opening the key, else the status of closing it.
LONG ReadOptions();
// Stores the current g_BackgroundColor; errors are ignored.
void WriteOptions();
