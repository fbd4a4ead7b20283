// The system's object model (IUnknown, IID_PPV_ARGS).
#pragma once
#include "platform/WinTypes.h"

#include <unknwn.h>

// The identifier of an interface type where a call takes it apart from its out-address. The
// compiler's __uuidof, since the import libraries do not define every interface's IID_ constant.
template <typename Interface>
const IID& InterfaceIdOf()
{
    return __uuidof(Interface);
}
