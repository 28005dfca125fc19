// The statistics client over the real Nimbo_dl_stat.so: the lines its
// records become in the report file, the ids at their full width, and the
// missing library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "client/app/stat_client.h"
#include "platform/program_info.h"
#include "stat/tests/stat_test_env.h"
#include "tests/support/temp_dir.h"

namespace {

using client::stat_client;
using stat_test::split_tabs;

constexpr const char* k_module = NIMBO_BIN_DIR "/Nimbo_dl_stat.so";

class ClientStat : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", (dir.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    platform::set_program_directory(dir.str());
  }
  void TearDown() override { platform::set_program_directory(""); }

  // Fields 10 to 12 (client IP, user id, maker id) and 22 to 26 (custom type,
  // key 1, value 1, key 2, value 2) of each line.
  std::vector<std::vector<std::string>> lines() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(nimbo_test::read_file(dir.path() / "report/Log_20131120182955_UnArchived.txt"));
    for (std::string line; std::getline(in, line);) {
      auto f = split_tabs(line);
      EXPECT_EQ(f.size(), 30u) << line;
      if (f.size() == 30) out.push_back({f[9], f[10], f[11], f[21], f[22], f[23], f[24], f[25]});
    }
    return out;
  }

  stat_test::fixed_machine machine;
  nimbo_test::temp_dir dir;
};

TEST_F(ClientStat, RecordsBecomeLines) {
  stat_client stat;
  std::vector<std::u16string> notices;
  stat.load_from(k_module, "appkey", [&](const std::u16string& t) { notices.push_back(t); });
  ASSERT_TRUE(stat.has_objects());
  EXPECT_TRUE(notices.empty());

  stat.report_crash("Nimbo_Oru_crash_20131120182955.dmp", 0xC0000005u);  // before any other record
  stat.report_start();
  stat.report_user_event("click", "刷新");
  stat.report_user_event("dbclick", "List");  // nothing left over from the first event
  stat.report_crash(nullptr, 5);
  // Ids above 32 bits keep every bit.
  stat.set_identity(u"12884901889", u"98765432109876");
  transfer_stat_record transfer;
  transfer.head[2] = "10.1.2.3";
  transfer.values[0] = "GET /2/files";
  transfer.custom[0] = "upload";
  transfer.custom[1] = "speed";
  transfer.custom[2] = "12";
  stat.report_transfer(transfer);
  transfer.head[2] = "";  // keeps the previous client IP
  transfer.custom[2] = "13";
  stat.report_transfer(transfer);
  stat.set_identity(u"not a number", u"");  // an empty user id sets nothing
  stat.report_start();                       // nothing left over from the transfer

  stat.release();
  EXPECT_FALSE(stat.has_objects());
  stat.report_start();  // after the exit sequence: nothing

  using row = std::vector<std::string>;
  EXPECT_EQ(lines(), (std::vector<row>{
                         {"-", "-", "-", "crash", "crash_file_name", "Nimbo_Oru_crash_20131120182955.dmp",
                          "ExceptionCode", "3221225477"},
                         {"-", "-", "-", "start", "-", "-", "-", "-"},
                         {"-", "-", "-", "user_event", "event", "刷新_click", "-", "-"},
                         {"-", "-", "-", "user_event", "event", "List_dbclick", "-", "-"},
                         {"-", "-", "-", "crash", "-", "-", "-", "-"},
                         {"10.1.2.3", "98765432109876", "12884901889", "upload", "speed", "12", "-", "-"},
                         {"10.1.2.3", "98765432109876", "12884901889", "upload", "speed", "13", "-", "-"},
                         {"10.1.2.3", "98765432109876", "12884901889", "start", "-", "-", "-", "-"},
                     }));
  // The application key is the line's third field.
  std::istringstream in(nimbo_test::read_file(dir.path() / "report/Log_20131120182955_UnArchived.txt"));
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(split_tabs(first)[2], "appkey");
}

TEST_F(ClientStat, MissingLibraryIsToldAndNothingIsReported) {
  stat_client stat;
  std::vector<std::u16string> notices;
  stat.load_from((dir.path() / "Nimbo_dl_stat.so").string(), "appkey",
                 [&](const std::u16string& t) { notices.push_back(t); });
  EXPECT_EQ(notices, std::vector<std::u16string>{stat_client::LOAD_FAILED_TEXT});
  EXPECT_FALSE(stat.has_objects());
  stat.report_start();
  stat.report_user_event("click", "上传");
  stat.report_crash("x.dmp", 1);
  stat.report_transfer(transfer_stat_record{});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "report"));
}

}  // namespace
