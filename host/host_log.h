// Where the host reports failures it survives (a save that could not be
// written, a configuration it could not read). Standard error for now.
#pragma once

#include <string_view>

namespace host {

void log_host_error(std::string_view text);

}  // namespace host
