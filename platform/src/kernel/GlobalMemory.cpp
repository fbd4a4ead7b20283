#include "platform/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "platform/LastError.h"
#include "platform/MemoryHints.h"

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if ((flags & ~GMEM_ZEROINIT) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // malloc(0) may answer null; a one-byte block keeps "null means failure".
    void* block = std::malloc(bytes != 0 ? bytes : 1);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    AdviseLargeBlock(block, bytes); // a decoded page is written whole right away
    if ((flags & GMEM_ZEROINIT) != 0)
        std::memset(block, 0, bytes);
    return block;
}

HGLOBAL GlobalFree(HGLOBAL block)
{
    std::free(block);
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL block) { return block; }

BOOL GlobalUnlock(HGLOBAL) { return FALSE; }

SIZE_T GlobalSize(HGLOBAL block) { return block != nullptr ? malloc_usable_size(block) : 0; }
