// Simple uploads as the client drives them: through the real host against
// the fake service, with retries, refusals, a locked file, a token expiry
// and the rows they leave in the user's task database.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "logic/store/file_record.h"
#include "logic/tests/logic_host_fixture.h"
#include "logic/upload_record.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;
using logic_test::LogicInHost;
using nimbo_test::wait_until;
using std::chrono::milliseconds;

// Matched as a prefix, so it covers the longer upload addresses such as /2/files_put/basic/a.txt,
// both when counting requests and when choosing which ones fail.
const std::string PUT_PATH_PREFIX = "/2/files_put";
// The detail code 50001, not the 500, is what a task that gives up reports as its result.
const std::string SERVER_ERROR = R"({"error_code":500,"error_detail_code":50001,"error":"busy"})";

// Each test starts with a running host, a user folder and a signed-in session. A derived fixture
// writes its settings in its constructor, which runs before SetUp and so before the host starts.
class Uploads : public LogicInHost {
 protected:
  void SetUp() override {
    start();
    // Kept because the task database is opened from this folder after the host is gone.
    user = set_user_folder();
    log_in();
  }
  // Creates a file of size equal bytes and returns its path in UTF-16, the form Upload takes.
  // Using different fill letters lets a test see that the right body arrived under the right name.
  std::u16string local_file(const std::string& name, size_t size, char fill = 'x') {
    fs::path p = root / "local" / name;
    fs::create_directories(p.parent_path());
    nimbo_test::write_file(p, std::string(size, fill));
    return platform::utf8_to_utf16(p.string());
  }
  // Counts requests, not successful uploads: a refused attempt or one with an expired token adds
  // to the number too.
  size_t puts() {
    size_t n = 0;
    for (auto& r : cloud.requests()) n += r.path.rfind(PUT_PATH_PREFIX, 0) == 0;
    return n;
  }
  // The commit_task rows once the logic has let go of the database.
  std::vector<logic::upload_record> rows_after_stop() {
    // The order matters: the sink is detached and the interfaces are released while the host still
    // exists, then the host stops, and only then is its database opened a second time. Afterwards
    // logic, setting and host are empty, so this must be a test's last use of them.
    logic->Unadvise(&sink);
    logic.reset();
    setting.reset();
    EXPECT_EQ(host->Stop(), S_OK);
    host.reset();
    logic::file_record store;
    store.set_path((user / "filerecord_flax.db").string());
    EXPECT_TRUE(store.open());
    std::vector<logic::upload_record> rows;
    EXPECT_TRUE(store.load_commit_tasks(&rows));
    return rows;
  }
  fs::path user;
};

// The border is 4194304 bytes (4 MiB): 4194303 bytes still go in one PUT, exactly 4194304 go in
// parts, and an empty file takes the single PUT as well.
TEST_F(Uploads, BelowTheThresholdInOneRequestAtItInParts) {
  std::u16string small = local_file("small.bin", 4194303, 's');
  std::u16string big = local_file("big.bin", 4194304, 'b');
  std::u16string empty = local_file("empty.bin", 0);
  ASSERT_EQ(logic->Upload(1, small.c_str(), u"/up/small.bin"), 1);
  // Each upload is awaited before the next begins, since the sink keeps just the latest detail and
  // the result list is compared in order of completion.
  ASSERT_TRUE(events_reach(1, std::chrono::seconds(60)));
  EXPECT_EQ(sink.last_detail.bytes, 4194303);
  EXPECT_EQ(platform::utf16_to_utf8(sink.last_detail.md5), cloud.entry("/up/small.bin")["md5"].asString());
  ASSERT_EQ(logic->Upload(3, empty.c_str(), u"/up/empty.bin"), 1);
  ASSERT_TRUE(events_reach(2, std::chrono::seconds(60)));
  EXPECT_EQ(sink.last_detail.bytes, 0);
  // Task 2 is started after task 3, so the expected list also shows that results follow completion
  // and not the task number.
  ASSERT_EQ(logic->Upload(2, big.c_str(), u"/up/big.bin"), 1);
  ASSERT_TRUE(events_reach(3, std::chrono::seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 1 0 /up/small.bin", "upload 3 0 /up/empty.bin",
                                                 "upload 2 0 /up/big.bin"}));
  EXPECT_EQ(cloud.read_file("/up/small.bin"), std::string(4194303, 's'));
  EXPECT_EQ(cloud.read_file("/up/empty.bin"), "");
  EXPECT_EQ(cloud.read_file("/up/big.bin"), std::string(4194304, 'b'));
  EXPECT_EQ(puts(), 2u);  // the big one went by the multipart road
  EXPECT_EQ(requests_to("/2/multipart/init").size(), 1u);
}

