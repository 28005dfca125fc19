#include "netrelay/plugin/servers.h"

#include "netrelay/common/net_log.h"
#include "platform/install_config.h"

namespace netrelay {
namespace {

std::string install_value(const char* key) {
  static net_logger logger("utility");
  const std::optional<std::string> v = platform::current_install_config().value(platform::INSTALL_SECTION, key);
  if (!v || v->empty()) {
    NR_LOG(logger, error, "the installation names no " << key);
    return {};
  }
  return *v;
}

}  // namespace

std::string default_config_server() { return install_value(INSTALL_RELAY_CONFIG_SERVER); }
std::string default_stat_server() { return install_value(INSTALL_RELAY_STAT_SERVER); }

}  // namespace netrelay
