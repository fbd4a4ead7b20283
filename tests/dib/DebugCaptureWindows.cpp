// Windows' debugger output as passed: this program's import of OutputDebugStringW is bound here
// instead of to kernel32 (the system hands a debugger only a converted copy, and Wine only a
// narrow one, where a surrogate pair cannot be seen).
#include <windows.h>

#include "DIBTestSupport.h"

namespace {

platform::Mutex g_captureMutex;
DebugLineCapture* g_capture GUARDED_BY(g_captureMutex) = nullptr;

void WINAPI CaptureDebugOutput(LPCWSTR text)
{
    const platform::MutexLock lock(g_captureMutex);
    if (g_capture != nullptr && text != nullptr)
        DebugLineCapture::Listen(g_capture, text);
}

} // namespace

extern "C" {
// The import address the compiler calls OutputDebugStringW through (it is declared dllimport).
void(WINAPI* __imp_OutputDebugStringW)(LPCWSTR) = CaptureDebugOutput;
}

DebugLineCapture::DebugLineCapture()
{
    const platform::MutexLock lock(g_captureMutex);
    g_capture = this;
}

DebugLineCapture::~DebugLineCapture()
{
    const platform::MutexLock lock(g_captureMutex);
    g_capture = nullptr;
}

unsigned long TestProcessId() { return GetCurrentProcessId(); }
