// The speed meter under an injected clock, the capability word and the text
// helpers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "netrelay/common/peer_ability.h"
#include "netrelay/common/speed_calculator.h"
#include "netrelay/common/string_utility.h"
#include "netrelay/common/utility.h"

namespace {

using namespace netrelay;

// Shared by the meter tests. The clock is a plain function pointer with nowhere to carry state, so
// each test sets this value before it builds its meter.
uint32_t g_tick = 0;
uint32_t fake_tick() { return g_tick; }

TEST(RelaySpeedMeter, WindowStory) {
  // Each step: move the clock, add bytes, read the rate.
  struct step {
    uint32_t tick;
    uint32_t add;
    // Bytes in the window divided by the time of the units it spans, with the current unit counted
    // whole: 1000 bytes in one 500 ms unit read as 2000 per second.
    uint64_t rate;
  };
  struct story {
    const char* name;
    uint32_t start, cycle, unit;
    std::vector<step> steps;
  };
  // In "pause" the read at 2000 falls in the fifth unit, so 1000 bytes over 2.5 s give 400, and
  // 500 more give 600. In "early ticks" 500 bytes over three units, 1.5 s, give 333, the fraction
  // dropped.
  const std::vector<story> stories = {
      {"new meter", 1000, 10, 500, {{1000, 0, 0}}},
      {"first unit", 1000, 10, 500, {{1000, 1000, 2000}, {1499, 0, 2000}}},
      {"one slot accumulates", 0, 10, 500, {{0, 100, 200}, {10, 100, 400}, {499, 100, 600}}},
      // Two units in the window: 1000 bytes over 1 s.
      {"second unit", 0, 10, 500, {{0, 1000, 2000}, {500, 0, 1000}}},
      // A pause of 3 units: those slots read 0, the older one still counts.
      {"pause", 0, 10, 500, {{0, 1000, 2000}, {2000, 0, 400}, {2000, 500, 600}}},
      // Longer than the window: everything passed over is zero.
      {"past the window", 0, 10, 500, {{0, 5000, 10000}, {4999, 0, 1000}, {5000, 0, 0}, {60000, 0, 0}}},
      {"full window", 0, 10, 500, {{0, 100, 200}, {4500, 100, 40}, {4999, 0, 40}, {5000, 0, 20}}},
      {"client meter", 0, 200, 25, {{0, 50, 2000}, {4999, 0, 10}}},
      // The tick wraps: the window starts again instead of spanning the wrap.
      {"tick wrap", 0xFFFFFF00u, 10, 500, {{0xFFFFFF00u, 1000, 2000}, {0xFFFFFFFFu, 0, 2000}, {100, 0, 0}, {100, 500, 1000}}},
      // Early ticks: the window is shorter than the ring, no wrap below zero.
      {"early ticks", 10, 10, 500, {{10, 500, 1000}, {1200, 0, 333}}},
  };
  for (const story& s : stories) {
    g_tick = s.start;
    speed_calculator meter(s.cycle, s.unit, &fake_tick);
    size_t i = 0;
    for (const step& st : s.steps) {
      g_tick = st.tick;
      // Steps that add nothing skip the call, so they show that speed() alone moves the window on.
      if (st.add) meter.add(st.add);
      EXPECT_EQ(meter.speed(), st.rate) << s.name << " step " << i;
      ++i;
    }
  }
}

TEST(RelaySpeedMeter, RestartClearsTheWindow) {
  g_tick = 100;
  speed_calculator meter(10, 500, &fake_tick);
  meter.add(5000);
  g_tick = 700;
  // Without the restart, the 5000 bytes would still be inside the ten-unit window at tick 700.
  meter.restart();
  EXPECT_EQ(meter.speed(), 0u);
}

TEST(RelayPeerAbility, LocalWordAndSetters) {
  EXPECT_EQ(peer_ability::local(), 0x69u);
  EXPECT_EQ(peer_ability::local(), 105u);
  // Bit 1 reads back as 0 even when every bit is passed in. Setting fin to 2 clears bit 5 alone,
  // FD to DD; 3 sets it again, so choke 0 then leaves FC.
  peer_ability all(0xFFFFFFFFu);
  EXPECT_EQ(all.value(), 0xFFFFFFFDu);
  all.set_fin(2);
  EXPECT_EQ(all.value(), 0xFFFFFFDDu);
  all.set_fin(3);
  all.set_choke(0);
  EXPECT_EQ(all.value(), 0xFFFFFFFCu);
}

TEST(RelayText, NumbersAddressesAndSplitting) {
  EXPECT_EQ(number_to_string(int32_t(INT32_MIN)), "-2147483648");
  EXPECT_EQ(number_to_string(uint32_t(4294967295u)), "4294967295");
  EXPECT_EQ(number_to_string(uint16_t(65535)), "65535");
  EXPECT_EQ(string_to_long(" 42abc"), 42);
  EXPECT_EQ(string_to_long("abc"), 0);
  EXPECT_EQ(string_to_long("-7"), -7);
  EXPECT_EQ(string_to_ip("255.255.255.255"), 0xFFFFFFFFu);
  // Text that is no address gives the same value as the broadcast address, so a caller cannot tell
  // the two apart by the result.
  EXPECT_EQ(string_to_ip("not.an.address"), 0xFFFFFFFFu);
  EXPECT_EQ(ip_to_string(string_to_ip("10.1.2.3")), "10.1.2.3");
  sockaddr_in a{};
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  a.sin_port = htons(8080);
  EXPECT_EQ(sockaddr_to_string(a), "127.0.0.1 : 8080");

  // An empty piece is kept at the front or in the middle, but a trailing separator adds none. So
  // ";" gives one empty piece and empty text gives no pieces.
  const std::vector<std::pair<std::string, std::vector<std::string>>> splits = {
      {"a;;b", {"a", "", "b"}}, {";a", {"", "a"}}, {"a;b;", {"a", "b"}}, {";", {""}}, {"", {}}};
  for (const auto& [text, parts] : splits) {
    // The old entry must be gone afterwards: split_string replaces the content of the vector and
    // does not append to it.
    std::vector<std::string> out{"stale"};
    split_string(text, ';', out);
    EXPECT_EQ(out, parts) << text;
  }
  // The match starts after "x: 1" and the line break, 4 + 2 = 6 characters.
  EXPECT_EQ(find_no_case("x: 1\r\ncontent-length: 5", "Content-Length"), 6u);
  EXPECT_EQ(find_no_case("ab", "abc"), std::string::npos);
}

TEST(RelayText, Base64HexAndProxyNames) {
  // The explicit length 3 keeps the zero byte inside the string; built from the literal alone, it
  // would end after "a".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("a\0b", 3), "YQBi"}, {"user:p@ss", "dXNlcjpwQHNz"}};
  for (const auto& [in, out] : rows) EXPECT_EQ(base64_encode(in), out);
  const uint8_t b[] = {0x00, 0xAB, 0x0F};
  EXPECT_EQ(bytes_to_hex_upper(b, 3), "00AB0F");
  EXPECT_EQ(bytes_to_hex_upper(b, 0), "");
  EXPECT_STREQ(proxy_type_name(HTTP_PROXY), "HTTP_PROXY");
  proxy_record fresh;
  EXPECT_EQ(fresh.type, NO_PROXY);
  EXPECT_EQ(fresh.port, 0);
}

}  // namespace
