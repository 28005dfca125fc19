/*
 * Feeds made-up adapter lists to get_device_id and checks which address it picks, how it writes it
 * and when it remembers it. The adapter source and the cached id outlive a single test, so the
 * fixture sets the one and clears the other before a case and resets both after it. The last test
 * looks at the system's adapter list instead.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/device_id.h"
#include "platform/adapters.h"

namespace {

using framework::get_device_id;
using platform::adapter_info;

adapter_info adapter(const std::string& description, std::array<uint8_t, 6> mac, uint32_t mac_length = 6) {
  adapter_info a;
  a.name = description;
  a.description = description;
  a.mac = mac;
  a.mac_length = mac_length;
  a.physical = description.find("Virtual") == std::string::npos;
  return a;
}

const std::array<uint8_t, 6> kWired = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Installs a fixed adapter list and a fresh cache for one case.
class DeviceId : public ::testing::Test {
 protected:
  void use(std::vector<adapter_info> list) {
    // The list is captured by value because the source is called after use has returned. Without
    // the cache reset that follows, an id found earlier would be returned and the new list never
    // looked at.
    platform::set_adapter_source([list] { return list; });
    framework::detail::reset_device_id_cache();
  }
  void TearDown() override {
    platform::set_adapter_source({});
    framework::detail::reset_device_id_cache();
  }
};

TEST_F(DeviceId, SelectionTable) {
  struct row {
    const char* what;
    std::vector<adapter_info> list;
    const char* id;  // nullptr: none found
  };
  // Eleven rejected entries put the usable one in twelfth place, where it is not reached; ten
  // rejected ones put it in eleventh, where it is. Together the two lists pin the limit at eleven
  // entries.
  std::vector<adapter_info> twelve(11, adapter("PPP link", kWired));
  twelve.push_back(adapter("Network adapter eth0", kWired));
  std::vector<adapter_info> eleventh(10, adapter("Virtual adapter veth", kWired));
  eleventh.push_back(adapter("Network adapter eth0", kWired));
  std::vector<adapter_info> many(20, adapter("Network adapter eth0", kWired));
  // In the address row the descriptions are neutral, so the first eight entries are refused by
  // address alone. The ninth differs from the fourth only in having C1 for C0 and is accepted, so
  // sharing the first three bytes is not enough to be refused.
  const row rows[] = {
      {"dial-up first", {adapter("WAN PPP Interface", {1, 2, 3, 4, 5, 6}), adapter("Network adapter eth0", kWired)},
       "00-1A-2B-3C-4D-5E"},
      {"description words",
       {adapter("VMare NAT", {1, 1, 1, 1, 1, 1}), adapter("Virtual adapter docker0", {2, 2, 2, 2, 2, 2}),
        adapter("SLIP", {3, 3, 3, 3, 3, 3}), adapter("P.P.P over x", {4, 4, 4, 4, 4, 4}),
        adapter("Network adapter wlan0", {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45})},
       "AB-CD-EF-01-23-45"},
      {"words are case-sensitive", {adapter("ppp and virtual", {0x0A, 0, 0, 0, 0, 1})}, "0A-00-00-00-00-01"},
      {"virtual addresses",
       {adapter("a", {0x44, 0x45, 0x53, 0x54, 0x99, 0x98}), adapter("b", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        adapter("c", {0, 0, 0, 0, 0, 0}), adapter("d", {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}),
        adapter("e", {0x00, 0xE0, 0x06, 0x09, 0x55, 0x66}), adapter("f", {0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50}),
        adapter("g", {0x02, 0x50, 0xF2, 0x3D, 0x00, 0x01}), adapter("h", {0x06, 0x00, 0xAF, 0x09, 0x0C, 0x00}),
        adapter("i", {0x00, 0x50, 0x56, 0xC1, 0x00, 0x08})},
       "00-50-56-C1-00-08"},
      {"no address reads as zeros", {adapter("tun0", {}, 0)}, nullptr},
      {"only the twelfth usable", twelve, nullptr},
      {"the eleventh is still looked at", eleventh, "00-1A-2B-3C-4D-5E"},
      {"a long list does not fail", many, "00-1A-2B-3C-4D-5E"},
      {"empty list", {}, nullptr},
  };
  for (const auto& r : rows) {
    use(r.list);
    // The leftover value shows that a failed lookup empties the string.
    std::string id = "stale";
    EXPECT_EQ(get_device_id(id), r.id != nullptr) << r.what;
    EXPECT_EQ(id, r.id ? r.id : "") << r.what;
  }
}

TEST_F(DeviceId, CachedOnceFoundRetriedOtherwise) {
  use({adapter("Virtual adapter br0", kWired)});
  std::string id;
  EXPECT_FALSE(get_device_id(id));
  // Set directly and not through use, which would clear the cache and so hide whether the failure
  // had been remembered.
  platform::set_adapter_source([] { return std::vector<adapter_info>{adapter("Network adapter eth0", kWired)}; });
  EXPECT_TRUE(get_device_id(id));  // nothing was cached, so it looks again
  EXPECT_EQ(id, "00-1A-2B-3C-4D-5E");
  platform::set_adapter_source(
      [] { return std::vector<adapter_info>{adapter("Network adapter eth1", {0x10, 0x20, 0x30, 0x40, 0x50, 0x60})}; });
  id.clear();
  EXPECT_TRUE(get_device_id(id));
  EXPECT_EQ(id, "00-1A-2B-3C-4D-5E");
}

TEST_F(DeviceId, SystemListHasNoLoopbackAndMarksVirtual) {
  // Takes whatever adapters the system reports and passes when there are none.
  for (const auto& a : platform::system_adapters()) {
    EXPECT_NE(a.name, "lo");
    EXPECT_EQ(a.description.find("Virtual") != std::string::npos, !a.physical) << a.name;
  }
}

}  // namespace
