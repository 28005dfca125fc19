/*
 * Checks the tab-separated line a reporter builds from its environment, its identity values and
 * one record. The tests drive a protocol_stat_V2 on a machine with a fixed clock and adapters, cut
 * the line with split_tabs and compare fields by index: 0 is the date, 1 to 8 the environment and
 * app key, 9 to 11 the address and ids, 12 to 29 the record. init_env has to follow a change of
 * adapters or version before a line shows it, while the date is read anew for each line.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "stat/protocol_stat.h"
#include "stat/tests/stat_test_env.h"
#include "tests/support/temp_dir.h"

namespace {

using nimbo_stat::protocol_stat_V2;
using nimbo_stat::stat_record;
using stat_test::adapter;
using stat_test::dashes;

// machine comes first so that clock and adapters are fixed before stat is built, and dir before
// stat because stat takes its path from it.
class StatLine : public ::testing::Test {
 protected:
  stat_test::fixed_machine machine;
  nimbo_test::temp_dir dir;
  protocol_stat_V2 stat{(dir.path() / "report").string()};
};

TEST_F(StatLine, EmptyRecordAndEnvironment) {
  stat.init_env();
  std::string line = stat.build_line({});
  // One date, 11 environment fields and 18 record fields make 30, hence the 29 tabs. k_env_fields
  // brings its own tab at both ends.
  EXPECT_EQ(line, "[20/Nov/2013:18:29:55 +0800]" + std::string(stat_test::k_env_fields) + dashes(18) + "\n");
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 29);

  // Before the environment is filled every field of it is "-".
  protocol_stat_V2 fresh{(dir.path() / "other").string()};
  auto f = stat_test::split_tabs(fresh.build_line({}));
  for (size_t i = 1; i <= 7; ++i) EXPECT_EQ(f[i], "-") << i;
}

TEST_F(StatLine, RecordValuesAndIdentity) {
  stat.init_env();
  stat.set_app_key("abcdefghij");
  stat.set_client_ip("10.0.0.7");
  stat.set_client_ip("");  // ignored
  stat.set_client_ip(nullptr);
  stat.set_nimbo_id((1ull << 32) + 5);
  stat.set_kova_id(UINT64_MAX);
  // Value n lands in f[11 + n]: 1 gives f[12], 18 gives f[29]. 0 and 19 lie outside that range and
  // must neither overwrite f[11] nor add a 31st field.
  stat_record r{{1, "GET /2/files"}, {2, "200"}, {3, ""}, {9, "a\tb\nc"}, {0, "x"}, {19, "y"}, {18, "last"}};
  auto f = stat_test::split_tabs(stat.build_line(r));
  ASSERT_EQ(f.size(), 30u);
  EXPECT_EQ(f[2], "abcdefghij");
  EXPECT_EQ(f[9], "10.0.0.7");
  EXPECT_EQ(f[10], "4294967301");
  EXPECT_EQ(f[11], "18446744073709551615");
  EXPECT_EQ(f[12], "GET /2/files");
  EXPECT_EQ(f[13], "200");
  EXPECT_EQ(f[14], "");  // set to an empty text
  EXPECT_EQ(f[15], "-");
  EXPECT_EQ(f[20], "a b c");  // one record stays one line
  EXPECT_EQ(f[21], "-");
  EXPECT_EQ(f[29], "last\n");

  stat.set_nimbo_id(0);
  f = stat_test::split_tabs(stat.build_line({}));
  EXPECT_EQ(f[10], "-");

  // The key buffer holds 30 characters.
  stat.set_app_key("0123456789012345678901234567890123456789");
  EXPECT_EQ(stat_test::split_tabs(stat.build_line({}))[2], "012345678901234567890123456789");
  stat.set_app_key(nullptr);
  EXPECT_EQ(stat_test::split_tabs(stat.build_line({}))[2], "012345678901234567890123456789");
}

// The offset may carry the date over a day, month or year: 1 Jan 02:03:04 UTC less 300 minutes is
// 31 Dec 21:03:04. The printed zone drops its minutes toward zero, so -210 reads -0300 although
// the clock moves by 3:30.
TEST_F(StatLine, DateAndZone) {
  struct zone_case {
    platform::civil_time utc;
    int64_t offset_minutes;
    const char* date;
  } cases[] = {
      {{2013, 11, 20, 18, 29, 55}, 0, "[20/Nov/2013:18:29:55 -0000]"},
      {{2013, 11, 19, 20, 0, 0}, 480, "[20/Nov/2013:04:00:00 +0800]"},  // UTC still the day before
      {{2013, 11, 20, 15, 59, 59}, 480, "[20/Nov/2013:23:59:59 +0800]"},
      {{2013, 1, 1, 2, 3, 4}, -300, "[31/Dec/2012:21:03:04 -0500]"},
      {{2013, 6, 5, 12, 0, 0}, -600, "[05/Jun/2013:02:00:00 -1000]"},
      {{2013, 6, 5, 12, 0, 0}, 600, "[05/Jun/2013:22:00:00 +1000]"},
      {{2013, 6, 5, 12, 0, 0}, 330, "[05/Jun/2013:17:30:00 +0500]"},   // half-hour zones keep whole hours
      {{2013, 6, 5, 12, 0, 0}, -210, "[05/Jun/2013:08:30:00 -0300]"},
      {{2012, 2, 29, 23, 0, 0}, 60, "[01/Mar/2012:00:00:00 +0100]"},
  };
  for (const auto& c : cases) {
    machine.set_time(platform::seconds_of(c.utc), c.offset_minutes * 60);
    EXPECT_EQ(stat_test::split_tabs(stat.build_line({}))[0], c.date) << c.offset_minutes;
  }
}

// Virtual adapters and those without a hardware address are passed over. Of two adapters with type
// 71 the last is kept, of two with type 0 the first. When none is left the address is a quoted
// dash, unlike the bare dash before init_env.
TEST_F(StatLine, MacAddressAndNetworkType) {
  struct mac_case {
    const char* name;
    std::vector<platform::adapter_info> adapters;
    const char* mac;
    const char* network;
  } cases[] = {
      {"none", {}, "\"-\"", "-"},
      {"virtual only", {adapter("veth0", 1, 6, false)}, "\"-\"", "-"},
      {"no hardware address", {[] { auto a = adapter("eth0", 1, 6, true); a.mac_length = 0; return a; }()}, "\"-\"", "-"},
      {"ethernet and wireless", {adapter("wlan0", 2, 71, true), adapter("eth0", 1, 6, true)}, "\"00-1a-2b-3c-4d-01\"", "lan"},
      {"wireless only", {adapter("wlan0", 2, 71, true)}, "\"00-1a-2b-3c-4d-02\"", "wifi"},
      {"last wireless", {adapter("wlan0", 2, 71, true), adapter("wlan1", 3, 71, true)}, "\"00-1a-2b-3c-4d-03\"", "wifi"},
      {"virtual ethernet dropped", {adapter("veth0", 1, 6, false), adapter("wlan0", 2, 71, true)}, "\"00-1a-2b-3c-4d-02\"", "wifi"},
      {"other type", {adapter("ib0", 4, 0, true), adapter("ib1", 5, 0, true)}, "\"00-1a-2b-3c-4d-04\"", "-"},
  };
  for (const auto& c : cases) {
    // A reporter keeps an address once chosen, so a shared one would carry the result of one case
    // into the next.
    protocol_stat_V2 s{(dir.path() / "r").string()};
    machine.set_adapters(c.adapters);
    s.init_env();
    auto f = stat_test::split_tabs(s.build_line({}));
    EXPECT_EQ(f[7], c.mac) << c.name;
    EXPECT_EQ(f[8], c.network) << c.name;
  }
  // Once chosen, an address stays when no adapter is found later.
  machine.set_adapters({adapter("wlan0", 2, 71, true)});
  stat.init_env();
  machine.set_adapters({});
  stat.init_env();
  auto f = stat_test::split_tabs(stat.build_line({}));
  EXPECT_EQ(f[7], "\"00-1a-2b-3c-4d-02\"");
  EXPECT_EQ(f[8], "wifi");
}

TEST_F(StatLine, ProgramVersionAndSystemName) {
  platform::set_program_product_version(std::nullopt);
  stat.init_env();
  EXPECT_EQ(stat_test::split_tabs(stat.build_line({}))[3], "-");
  platform::set_program_product_version(platform::product_version{2, 0, 65535, 7});
  stat.init_env();
  EXPECT_EQ(stat_test::split_tabs(stat.build_line({}))[3], "\"2.0.65535.7\"");
  platform::set_program_product_version(std::nullopt);  // unreadable later: the last value stays
  stat.init_env();
  EXPECT_EQ(stat_test::split_tabs(stat.build_line({}))[3], "\"2.0.65535.7\"");

  // Double quotes turn into single ones and a tab into a space, because the name itself stands in
  // double quotes within a tab-separated line.
  EXPECT_EQ(nimbo_stat::os_name({"Linux", "6.1.0", "Debian \"x\"\tGNU"}), "Debian 'x' GNU; Linux 6.1.0");
  EXPECT_EQ(nimbo_stat::os_name({"Linux", "6.1.0", ""}), "Linux 6.1.0");
  EXPECT_EQ(nimbo_stat::os_name({"", "", "Alpine"}), "Alpine");
  EXPECT_EQ(nimbo_stat::os_name({}), "Unknow Version");
}

TEST_F(StatLine, CustomErrorRecord) {
  stat.init_env();
  // The code is printed as an unsigned 32-bit number: -1 becomes 2^32 - 1 = 4294967295.
  for (auto [code, text] : {std::pair<int32_t, const char*>{5, "5"}, {-1, "4294967295"}}) {
    stat.report_custom_error(code);
    auto f = stat_test::split_tabs(stat.last_custom_error_line());
    ASSERT_EQ(f.size(), 30u);
    for (size_t i = 12; i < 30; ++i) {
      if (i == 26)
        EXPECT_EQ(f[i], "pc_custom_error");
      else if (i == 27)
        EXPECT_EQ(f[i], text);
      else
        EXPECT_EQ(f[i], i == 29 ? "-\n" : "-") << i;
    }
  }
  // The name holds the fixed clock's local time, 10:29:55 UTC plus 8 hours. As that clock stands
  // still, both records go to the same file.
  std::string file = nimbo_test::read_file(dir.path() / "report" / "Log_20131120182955_UnArchived.txt");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
  EXPECT_NE(file.find("\tpc_custom_error\t4294967295\t-\t-\n"), std::string::npos);
}

}  // namespace
