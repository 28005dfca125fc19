// The layer's debug assertion: a broken invariant is reported (expression,
// file, line) on the "impl_plugin_logger" logger and counted, and the code
// goes on. It is never a way of reporting errors.
#pragma once

#include <cstdint>

namespace netrelay {

void report_assertion(const char* expression, const char* file, int line);
// Failed assertions since the process started (tests check it stays 0).
uint32_t assertion_failures();

}  // namespace netrelay

#define NR_ASSERT(cond)                                                   \
  do {                                                                    \
    if (!(cond)) ::netrelay::report_assertion(#cond, __FILE__, __LINE__); \
  } while (0)
