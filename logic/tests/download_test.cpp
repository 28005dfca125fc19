// Downloads as the client drives them: through the real host against the
// fake service, with cuts, resume files, ranges the service ignores,
// refusals, a token expiry, redirects and a process killed mid-download.
#include <chrono>
#include <filesystem>
#include <thread>

#include "logic/tests/logic_host_fixture.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using logic_test::LogicInHost;
using nimbo_test::wait_until;
using std::chrono::milliseconds;
using std::chrono::seconds;

using logic_test::random_bytes;

std::string read_all(const fs::path& p) { return fs::exists(p) ? nimbo_test::read_file(p) : "<missing>"; }

class DownloadTest : public LogicInHost {
 protected:
  fs::path target(const std::string& name) { return root / "downloads" / name; }
  std::u16string wide(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }
  std::vector<std::string> ranges_asked(const std::string& cloud_path) {
    std::vector<std::string> out;
    for (auto& r : cloud.requests())
      if (r.method == "GET" && r.path.find(cloud_path) != std::string::npos) out.push_back(r.header("range"));
    return out;
  }
};

class Downloads : public DownloadTest {
 protected:
  void SetUp() override {
    start();
    set_user_folder();
    log_in();
  }
};

TEST_F(Downloads, ACutDownloadResumesFromItsLastByteAndEndsIdentical) {
  const std::string body = random_bytes(10'000'000, 1);
  cloud.put_file("/big/data.bin", body);
  cloud.cut_after(3'000'000);
  fs::path t = target("data.bin");
  ASSERT_EQ(logic->Download(1, u"/big/data.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 1 0 " + t.string()}));
  EXPECT_TRUE(read_all(t) == body);
  EXPECT_EQ(ranges_asked("/big/data.bin"), (std::vector<std::string>{"", "bytes=3000000-9999999"}));
  EXPECT_FALSE(fs::exists(t.string() + ".cfg"));
  EXPECT_FALSE(fs::exists(t.string() + ".nimbo_tmp"));
}

TEST_F(Downloads, EmptyFilesDownloadAndFailuresEndWithTheLastCode) {
  cloud.put_file("/empty.txt", "");
  fs::path e = target("empty.txt");
  ASSERT_EQ(logic->Download(1, u"/empty.txt", wide(e).c_str(), 0), 1);
  ASSERT_TRUE(events_reach(1, seconds(20)));
  EXPECT_TRUE(fs::exists(e));
  EXPECT_EQ(fs::file_size(e), 0u);

  // Three tries (the first and two retries), then the service's code.
  cloud.put_file("/busy.txt", "content");
  cloud.fail_next(3, 503, R"({"error_code":503,"error_detail_code":50301})", "/2/files");
  ASSERT_EQ(logic->Download(2, u"/busy.txt", wide(target("busy.txt")).c_str(), 7), 1);
  ASSERT_TRUE(events_reach(2, seconds(20)));
  // A missing file, and an error body without a detail code: never a success.
  ASSERT_EQ(logic->Download(3, u"/none.txt", wide(target("none.txt")).c_str(), 7), 1);
  ASSERT_TRUE(events_reach(3, seconds(20)));
  cloud.fail_next(3, 500, R"({"error":"no detail"})", "/2/files");
  ASSERT_EQ(logic->Download(4, u"/busy.txt", wide(target("busy2.txt")).c_str(), 7), 1);
  ASSERT_TRUE(events_reach(4, seconds(20)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 1 0 " + e.string(),
                                                 "download 2 50301 " + target("busy.txt").string(),
                                                 "download 3 40401 " + target("none.txt").string(),
                                                 "download 4 500 " + target("busy2.txt").string()}));
  EXPECT_FALSE(fs::exists(target("busy2.txt")));
}

TEST_F(Downloads, ARangeAnsweredWholeStartsAgainFromZero) {
  const std::string body = random_bytes(4'000'000, 2);
  cloud.put_file("/r.bin", body);
  cloud.cut_after(1'000'000);
  cloud.ignore_ranges(1);
  fs::path t = target("r.bin");
  ASSERT_EQ(logic->Download(1, u"/r.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 1 0 " + t.string()}));
  EXPECT_TRUE(read_all(t) == body);
  auto asked = ranges_asked("/r.bin");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1], "bytes=1000000-3999999");
  EXPECT_EQ(asked[2], "");
}

