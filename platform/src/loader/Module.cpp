/*
 * Public entry points over the ModuleRegistry, plus the file name query. A module attaches with an
 * address inside itself and detaches with the handle it got back; in between, GetModuleFileNameW
 * finds its path by that handle.
 */
#include "platform/Module.h"

#include <algorithm>
#include <cstring>

#include "common/Utf16.h"
#include "loader/ModuleRegistry.h"
#include "platform/LastError.h"

using platform::ModuleRegistry;

HINSTANCE LdrAttachModule(const void* addressInModule, const void* resources, SIZE_T resourcesSize)
{
    return ModuleRegistry::Instance().Attach(addressInModule, resources, resourcesSize);
}

void LdrDetachModule(HINSTANCE module)
{
    ModuleRegistry::Instance().Detach(module);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    std::u16string path;
    if (module == nullptr) {
        path = platform::Utf8ToUtf16(platform::ExecutablePath());
    } else if (const platform::ModuleRecord* record = ModuleRegistry::Instance().Find(module)) {
        path = record->path;
    }
    if (path.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // One unit is kept for the terminator: with size 4, "/a/bc" is cut to "/a/" and the call
    // returns 4 with ERROR_INSUFFICIENT_BUFFER set.
    const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
    std::memcpy(fileName, path.data(), copied * sizeof(WCHAR));
    fileName[copied] = 0;
    if (copied < path.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(copied);
}
