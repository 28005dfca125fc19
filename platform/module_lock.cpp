/*
 * Keeps one atomic count; relaxed ordering makes each change indivisible but does not order access
 * to other data.
 */
#include "platform/module_lock.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<int32_t> g_lock_count{0};
}
void module_lock() { g_lock_count.fetch_add(1, std::memory_order_relaxed); }
void module_unlock() { g_lock_count.fetch_sub(1, std::memory_order_relaxed); }
int32_t module_lock_count() { return g_lock_count.load(std::memory_order_relaxed); }
}  // namespace platform