TEST_F(Downloads, ATokenExpiryWaitsAndARedirectGoesToAnotherPortWithoutTheToken) {
  const std::string body = random_bytes(100'000, 3);
  cloud.put_file("/docs/r.bin", body);
  cloud.expire_tokens();
  cloud.redirect_downloads(2);
  fs::path t = target("sub/r.bin");
  ASSERT_EQ(logic->Download(5, u"/docs/r.bin", wide(t).c_str(), 0), 1);
  ASSERT_TRUE(events_reach(1, seconds(30)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 5 0 " + t.string()}));
  EXPECT_TRUE(read_all(t) == body);
  EXPECT_EQ(requests_to("/2/auth/access_token").size(), 1u);
  int hops = 0;
  for (auto& r : cloud.requests()) {
    if (r.listener != "storage") continue;
    ++hops;
    EXPECT_FALSE(r.has_param("access_token"));
  }
  EXPECT_EQ(hops, 2);
}

TEST_F(Downloads, ATargetNameOutsideItsFolderIsRefused) {
  ASSERT_EQ(logic->Download(1, u"/x", wide(root / "downloads" / "..").c_str(), 1), 1);
  ASSERT_TRUE(events_reach(1));
  EXPECT_EQ(results()[0].rfind("download 1 123 ", 0), 0u);
}

// A client killed in the middle of a download: the next run restores the
// download's record at sign-in and resumes from its resume file.
class KilledDownload : public DownloadTest {};

TEST_F(KilledDownload, ResumesFromItsResumeFileAfterARestart) {
  const std::string body = random_bytes(8'000'000, 4);
  cloud.put_file("/k/big.bin", body);
  cloud.set_throttle(2'000'000);
  const fs::path t = root / "downloads" / "big.bin";
  const pid_t pid =
      start_child(cloud.issue_token(), {"download", "1", "/k/big.bin", t.string(), std::to_string(body.size())});
  ASSERT_NE(pid, 0);
  const fs::path cfg = t.string() + ".cfg";
  // Killed once a good part has arrived and been recorded.
  ASSERT_TRUE(wait_until([&] { return fs::exists(cfg) && fs::file_size(t.string() + ".nimbo_tmp") >= 3'000'000; },
                         seconds(30)));
  std::this_thread::sleep_for(milliseconds(600));
  ASSERT_TRUE(kill_child(pid));
  cloud.set_throttle(0);
  cloud.clear_requests();

  start();
  set_user_folder();
  log_in();
  ASSERT_TRUE(startup_done());
  ASSERT_EQ(logic->ResumeDownload(1, u"/k/big.bin", wide(t).c_str()), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 1 0 " + t.string()}));
  EXPECT_TRUE(read_all(t) == body);
  auto asked = ranges_asked("/k/big.bin");
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].rfind("bytes=", 0), 0u) << asked[0];
  const uint64_t from = std::stoull(asked[0].substr(6));
  EXPECT_GE(from, 3'000'000u);
  EXPECT_LT(from, body.size());
}

TEST_F(Downloads, ADiscardedRunningDownloadLeavesNoFileBehind) {
  const std::string body = random_bytes(2'000'000, 3);
  cloud.put_file("/slow/data.bin", body);
  cloud.set_throttle(100'000);
  fs::path t = target("data.bin");
  const std::string temp = t.string() + ".nimbo_tmp";
  ASSERT_EQ(logic->Download(2, u"/slow/data.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(wait_until([&] { return fs::exists(temp) && fs::file_size(temp) > 0; }, seconds(30)));
  ASSERT_EQ(logic->CancelTask(2, 1), 0);
  // The engine may still hold the file for a moment; it must go all the same.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(temp) && !fs::exists(t.string() + ".cfg"); }, seconds(10)));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(t));
}

}  // namespace
