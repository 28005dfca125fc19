// The machine's network adapters, in index order, loopback left out.
// The source is replaceable so tests can fill the list themselves.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct adapter_info {
  std::string name;         // interface name, e.g. "eth0"
  std::string description;  // "Virtual ..." for interfaces with no device behind them
  uint32_t index = 0;
  std::array<uint8_t, 6> mac{};
  uint32_t mac_length = 0;  // 0 when the interface has no hardware address
  bool physical = false;    // backed by a device (has /sys/class/net/<if>/device)
  bool up = false;
  uint32_t if_type = 0;  // interface type: 6 Ethernet, 71 IEEE 802.11, 0 other
  std::vector<std::string> ipv4;  // dotted addresses
};

using adapter_source = std::function<std::vector<adapter_info>()>;

std::vector<adapter_info> list_adapters();
// Replaces the source (an empty function restores the system's); returns the old one.
adapter_source set_adapter_source(adapter_source source);
// The system's list, from /sys/class/net and getifaddrs.
std::vector<adapter_info> system_adapters();

}  // namespace platform
