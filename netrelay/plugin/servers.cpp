/*
 * Works out the host and port of two servers from the settings, falling back to one text supplied
 * with the installation. Both lookups run through configured(), which parses the installation text
 * when the host setting is empty; the port found there then serves as the default for the port
 * setting.
 */
#include "netrelay/plugin/servers.h"

#include "netrelay/common/net_log.h"
#include "netrelay/sim_class/setting.h"
#include "platform/install_config.h"

namespace netrelay {
namespace {

constexpr uint16_t DEFAULT_PORT = 80;

std::string install_value(const char* key) {
  static net_logger logger("utility");
  const std::optional<std::string> v = platform::current_install_config().value(platform::INSTALL_SECTION, key);
  if (!v || v->empty()) {
    NR_LOG(logger, error, "the installation names no " << key);
    return {};
  }
  return *v;
}

relay_server configured(const char* host_key, const char* port_key, const char* install_key) {
  relay_server s;
  s.host = setting::read_string("server", host_key, "");
  if (s.host.empty()) s = split_server(install_value(install_key));
  const uint16_t fallback = s.port ? s.port : DEFAULT_PORT;
  s.port = static_cast<uint16_t>(setting::read_int("server", port_key, fallback));
  return s;
}

}  // namespace

relay_server split_server(const std::string& text) {
  relay_server s;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    s.host = text;
    return s;
  }
  s.host = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  uint32_t port = 0;
  for (char c : digits) {
    // The test comes before the multiplication, so the largest value computed is 65535 * 10 + 9
    // and the sum cannot wrap. A bad character leaves port 0: "relay:80x" gives host "relay", port
    // 0.
    if (c < '0' || c > '9' || port > 65535) return s;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port >= 1 && port <= 65535) s.port = static_cast<uint16_t>(port);
  return s;
}

relay_server config_server() { return configured("config_server", "config_port", INSTALL_RELAY_CONFIG_SERVER); }
relay_server stat_server() { return configured("stat_server", "stat_port", INSTALL_RELAY_STAT_SERVER); }

}  // namespace netrelay