// Two refused attempts and the accepted one give 3 PUTs, yet the client hears of a single result.
TEST_F(Uploads, RefusedTwiceThenAcceptedAndProgressIsReported) {
  cloud.fail_next(2, 500, SERVER_ERROR, PUT_PATH_PREFIX);
  std::u16string f = local_file("a.txt", 100000, 'a');
  ASSERT_EQ(logic->Upload(7, f.c_str(), u"/a.txt"), 1);
  ASSERT_TRUE(events_reach(1, std::chrono::seconds(30)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 7 0 /a.txt"}));
  EXPECT_EQ(puts(), 3u);
  EXPECT_EQ(cloud.read_file("/a.txt"), std::string(100000, 'a'));
  bool progress = false;
  // One matching report is enough; how many arrive depends on timing.
  for (auto& e : sink.events()) progress = progress || e.rfind("progress 7 ", 0) == 0;
  EXPECT_TRUE(progress);
  // A finished upload removes its row, so nothing is left to resume. This comes last because it
  // shuts the host down.
  EXPECT_TRUE(rows_after_stop().empty());
}

TEST_F(Uploads, AlwaysRefusedFailsAfterFourAttemptsAndKeepsItsRow) {
  // 100 failures are far more than the attempts made here, so no retry can slip through to a
  // success.
  cloud.fail_next(100, 500, SERVER_ERROR, PUT_PATH_PREFIX);
  std::u16string f = local_file("b.txt", 10);
  std::u16string g = local_file("c.txt", 10);
  ASSERT_EQ(logic->Upload(8, f.c_str(), u"/b.txt"), 1);
  ASSERT_EQ(logic->UploadUnrecorded(9, g.c_str(), u"/c.txt"), 1);
  ASSERT_TRUE(events_reach(2, std::chrono::seconds(30)));
  // The two run side by side, so either may finish first.
  std::vector<std::string> got = results();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"upload 8 50001 /b.txt", "upload 9 50001 /c.txt"}));
  // Two tasks with four attempts each: 2 * 4 = 8.
  EXPECT_EQ(puts(), 8u);
  auto rows = rows_after_stop();
  ASSERT_EQ(rows.size(), 1u);  // the unrecorded one leaves none
  EXPECT_EQ(rows[0].m_task_id, 8);
  // Status 2 marks the row as failed; the row stays although the client has already been told of
  // the failure.
  EXPECT_EQ(rows[0].m_status, 2);
  EXPECT_EQ(rows[0].m_cloud_path, u"/b.txt");
}

// The service stores the body but names another file in its answer: the
// upload is not done, and the retry that follows is judged alike.
TEST_F(Uploads, AnAnswerNamingAnotherSizeOrSha1IsNotDone) {
  // One retry means two attempts per upload, which is what the counts of wrong answers below are
  // built on.
  set_int("task_setting_oru", "put_upload_retry_count", 1);
  struct lie {
    int wrong = 0;  // 1: bytes, 2: sha1
    int left = 0;   // answers still told wrong
  };
  // Shared with the route handler, which lives as long as the fake service and so longer than this
  // test body. The mutex is needed because requests are answered while the test thread sets up the
  // next step.
  auto told = std::make_shared<std::pair<std::mutex, lie>>();
  nimbo_test::fake_cloud* c = &cloud;
  cloud.add_route("PUT", "/2/files_put/basic(/.*)?", [c, told](const nimbo_test::api_request& r) {
    // The real body is stored first and the entry read back, so the answer is right in everything
    // but the one field changed below.
    c->put_file(r.groups[0], r.body);
    Json::Value e = c->entry(r.groups[0]);
    std::lock_guard<std::mutex> g(told->first);
    if (told->second.left > 0) {
      --told->second.left;
      if (told->second.wrong == 1) e["bytes"] = e["bytes"].asInt64() + 1;
      if (told->second.wrong == 2) e["sha1"] = std::string(40, '0');
    }
    return nimbo_test::api_reply::json(e);
  });
  struct step {
    int wrong, left;
    std::string expected;
  };
  // With two wrong answers both attempts fail: a wrong size ends in -3, a wrong sha1 in -4. In the
  // last step only the first answer is wrong, so the retry succeeds with 0.
  const std::vector<step> steps = {{1, 2, "upload 1 -3 /u1.txt"}, {2, 2, "upload 2 -4 /u2.txt"},
                                   {2, 1, "upload 3 0 /u3.txt"}};
  int64_t id = 0;
  for (const step& s : steps) {
    {
      std::lock_guard<std::mutex> g(told->first);
      told->second = {s.wrong, s.left};
    }
    ++id;
    std::u16string f = local_file("u" + std::to_string(id) + ".txt", 5000, 'u');
    const std::u16string cloud_path = u"/u" + platform::utf8_to_utf16(std::to_string(id)) + u".txt";
    ASSERT_EQ(logic->Upload(id, f.c_str(), cloud_path.c_str()), 1);
    // One result per upload, so the task number is also the number of results to wait for.
    ASSERT_TRUE(events_reach(static_cast<size_t>(id), std::chrono::seconds(30)));
    EXPECT_EQ(results().back(), s.expected);
  }
  // Every step uses both attempts, the successful one included: 3 * 2 = 6.
  EXPECT_EQ(puts(), 6u);
}

