// The default hosts of the configuration and statistics servers: values
// supplied with the installation ("nimbo_install.ini", section [install]),
// which the settings server/config_server and server/stat_server override.
#pragma once

#include <string>

namespace netrelay {

constexpr char INSTALL_RELAY_CONFIG_SERVER[] = "relay_config_server";
constexpr char INSTALL_RELAY_STAT_SERVER[] = "relay_stat_server";

// Empty (and an error logged) when the installation has no value.
std::string default_config_server();
std::string default_stat_server();

}  // namespace netrelay
