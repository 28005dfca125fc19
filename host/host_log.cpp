/*
 * Writes each message to standard error, bounded by its length.
 */
#include "host/host_log.h"

#include <cstdio>

namespace host {

void log_host_error(std::string_view text) {
  std::fprintf(stderr, "nimbo host: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace host
