// The lock count of the component module this code is linked into.
// Each module links its own copy (static library, hidden symbols), so every
// shared object counts for itself, as DllCanUnloadNow expects.
#pragma once

#include <cstdint>

namespace platform {
void module_lock();
void module_unlock();
int32_t module_lock_count();
}  // namespace platform
