// A counted reference to a COM-style object: holds one count, releases it when cleared,
// replaced or destroyed.
#pragma once
#include <utility>

template <typename T>
class ComPtr
{
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new count on p.
    ComPtr(T* p) noexcept : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }

    // Adopts p without adding a count (p arrives with the caller's count).
    static ComPtr Attach(T* p) noexcept
    {
        ComPtr result;
        result.m_p = p;
        return result;
    }
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }

    void Reset() noexcept
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Out-parameter address for a creation call: the previous reference is released first.
    T** ReleaseAndGetAddressOf() noexcept
    {
        Reset();
        return &m_p;
    }
    T** GetAddressOf() noexcept { return &m_p; }

private:
    T* m_p = nullptr;
};