TEST_F(Uploads, AMissingFileAndALockedFileAreRefused) {
  // Upload still returns 1 for a file that does not exist; the refusal arrives later as result
  // 1001.
  ASSERT_EQ(logic->Upload(1, u"/nonexistent-of-the-test/none.bin", u"/none.bin"), 1);
  ASSERT_TRUE(events_reach(1));
  std::u16string f = local_file("locked.bin", 50000);
  // The share mode of 0 asks for exclusive use, so the logic cannot open the file while this
  // handle is held.
  platform::file_handle held = platform::create_file(platform::utf16_to_utf8(f), platform::GENERIC_WRITE, 0,
                                                     platform::OPEN_EXISTING, 0);
  ASSERT_GT(held, 0);
  ASSERT_EQ(logic->Upload(2, f.c_str(), u"/locked.bin"), 1);
  ASSERT_TRUE(events_reach(2, std::chrono::seconds(15)));
  // This wait is meant to run out: a third result within 1.5 seconds would mean a task had
  // reported twice. The lock is held throughout.
  EXPECT_FALSE(wait_until([&] { return results().size() > 2; }, milliseconds(1500)));
  platform::close_file(held);
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 1 1001 /none.bin", "upload 2 1032 /locked.bin"}));
  EXPECT_TRUE(sink.last_detail_null);
  EXPECT_FALSE(cloud.read_file("/locked.bin"));
}

// The first PUT meets the expired token, one token request follows and the second PUT succeeds.
// Hence 2 PUTs and a plain success for the client.
TEST_F(Uploads, ATokenExpiryWaitsForTheSwap) {
  cloud.expire_tokens();
  std::u16string f = local_file("d.txt", 2000);
  ASSERT_EQ(logic->Upload(4, f.c_str(), u"/d.txt"), 1);
  ASSERT_TRUE(events_reach(1, std::chrono::seconds(30)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 4 0 /d.txt"}));
  EXPECT_EQ(requests_to("/2/auth/access_token").size(), 1u);
  EXPECT_EQ(puts(), 2u);
}

class BigSimpleUploads : public Uploads {
 protected:
  // 64 << 20 is 64 MiB, well above the 20 MiB test file, which therefore goes as one PUT instead
  // of in parts.
  BigSimpleUploads() { set_int("task_setting_oru", "max_post_file_size", 64 << 20); }
};

TEST_F(BigSimpleUploads, ASpeedLimitChangeSendsTheBodyOnce) {
  constexpr size_t SIZE = 20 << 20;
  std::u16string f = local_file("twenty.bin", SIZE, 't');
  // The cap keeps the body under way long enough for the limit to be changed in the middle of it.
  ASSERT_EQ(logic->SetSpeedLimits(0, 2 << 20), 0);
  ASSERT_EQ(logic->Upload(11, f.c_str(), u"/twenty.bin"), 1);
  // The progress reports (about two a second), in order: bytes sent so far.
  auto sent = [&] {
    std::vector<int64_t> v;
    // "progress 11 " is 12 characters long, so the number begins at index 12; stoll stops at the
    // first character that is not a digit.
    for (auto& e : sink.events())
      if (e.rfind("progress 11 ", 0) == 0) v.push_back(std::stoll(e.substr(12)));
    return v;
  };
  ASSERT_TRUE(wait_until([&] { auto v = sent(); return !v.empty() && v.back() >= (3 << 20); }, std::chrono::seconds(30)));
  // Mid-body a lower cap: a body sent again from byte 0 would report less
  // than before at its next report.
  ASSERT_EQ(logic->SetSpeedLimits(0, 1 << 20), 0);
  // Counted after the change, so the two further reports awaited next show the body moving under
  // the new cap.
  const size_t reports = sent().size();
  ASSERT_TRUE(wait_until([&] { return sent().size() >= reports + 2; }, std::chrono::seconds(30)));
  // Zero lifts the cap, so the rest of the body arrives well within the wait.
  ASSERT_EQ(logic->SetSpeedLimits(0, 0), 0);
  ASSERT_TRUE(events_reach(1, std::chrono::seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 11 0 /twenty.bin"}));
  std::vector<int64_t> v = sent();
  // Equal neighbours are allowed; only a step backwards, as from 3 MiB to 0, fails.
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << "the body started again";
  EXPECT_EQ(puts(), 1u);
  EXPECT_EQ(cloud.read_file("/twenty.bin"), std::string(SIZE, 't'));
}

class UploadsWithoutHandlers : public Uploads {
 protected:
  // With no posting slots a task is accepted but never started.
  UploadsWithoutHandlers() { set_int("task_setting_oru", "max_posting_file_cnt", 0); }
};

TEST_F(UploadsWithoutHandlers, StayQueued) {
  std::u16string f = local_file("e.txt", 10);
  ASSERT_EQ(logic->Upload(5, f.c_str(), u"/e.txt"), 1);
  // Passes by running out: 2.5 seconds without a result, and below without a single PUT.
  EXPECT_FALSE(wait_until([&] { return !results().empty(); }, milliseconds(2500)));
  EXPECT_EQ(puts(), 0u);
}

}  // namespace
