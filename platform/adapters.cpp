/*
 * Builds the adapter list in two passes: the entries under /sys/class/net give one record each,
 * then getifaddrs adds IPv4 addresses to the records whose name matches. list_adapters is the
 * switch in front: it runs the installed source, or system_adapters when none is set. The
 * installed source is the only shared state and is read and replaced under one mutex.
 */
#include "platform/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace platform {

namespace {
std::mutex g_source_mutex;
adapter_source g_source;

// A file that is missing or cannot be read gives an empty string, so the tests on its content
// simply fail to match.
std::string read_line(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string s;
  std::getline(f, s);
  return s;
}
}  // namespace

std::vector<adapter_info> system_adapters() {
  std::vector<adapter_info> out;
  namespace fs = std::filesystem;
  // With an error code the constructor does not throw; if the folder cannot be opened, the loop
  // has no entries.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
    adapter_info a;
    a.name = entry.path().filename().string();
    if (a.name == "lo") continue;
    a.index = static_cast<uint32_t>(std::strtoul(read_line(entry.path() / "ifindex").c_str(), nullptr, 10));
    if (read_line(entry.path() / "type") == "772") continue;  // ARPHRD_LOOPBACK
    std::error_code ec2;
    a.physical = fs::exists(entry.path() / "device", ec2);
    a.description = a.physical ? "Network adapter " + a.name : "Virtual adapter " + a.name;
    unsigned m[6];
    std::string addr = read_line(entry.path() / "address");
    // All six parts must parse; otherwise the MAC stays zero with length 0.
    if (std::sscanf(addr.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6) {
      for (int i = 0; i < 6; ++i) a.mac[static_cast<size_t>(i)] = static_cast<uint8_t>(m[i]);
      a.mac_length = 6;
    }
    a.up = read_line(entry.path() / "operstate") == "up";
    // Checked before the type, because wireless adapters usually report the Ethernet type 1 as
    // well.
    if (fs::exists(entry.path() / "wireless", ec2))
      a.if_type = 71;
    else if (read_line(entry.path() / "type") == "1")  // ARPHRD_ETHER
      a.if_type = 6;
    out.push_back(std::move(a));
  }
  ifaddrs* ifa = nullptr;
  if (getifaddrs(&ifa) == 0) {
    for (ifaddrs* p = ifa; p; p = p->ifa_next) {
      // getifaddrs may list an interface with a null address.
      if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
      char buf[INET_ADDRSTRLEN];
      auto* sin = reinterpret_cast<sockaddr_in*>(p->ifa_addr);
      if (!inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
      for (auto& a : out)
        if (a.name == p->ifa_name) a.ipv4.emplace_back(buf);
    }
    freeifaddrs(ifa);
  }
  std::sort(out.begin(), out.end(), [](const adapter_info& x, const adapter_info& y) { return x.index < y.index; });
  return out;
}

std::vector<adapter_info> list_adapters() {
  adapter_source s;
  {
    std::lock_guard<std::mutex> g(g_source_mutex);
    // Copied out so that the source runs without the lock held; a source that itself calls into
    // these functions does not deadlock.
    s = g_source;
  }
  return s ? s() : system_adapters();
}

adapter_source set_adapter_source(adapter_source source) {
  std::lock_guard<std::mutex> g(g_source_mutex);
  std::swap(g_source, source);
  return source;
}

}  // namespace platform
