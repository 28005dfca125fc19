#include "framework/device_id.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/adapters.h"

namespace framework {

namespace {

std::mutex g_lock;
std::string g_cached;

// Only the first entries of the list are looked at, as many as the adapter
// walk has always covered.
constexpr size_t kMaxAdaptersWalked = 11;

bool skipped_by_description(const std::string& d) {
  for (const char* word : {"PPP", "VMare", "Virtual", "SLIP", "P.P.P"})
    if (d.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

bool is_virtual_adapter_mac(const uint8_t* mac) {
  struct pattern {
    uint8_t bytes[6];
    size_t compared;
  };
  static const pattern kPatterns[] = {
      {{0x44, 0x45, 0x53, 0x54, 0, 0}, 4},          {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 6},    {{0x00, 0x50, 0x56, 0xC0, 0, 0}, 4},
      {{0x00, 0xE0, 0x06, 0x09, 0x55, 0x66}, 6},    {{0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50}, 6},
      {{0x02, 0x50, 0xF2, 0x3D, 0x00, 0x01}, 6},    {{0x06, 0x00, 0xAF, 0x09, 0x0C, 0x00}, 6},
  };
  for (const auto& p : kPatterns)
    if (std::memcmp(mac, p.bytes, p.compared) == 0) return true;
  return false;
}

bool get_device_id(std::string& id) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_cached.empty()) {
    id = g_cached;
    return true;
  }
  id.clear();
  const auto adapters = platform::list_adapters();
  for (size_t i = 0; i < adapters.size() && i < kMaxAdaptersWalked; ++i) {
    const auto& a = adapters[i];
    // The first six bytes whatever the stated length: an interface without an
    // address reads as all zeros and is skipped as such.
    if (skipped_by_description(a.description) || is_virtual_adapter_mac(a.mac.data())) continue;
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", a.mac[0], a.mac[1], a.mac[2], a.mac[3], a.mac[4],
                  a.mac[5]);
    g_cached = id = buf;
    return true;
  }
  return false;
}

namespace detail {
void reset_device_id_cache() {
  std::lock_guard<std::mutex> g(g_lock);
  g_cached.clear();
}
}  // namespace detail

}  // namespace framework
