// The one call site of a part of the main window that comes later: it logs
// where that part would run.
#pragma once

#include <string>
#include <string_view>

#include "client/app/app_log.h"

namespace client {

inline void not_built(std::string_view what) { app_log(std::string("not built yet: ") + std::string(what)); }

}  // namespace client
