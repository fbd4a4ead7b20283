// HTML Help (hhctrl.ocx). The DLL does not import it: HtmlHelpW loads hhctrl.ocx the first time a
// topic is asked for (platform/windows/src/HtmlHelp.cpp), so the module loads on a system without
// HTML Help and only help then fails.
#pragma once
#include "platform/OleAuto.h"
#include "platform/WinTypes.h"

#include <htmlhelp.h>

// Filled by HH_GET_LAST_ERROR. The toolchain's htmlhelp.h lacks it; the layout is HTML Help's.
struct HH_LAST_ERROR
{
    int cbStruct;
    HRESULT hr;
    BSTR description;
};
static_assert(sizeof(HH_LAST_ERROR) == 16);
