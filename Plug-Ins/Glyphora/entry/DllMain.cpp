// What the module does at process attach and detach. Who calls it is per system: the C runtime
// of the DLL on Windows, the ELF start-up and clean-up of the shared object on Linux (elf/).
#include <memory>

#include "dib/CDIBFactory.h"
#include "entry/ModuleInstance.h"
#include "entry/ModuleLifetimeToken.h"
#include "options/DialogIcons.h"
#include "DllMain.h"
#include "platform/Module.h"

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

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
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
