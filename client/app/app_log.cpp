/*
 * Passes each line to one process-wide sink under one mutex, so a sink must not itself call
 * app_log.
 */
#include "client/app/app_log.h"

#include <mutex>

namespace client {

namespace {
std::mutex g_log_mutex;
app_log_sink g_log_sink;
}  // namespace

void set_app_log_sink(app_log_sink sink) {
  std::lock_guard<std::mutex> g(g_log_mutex);
  g_log_sink = std::move(sink);
}

void app_log(std::string_view line) {
  std::lock_guard<std::mutex> g(g_log_mutex);
  if (g_log_sink) g_log_sink(line);
}

}  // namespace client
