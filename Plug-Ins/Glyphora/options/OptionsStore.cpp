#include "options/OptionsStore.h"

#include "options/BackgroundColor.h"

std::atomic<COLORREF> g_BackgroundColor{0x00FFFFFF};

// There is no per-user store on this platform yet: a read finds no value (the colour stays) and
// reports success; a write keeps nothing.
LONG ReadOptions()
{
    return ERROR_SUCCESS;
}

void WriteOptions() {}
