// Where the per-user store lives and how it is read and replaced on disk.
#pragma once
#include <functional>
#include <string>

#include "registry/RegText.h"

namespace platform::registry {

struct StoreLocation
{
    std::string folder; // absolute; holds the store, its lock and the copy of a damaged store
};

// $XDG_CONFIG_HOME/glyphora (an absolute XDG_CONFIG_HOME only), else ~/.config/glyphora, where
// ~ is $HOME or the user's home folder. Looked up on every call, so a test or a host can move it.
bool LocateStore(StoreLocation& location);

// The store as it is now; no lock is needed, because a writer replaces the file whole. A
// missing store is empty and clean.
ParsedStore ReadStore(const StoreLocation& location);

// Under the store's lock: reads it, lets `change` modify it (change answers whether it did) and
// then writes it back atomically. Creates the folder (0700) when needed. A registry status.
LONG UpdateStore(const StoreLocation& location, const std::function<bool(Hive&)>& change);

} // namespace platform::registry
