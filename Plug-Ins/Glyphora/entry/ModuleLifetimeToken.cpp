/*
 * Keeps a reference-counted token behind an atomic global pointer. The global holds one share and
 * each CModuleLifetimeRef that finds a token holds another, so a dropped token lives until its
 * last holder lets go.
 */
#include "entry/ModuleLifetimeToken.h"

namespace {

std::atomic<CModuleLifetimeToken*> g_ModuleLifetimeToken{nullptr};

void AddRef(CModuleLifetimeToken* token)
{
    token->count.fetch_add(1, std::memory_order_relaxed);
}

void Release(CModuleLifetimeToken* token)
{
    // The holder whose decrement leaves zero or less frees it.
    if (token->count.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) {
        delete token->placeholder;
        delete token;
    }
}

} // namespace

void CreateModuleLifetimeToken()
{
    DropModuleLifetimeToken();
    auto* token = new CModuleLifetimeToken{new std::uint8_t(0), {0}};
    g_ModuleLifetimeToken.store(token, std::memory_order_release);
    AddRef(token);
}

bool ModuleLifetimeTokenExists()
{
    return g_ModuleLifetimeToken.load(std::memory_order_acquire) != nullptr;
}

void DropModuleLifetimeToken()
{
    // The exchange hands the old pointer to one caller only, so overlapping drops release the
    // global's share once.
    if (CModuleLifetimeToken* token = g_ModuleLifetimeToken.exchange(nullptr, std::memory_order_acq_rel))
        Release(token);
}

CModuleLifetimeRef::CModuleLifetimeRef() : m_token(g_ModuleLifetimeToken.load(std::memory_order_acquire))
{
    if (m_token)
        AddRef(m_token);
}

CModuleLifetimeRef::~CModuleLifetimeRef()
{
    if (m_token)
        Release(m_token);
}
