#pragma once
#include <functional>

namespace bm::mcp {

// Process-wide settings the entry makes before any handler runs.

// The in-memory time-bounded cache of this process: on at start. Switching it
// off empties it; long-running modes run with it off so they never serve stale
// hub state from a cache that nobody refreshes.
bool cache_enabled();
void set_cache_enabled(bool enabled);
// Empties every in-memory cache of the process.
void clear_caches();
// A cache of the process registers how it is emptied; called by clear_caches.
void register_cache_clearer(std::function<void()> clear);

// Closes every descriptor from 3 through 511, ignoring errors, so a long-running
// mode holds no pipe or socket of the program that started it.
void close_inherited_descriptors();

}  // namespace bm::mcp
