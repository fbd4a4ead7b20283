// Load and unload of the module, mapped onto the process attach and detach notifications.
#include <memory>

#include "dib/CDIBFactory.h"
#include "entry/ModuleInstance.h"
#include "entry/ModuleLifetimeToken.h"
#include "options/DialogIcons.h"
#include "platform/Module.h"

extern "C" const BYTE glyphora_resources_begin[];
extern "C" const BYTE glyphora_resources_end[];

namespace {

// Static clean-up at process exit: drops the token if the globals still hold it. At exit the
// static objects go before the unload notification runs, so the notification must not touch
// them again; the flag tells it. (At dlclose the notification runs first and leaves them empty.)
bool g_StaticsDestroyed = false;

struct StaticCleanup
{
    ~StaticCleanup()
    {
        DropModuleLifetimeToken();
        g_StaticsDestroyed = true;
    }
} g_StaticCleanup;

} // namespace

BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        SetModuleInstance(instance);
        break;
    case DLL_PROCESS_DETACH:
        if (!g_StaticsDestroyed) {
            ReleaseDIBFactory();
            DropModuleLifetimeToken();
        }
        ReleaseDialogIcons();
        break;
    default:
        break;
    }
    return TRUE;
}

namespace {

__attribute__((constructor)) void OnModuleLoad()
{
    const HINSTANCE instance =
        LdrAttachModule(reinterpret_cast<const void*>(&OnModuleLoad), glyphora_resources_begin,
                        static_cast<SIZE_T>(glyphora_resources_end - glyphora_resources_begin));
    DllMain(instance, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void OnModuleUnload()
{
    DllMain(GetModuleInstance(), DLL_PROCESS_DETACH, nullptr);
    LdrDetachModule(GetModuleInstance());
}

} // namespace
