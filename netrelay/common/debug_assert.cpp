/*
 * Counts and logs failed assertions, then returns to the caller.
 */
#include "netrelay/common/debug_assert.h"

#include <atomic>

#include "netrelay/common/net_log.h"

namespace netrelay {
namespace {
std::atomic<uint32_t> g_failures{0};
}

void report_assertion(const char* expression, const char* file, int line) {
  static net_logger logger("impl_plugin_logger");
  // Counted before logging, so the total is right even when the log level drops the line.
  ++g_failures;
  NR_LOG(logger, error, "assertion failed: " << expression << ", file: " << file << ", line: " << line);
}

uint32_t assertion_failures() { return g_failures.load(); }

}  // namespace netrelay
