// Downloads as the client drives them: through the real host against the
// fake service, with cuts, resume files, ranges the service ignores,
// refusals, a token expiry, redirects, answers that are not the file, a
// trickle and a process killed mid-download.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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

// A missing file reads as "<missing>", so a comparison with the expected bytes fails cleanly,
// while an existing empty file still reads as "".
std::string read_all(const fs::path& p) { return fs::exists(p) ? nimbo_test::read_file(p) : "<missing>"; }

// Helpers only, with no SetUp, so each derived fixture decides what happens before the host
// starts: a changed setting, or another process using the same folder.
class DownloadTest : public LogicInHost {
 protected:
  fs::path target(const std::string& name) { return root / "downloads" / name; }
  std::u16string wide(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }
  // Gives the Range header of each GET whose path contains `cloud_path`, in request order; the
  // tests expect "" for a request that asked for the whole file. The path is matched as a
  // substring, so a redirect hop that repeats it would be listed as well.
  std::vector<std::string> ranges_asked(const std::string& cloud_path) {
    std::vector<std::string> out;
    for (auto& r : cloud.requests())
      if (r.method == "GET" && r.path.find(cloud_path) != std::string::npos) out.push_back(r.header("range"));
    return out;
  }
};

// The usual starting state: host running, user folder set and signed in, in that order, before the
// test body runs.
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
  // The first answer breaks off after bytes 0 to 2999999. The next byte needed is therefore
  // 3000000, and the retry must ask for "bytes=3000000-9999999", whose end is inclusive: the last
  // 7,000,000 of 10,000,000 bytes.
  cloud.cut_after(3'000'000);
  fs::path t = target("data.bin");
  // The return value 1 only means the download was taken on. Its outcome comes later as an event,
  // which results() shows as "download", the id, the code (0 for success) and the target path.
  ASSERT_EQ(logic->Download(1, u"/big/data.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 1 0 " + t.string()}));
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both multi-megabyte strings on a
  // failure.
  EXPECT_TRUE(read_all(t) == body);
  EXPECT_EQ(ranges_asked("/big/data.bin"), (std::vector<std::string>{"", "bytes=3000000-9999999"}));
  // Both side files, the resume file and the temporary one, must be gone once the target is
  // complete.
  EXPECT_FALSE(fs::exists(t.string() + ".cfg"));
  EXPECT_FALSE(fs::exists(t.string() + ".nimbo_tmp"));
}

TEST_F(Downloads, EmptyFilesDownloadAndFailuresEndWithTheLastCode) {
  cloud.put_file("/empty.txt", "");
  fs::path e = target("empty.txt");
  // With size 0 there is no body to wait for, yet the target must still be created and reported as
  // done.
  ASSERT_EQ(logic->Download(1, u"/empty.txt", wide(e).c_str(), 0), 1);
  ASSERT_TRUE(events_reach(1, seconds(20)));
  EXPECT_TRUE(fs::exists(e));
  EXPECT_EQ(fs::file_size(e), 0u);

  // Three tries (the first and two retries), then the service's code.
  cloud.put_file("/busy.txt", "content");
  // The count has to equal the number of tries: with only two failures armed, the third try would
  // fetch the file and end with 0. The reported code is the body's detail code 50301, not the
  // status 503.
  cloud.fail_next(3, 503, R"({"error_code":503,"error_detail_code":50301})", "/2/files");
  ASSERT_EQ(logic->Download(2, u"/busy.txt", wide(target("busy.txt")).c_str(), 7), 1);
  ASSERT_TRUE(events_reach(2, seconds(20)));
  // A missing file, and an error body without a detail code: never a success.
  ASSERT_EQ(logic->Download(3, u"/none.txt", wide(target("none.txt")).c_str(), 7), 1);
  // events_reach counts from the start of the test, not from the last call, so the expected number
  // grows with each download.
  ASSERT_TRUE(events_reach(3, seconds(20)));
  // Without a detail code in the body, the HTTP status itself, 500, becomes the download's code.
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
  // Three requests follow. The first is cut at 1,000,000 bytes, the second asks for the rest but
  // is sent the whole file, and the third asks without a range. Bytes of a whole answer belong at
  // offset 0, so they must not be appended to the first million.
  cloud.ignore_ranges(1);
  fs::path t = target("r.bin");
  ASSERT_EQ(logic->Download(1, u"/r.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 1 0 " + t.string()}));
  EXPECT_TRUE(read_all(t) == body);
  auto asked = ranges_asked("/r.bin");
  // Stops the test here if there are fewer requests, because the next lines index into the list.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1], "bytes=1000000-3999999");
  EXPECT_EQ(asked[2], "");
}

