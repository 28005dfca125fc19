// The configuration and statistics servers: the settings [server]
// config_server/config_port and stat_server/stat_port name them; without a
// host setting, the values supplied with the installation
// ("nimbo_install.ini", section [install]) as host[:port] do.
#pragma once

#include <cstdint>
#include <string>

namespace netrelay {

constexpr char INSTALL_RELAY_CONFIG_SERVER[] = "relay_config_server";
constexpr char INSTALL_RELAY_STAT_SERVER[] = "relay_stat_server";

struct relay_server {
  std::string host;
  uint16_t port = 0;
};

// "host[:port]"; port 0 when the text gives none or no number in 1..65535.
relay_server split_server(const std::string& text);

// The host setting with its port setting (default: the installation's port
// when the installation names the host, else 80). The host is empty (and an
// error logged) when neither the settings nor the installation name one.
relay_server config_server();
relay_server stat_server();

}  // namespace netrelay
