/*
 * Holds the module's instance handle in one atomic, null until SetModuleInstance first stores it.
 */
#include "entry/ModuleInstance.h"

#include <atomic>

namespace {
std::atomic<HINSTANCE> g_hInstance{nullptr};
}

HINSTANCE GetModuleInstance() { return g_hInstance.load(std::memory_order_acquire); }
void SetModuleInstance(HINSTANCE instance) { g_hInstance.store(instance, std::memory_order_release); }
