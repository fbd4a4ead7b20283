// Reference counting and interface lookup shared by the graphics and stream objects.
#pragma once
#include <atomic>
#include <new>

#include "platform/ComPtr.h"
#include "platform/Unknown.h"

namespace platform::graphics {

// Implements AddRef and Release for one or more interfaces. The object is made with one
// reference, which the creator hands out.
template <typename... Interfaces>
class ComObject : public Interfaces...
{
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG AddRef() final { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() final
    {
        const ULONG left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ComObject() = default;
    ~ComObject() override = default;

private:
    std::atomic<ULONG> m_references{1};
};

template <typename First, typename...>
struct FirstOf
{
    using type = First;
};

// QueryInterface over the listed interfaces (each with its bases listed too, as wanted), plus
// IUnknown and the object's own class identifier Self::kClassId, which only code inside this
// library knows: it lets a call recognise the objects it made.
template <typename Self, typename... Offered>
HRESULT QueryFor(Self* self, REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    const bool found =
        ((riid == InterfaceId<Offered>::value ? (*object = static_cast<Offered*>(self), true) : false) || ...);
    if (!found) {
        if (riid == IID_IUnknown)
            *object = static_cast<IUnknown*>(static_cast<typename FirstOf<Offered...>::type*>(self));
        else if (riid == Self::kClassId)
            *object = self;
        else
            return E_NOINTERFACE;
    }
    self->AddRef();
    return S_OK;
}

// The object of class Impl behind an interface pointer, with a reference; null for a null
// pointer or an object made elsewhere.
template <typename Impl>
ComPtr<Impl> Recognise(IUnknown* object)
{
    void* found = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(Impl::kClassId, &found)))
        return {};
    return ComPtr<Impl>::Attach(static_cast<Impl*>(found));
}

// Hands a new reference to an out-parameter.
template <typename Interface, typename Impl>
void HandOut(const ComPtr<Impl>& object, Interface** out)
{
    Interface* p = object.Get();
    if (p != nullptr)
        p->AddRef();
    *out = p;
}

// Runs a call's body so that no exception leaves it: the services answer with status codes.
template <typename Body>
HRESULT Guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace platform::graphics
