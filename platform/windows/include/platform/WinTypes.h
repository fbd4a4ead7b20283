// On Windows the platform is the system itself: its types, handles and status codes come from
// the SDK headers of the toolchain. Wide text is WCHAR (wchar_t, UTF-16).
#pragma once
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
