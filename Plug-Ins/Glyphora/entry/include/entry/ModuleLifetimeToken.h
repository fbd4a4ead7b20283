// The token whose presence means the library is initialised and not yet unloaded. The module's
// global holds one reference; an operation under way (a document load) holds another, so an
// unload on another thread cannot pull the token away from under it.
#pragma once
#include <atomic>
#include <cstdint>

struct CModuleLifetimeToken
{
    std::uint8_t* placeholder; // carries no data; freed with the record
    std::atomic<std::int32_t> count;
};

// Drops any token the global holds, then installs a new one holding the global's reference.
void CreateModuleLifetimeToken();
bool ModuleLifetimeTokenExists();
// Drops the global's reference and empties the global.
void DropModuleLifetimeToken();

// A reference to the token taken from the global; empty when there is none. Released on destruction.
class CModuleLifetimeRef
{
public:
    CModuleLifetimeRef();
    ~CModuleLifetimeRef();
    CModuleLifetimeRef(const CModuleLifetimeRef&) = delete;
    CModuleLifetimeRef& operator=(const CModuleLifetimeRef&) = delete;
    explicit operator bool() const { return m_token != nullptr; }

private:
    CModuleLifetimeToken* m_token;
};