TEST_F(Downloads, ATokenExpiryWaitsAndARedirectGoesToAnotherPortWithoutTheToken) {
  const std::string body = random_bytes(100'000, 3);
  cloud.put_file("/docs/r.bin", body);
  // The first request meets an expired token. The download has to wait for one refresh and then
  // carry on, without reporting a failure of its own.
  cloud.expire_tokens();
  cloud.redirect_downloads(2);
  // Nothing in the test creates the "sub" folder, so the download has to make it before it can
  // write there.
  fs::path t = target("sub/r.bin");
  ASSERT_EQ(logic->Download(5, u"/docs/r.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(events_reach(1, seconds(30)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 5 0 " + t.string()}));
  EXPECT_TRUE(read_all(t) == body);
  EXPECT_EQ(requests_to("/2/auth/access_token").size(), 1u);
  int hops = 0;
  for (auto& r : cloud.requests()) {
    if (r.listener != "storage-https") continue;
    ++hops;
    // The token belongs to the service's own host. The storage host is another listener and must
    // not see it on any hop.
    EXPECT_FALSE(r.has_param("access_token"));
  }
  // Proves that the loop above checked something: without storage requests its expectation would
  // pass unseen.
  EXPECT_EQ(hops, 2);
}

TEST_F(Downloads, ARangeAnsweredWholeAndCutLeavesNothingAtTheRangesPlace) {
  const std::string body = random_bytes(4'000'000, 5);
  cloud.put_file("/rc.bin", body);
  // The first answer is cut; the ranged one after it is answered whole and
  // cut too; a later range would be honoured.
  cloud.cut_after(1'000'000, 2);
  cloud.ignore_ranges(1);
  fs::path t = target("rc.bin");
  ASSERT_EQ(logic->Download(1, u"/rc.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  // Never a success with other bytes: here the third attempt starts from
  // byte 0 and brings the whole file.
  EXPECT_EQ(results(), (std::vector<std::string>{"download 1 0 " + t.string()}));
  EXPECT_TRUE(read_all(t) == body);
  EXPECT_EQ(ranges_asked("/rc.bin"), (std::vector<std::string>{"", "bytes=1000000-3999999", ""}));
}

// Answers that end cleanly but are not the file are caught and retried; one
// that stays wrong ends failed, never done.
TEST_F(Downloads, AnAnswerThatIsNotTheFileIsNeverDone) {
  const std::string body = random_bytes(100'000, 6);
  cloud.put_file("/v.bin", body);
  const auto size = static_cast<int64_t>(body.size());
  struct fault {
    const char* name;
    std::function<void()> arm;
  };
  // Each fault is armed for a single answer, so the retry receives the real file and the download
  // must end with 0 and the right bytes. The lambdas only arm the service when called, which keeps
  // one fault from leaking into another's round.
  const std::vector<fault> faults = {
      {"short with a clean end", [&] { cloud.short_files(1000, 1, false); }},
      {"Content-Length 1000", [&] { cloud.short_files(1000, 1, true); }},
      {"a cut, then a short 206",
       [&] {
         // The cut leaves 30,000 bytes to resume from, so the next request is a range for the
         // remaining 70,000, and that ranged answer is the one made short.
         cloud.cut_after(30'000);
         cloud.short_files(1000, 1, true, true);
       }},
      {"5000 extra bytes", [&] { cloud.extra_file_bytes(5000, 1); }},
      {"a JSON error with 200", [&] { cloud.fail_next(1, 200, R"({"error_code":31045,"error":"no"})", "/2/files"); }},
      {"gzip-encoded", [&] { cloud.gzip_files(1); }},
  };
  int64_t id = 0;
  for (const fault& f : faults) {
    SCOPED_TRACE(f.name);
    // The id also serves as the number of events expected so far, since each round adds exactly
    // one download.
    ++id;
    f.arm();
    fs::path t = target("v" + std::to_string(id) + ".bin");
    ASSERT_EQ(logic->Download(id, u"/v.bin", wide(t).c_str(), size), 1);
    ASSERT_TRUE(events_reach(static_cast<size_t>(id), seconds(30)));
    EXPECT_EQ(results().back(), "download " + std::to_string(id) + " 0 " + t.string());
    EXPECT_TRUE(read_all(t) == body);
  }
  for (auto& r : cloud.requests()) {
    if (r.path == "/2/files/basic/v.bin") {
      // A content coding would change both the length and the bytes on the wire, so they could no
      // longer be compared with the file's size or appended at an offset.
      EXPECT_EQ(r.header("accept-encoding"), "identity");
    }
  }

  // Now all three tries get 5000 bytes too many. No good answer is left, so the download ends with
  // -3 and no target file.
  cloud.extra_file_bytes(5000, 3);
  fs::path bad = target("bad.bin");
  ASSERT_EQ(logic->Download(++id, u"/v.bin", wide(bad).c_str(), size), 1);
  ASSERT_TRUE(events_reach(static_cast<size_t>(id), seconds(30)));
  EXPECT_EQ(results().back(), "download " + std::to_string(id) + " -3 " + bad.string());
  EXPECT_FALSE(fs::exists(bad));
}

// A redirect whose metadata names the file: the answer must have its digest.
TEST_F(Downloads, AFileWithAnotherDigestThanTheRedirectNamesIsNeverDone) {
  const std::string body = random_bytes(50'000, 7);
  cloud.put_file("/d/x.bin", body);
  // Shared between copies of the route's function, and kept alive by them after this test body
  // returns.
  auto wrong_left = std::make_shared<std::atomic<int>>(3);
  nimbo_test::fake_cloud* c = &cloud;
  cloud.add_route("GET", "/2/files/basic(/.*)?", [c, wrong_left](const nimbo_test::api_request& r) {
    Json::Value meta = c->entry(r.groups[0]);
    Json::Value small(Json::objectValue);
    for (const char* key : {"bytes", "md5", "sha1", "is_dir"}) small[key] = meta[key];
    // fetch_sub returns the value before the subtraction: 3, 2 and 1 give a false digest for the
    // first download's three tries. The second download reads 0 and gets the true one. The false
    // digest has the 40 hex digits of a real SHA-1, so it fails by comparison and not by its form.
    if (wrong_left->fetch_sub(1) > 0) small["sha1"] = std::string(40, 'a');
    nimbo_test::api_reply reply;
    reply.status = 302;
    reply.headers.emplace_back("location",
                               "https://" + c->storage_https_host() + "/redirect/0" + r.groups[0] + "?sig=fake");
    reply.headers.emplace_back("x-nimbo-metadata", nimbo_test::api_reply::json(small).body);
    return reply;
  });
  fs::path t = target("x.bin");
  ASSERT_EQ(logic->Download(1, u"/d/x.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(events_reach(1, seconds(30)));
  // The length and bytes sent are right here; only the digest differs, which has its own code, -4.
  EXPECT_EQ(results().back(), "download 1 -4 " + t.string());
  EXPECT_FALSE(fs::exists(t));
  // The same redirect with the right digest.
  ASSERT_EQ(logic->Download(2, u"/d/x.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(events_reach(2, seconds(30)));
  EXPECT_EQ(results().back(), "download 2 0 " + t.string());
  EXPECT_TRUE(read_all(t) == body);
}

TEST_F(Downloads, ARedirectFromHttpsToPlainHttpIsNotFollowed) {
  cloud.put_file("/p.bin", "plain");
  nimbo_test::fake_cloud* c = &cloud;
  cloud.add_route("GET", "/2/files/basic(/.*)?", [c](const nimbo_test::api_request& r) {
    nimbo_test::api_reply reply;
    reply.status = 302;
    // Names the plain storage host, although the request came in over https. Following it would
    // send the download over an unencrypted connection.
    reply.headers.emplace_back("location", "http://" + c->storage_host() + "/redirect/0" + r.groups[0] + "?sig=f");
    return reply;
  });
  fs::path t = target("p.bin");
  ASSERT_EQ(logic->Download(1, u"/p.bin", wide(t).c_str(), 5), 1);
  ASSERT_TRUE(events_reach(1, seconds(30)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 1 -1 " + t.string()}));
  // The code alone would not show whether the hop was tried, so the plain listener must have
  // received no request at all.
  for (auto& r : cloud.requests()) EXPECT_NE(r.listener, "storage") << r.path;
}

// A small low-speed rule, so that a trickle trips it within about a second.
class SlowDownloads : public DownloadTest {
 protected:
  // The settings are written before start(), so they are in place when the host comes up. With no
  // retries, the first time-out is also the final result and the test need not sit through three
  // of them.
  void SetUp() override {
    set_int("task_setting_oru", "low_speed_limit", 1000);
    set_int("task_setting_oru", "low_speed_limit_timeout", 1);
    set_int("task_setting_all", "download_retry_count", 0);
    start();
    set_user_folder();
    log_in();
  }
};

TEST_F(SlowDownloads, ATrickleEndsWithTheTimeOutAndASteadyTransferGoesOn) {
  const std::string body = random_bytes(200'000, 8);
  cloud.put_file("/slow.bin", body);
  // A rate of 20 is far below the limit of 1000, so the rule trips although bytes keep arriving.
  // The later 200,000 is well above it and must not trip.
  cloud.set_throttle(20);
  fs::path t = target("slow.bin");
  ASSERT_EQ(logic->Download(1, u"/slow.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(events_reach(1, seconds(15)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 1 " + std::to_string(8000 + 28) + " " + t.string()}));
  EXPECT_FALSE(fs::exists(t));

  cloud.set_throttle(200'000);
  ASSERT_EQ(logic->Download(2, u"/slow.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(events_reach(2, seconds(15)));
  EXPECT_EQ(results().back(), "download 2 0 " + t.string());
  EXPECT_TRUE(read_all(t) == body);
}

TEST_F(Downloads, ATargetNameOutsideItsFolderIsRefused) {
  // The last part of the target path is "..", which names the parent folder and not a file. The
  // call still returns 1; the refusal arrives as an event with code 123.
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
  // The child must run and be dead before this process starts its own host, as both work on the
  // same download. The service lives in this process, so it outlasts the kill.
  const pid_t pid =
      start_child(cloud.issue_token(), {"download", "1", "/k/big.bin", t.string(), std::to_string(body.size())});
  ASSERT_NE(pid, 0);
  const fs::path cfg = t.string() + ".cfg";
  // Killed once a good part has arrived and been recorded.
  ASSERT_TRUE(wait_until([&] { return fs::exists(cfg) && fs::file_size(t.string() + ".nimbo_tmp") >= 3'000'000; },
                         seconds(30)));
  // Gives the resume file time to catch up with the bytes on disk. The check at the end needs a
  // recorded offset of at least 3,000,000.
  std::this_thread::sleep_for(milliseconds(600));
  ASSERT_TRUE(kill_child(pid));
  cloud.set_throttle(0);
  // Forgets the child's requests, so that the single range checked below can only come from the
  // restarted run.
  cloud.clear_requests();

  start();
  set_user_folder();
  log_in();
  // Sign-in restores the record, and ResumeDownload is given no size, so startup has to be
  // complete before the call.
  ASSERT_TRUE(startup_done());
  ASSERT_EQ(logic->ResumeDownload(1, u"/k/big.bin", wide(t).c_str()), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"download 1 0 " + t.string()}));
  EXPECT_TRUE(read_all(t) == body);
  auto asked = ranges_asked("/k/big.bin");
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].rfind("bytes=", 0), 0u) << asked[0];
  // substr(6) skips "bytes=" and stoull stops at the dash: "bytes=3400000-7999999" gives 3400000.
  // An offset below 3,000,000 would mean that recorded bytes were fetched again.
  const uint64_t from = std::stoull(asked[0].substr(6));
  EXPECT_GE(from, 3'000'000u);
  EXPECT_LT(from, body.size());
}

TEST_F(Downloads, ADiscardedRunningDownloadLeavesNoFileBehind) {
  const std::string body = random_bytes(2'000'000, 3);
  cloud.put_file("/slow/data.bin", body);
  // Slow enough for the 2,000,000 bytes to be still on their way when the cancel comes.
  cloud.set_throttle(100'000);
  fs::path t = target("data.bin");
  const std::string temp = t.string() + ".nimbo_tmp";
  ASSERT_EQ(logic->Download(2, u"/slow/data.bin", wide(t).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(wait_until([&] { return fs::exists(temp) && fs::file_size(temp) > 0; }, seconds(30)));
  ASSERT_EQ(logic->CancelTask(2, 1), 0);
  // The engine may still hold the file for a moment; it must go all the same.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(temp) && !fs::exists(t.string() + ".cfg"); }, seconds(10)));
  // Looks a second time after a pause, in case a late write brings the temporary file back or
  // completes the target.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(t));
}

// A pause and a failure keep what arrived for a resume or a retry; a cancel
// afterwards (the download then has no task) still takes both side files.
TEST_F(Downloads, ACancelAfterAPauseOrAFailureLeavesNoFileBehind) {
  const std::string body = random_bytes(2'000'000, 5);
  cloud.put_file("/slow/paused.bin", body);
  cloud.set_throttle(100'000);
  const fs::path paused = target("paused.bin");
  const std::string temp = paused.string() + ".nimbo_tmp";
  const std::string cfg = paused.string() + ".cfg";
  ASSERT_EQ(logic->Download(1, u"/slow/paused.bin", wide(paused).c_str(), static_cast<int64_t>(body.size())), 1);
  ASSERT_TRUE(wait_until([&] { return fs::exists(cfg) && fs::file_size(temp) > 0; }, seconds(30)));
  ASSERT_EQ(logic->PauseTask(1), 0);
  // A pause that wrongly removed the files would do so a little later, and there is no event to
  // wait for, so the test allows half a second before looking.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(fs::exists(temp)) << "a pause keeps the bytes";
  EXPECT_TRUE(fs::exists(cfg));
  ASSERT_EQ(logic->CancelTask(1, 1), 0);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(temp) && !fs::exists(cfg); }, seconds(10)));
  cloud.set_throttle(0);

  // Three tries answered 503: the download ends failed, its files kept.
  cloud.put_file("/busy.txt", "content");
  cloud.fail_next(3, 503, R"({"error_code":503,"error_detail_code":50301})", "/2/files");
  const fs::path failed = target("busy.txt");
  ASSERT_EQ(logic->Download(2, u"/busy.txt", wide(failed).c_str(), 7), 1);
  // Waits for the first event of the test, relying on the paused and cancelled download having
  // sent none.
  ASSERT_TRUE(events_reach(1, seconds(20)));
  // The temporary file exists although no byte of the content arrived, so there is something for
  // the cancel to remove.
  EXPECT_TRUE(fs::exists(failed.string() + ".nimbo_tmp"));
  ASSERT_EQ(logic->CancelTask(2, 1), 0);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(failed.string() + ".nimbo_tmp"); }, seconds(10)));
  EXPECT_FALSE(fs::exists(failed));
  EXPECT_TRUE(fs::exists(target(""))) << "the folder stays";
}

}  // namespace
