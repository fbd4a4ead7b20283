// The counted-reference object model shared by the graphics and stream services: every object is
// reached through an interface derived from IUnknown, lives while it has references, and answers
// QueryInterface for the interfaces it implements.
#pragma once
#include <type_traits>

#include "platform/WinTypes.h"

struct IUnknown
{
    // On success *object holds the interface with one new reference; otherwise it is set to null.
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0; // the object goes with its last reference

protected:
    // Objects are destroyed only by their last Release.
    virtual ~IUnknown() = default;
};

// The interface identifier of an interface type, for IID_PPV_ARGS and typed queries. Each header
// that declares an interface defines it for that interface with GLYPHORA_INTERFACE_ID.
template <typename Interface>
struct InterfaceId;

#define GLYPHORA_INTERFACE_ID(Interface, iid)                                                      \
    template <>                                                                                    \
    struct InterfaceId<Interface>                                                                  \
    {                                                                                              \
        static constexpr const IID& value = iid;                                                   \
    }

inline constexpr IID IID_IUnknown = {0x055B5153, 0x3680, 0x479D, {0xA7, 0x70, 0xDE, 0xB0, 0x47, 0x31, 0x38, 0xB0}};
GLYPHORA_INTERFACE_ID(IUnknown, IID_IUnknown);

// The identifier of an interface type where a call takes it apart from its out-address.
template <typename Interface>
constexpr const IID& InterfaceIdOf()
{
    return InterfaceId<Interface>::value;
}

template <typename Interface>
void** IID_PPV_ARGS_Helper(Interface** pp)
{
    static_assert(std::is_base_of_v<IUnknown, Interface>, "not an interface type");
    return reinterpret_cast<void**>(pp);
}

// The identifier and out-address pair for a query or creation call:
//     device->QueryInterface(IID_PPV_ARGS(slot.ReleaseAndGetAddressOf()));
#define IID_PPV_ARGS(pp)                                                                           \
    InterfaceId<std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>>::value,                \
        IID_PPV_ARGS_Helper(pp)
