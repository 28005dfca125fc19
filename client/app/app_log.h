// The client's phase log. The program's start-up points it at its log file;
// until then (and in tests that set nothing) lines go nowhere. Lines never
// carry credentials. Any thread.
#pragma once

#include <functional>
#include <string_view>

namespace client {

using app_log_sink = std::function<void(std::string_view line)>;

void set_app_log_sink(app_log_sink sink);
void app_log(std::string_view line);

}  // namespace client
