// The shared object's start-up and clean-up as the process attach and detach notifications: the
// loader has no such calls here, so the module registers itself and its embedded resources.
#include "../DllMain.h"
#include "entry/ModuleInstance.h"
#include "platform/Module.h"

extern "C" const BYTE glyphora_resources_begin[];
extern "C" const BYTE glyphora_resources_end[];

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
