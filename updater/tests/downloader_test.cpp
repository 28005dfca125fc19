/*
 * Runs the download worker against a local fake cloud and checks the reported codes, the file on
 * disk and the range headers the server saw. A test sets limits in the shared options and faults
 * on the server, then calls fetch(), which performs one whole download with all its retries. The
 * faults cut bodies, ignore or falsify ranges, slow the transfer or refuse it. Successful
 * downloads must match the package byte for byte, and failed ones must leave no file. Options and
 * faults persist between downloads, so tests that loop over rows reset them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/fake_update.h"
#include "tests/support/temp_dir.h"
#include "updater/downloader.h"
#include "updater/tests/updater_test_support.h"

namespace {

namespace fs = std::filesystem;

// The same bytes on each call, so a test can compare without keeping a copy. The pattern (0, 247,
// 238, ...) repeats only every 8192 bytes, so data joined at the wrong place, such as 5 bytes off,
// does not compare equal.
std::string package_bytes() {
  std::string s(300 * 1024, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7919) >> 5);
  return s;
}

class UpdaterDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The authority file makes the client accept the fake cloud's certificate, and the short pause
    // keeps tests with many passes quick.
    update_.set_package(package_bytes());
    options_.ca_file = cloud_.ca_file().string();
    options_.retry_pause_ms = 10;
  }

  // Downloads `url` into the local file; the reports' codes (progress once).
  std::vector<int> fetch(const std::string& url, int expect_result, long* error = nullptr) {
    std::vector<int> codes;
    // The blanks around the address are deliberate: each download here also checks that the worker
    // trims them.
    updater::DownloadRequest r{"  " + url + " ", local_.string(), [&](int code, double value) {
                                 if (code == updater::DOWNLOAD_PROGRESS) {
                                   last_percent_ = value;
                                   // Progress is code 0, and a run of it counts once, since the
                                   // number of progress reports depends on how the body arrives.
                                   // The percentage is still updated first.
                                   if (!codes.empty() && codes.back() == 0) return;
                                 }
                                 codes.push_back(code);
                               }};
    EXPECT_EQ(updater::DownloadWorker(r, options_, error), expect_result);
    return codes;
  }

  // "/update/odd.zip": the whole package without a range, else a 206 that
  // claims to start at byte 5 whatever was asked.
  void add_odd_range_route(std::atomic<int>* calls = nullptr) {
    cloud_.add_route(
        "GET", "/update/odd\\.zip",
        [calls](const nimbo_test::api_request& r) {
          if (calls) ++*calls;
          nimbo_test::api_reply reply;
          reply.content_type = "application/zip";
          const std::string body = package_bytes();
          if (r.header("range").empty()) {
            reply.body = body;
          } else {
            reply.status = 206;
            reply.body = body.substr(5);
            // For the 307200-byte package this reads "bytes 5-307199/307200" and agrees with the
            // body sent. Only comparing the start with the one requested reveals the mismatch.
            reply.headers.emplace_back("Content-Range", "bytes 5-" + std::to_string(body.size() - 1) + "/" +
                                                            std::to_string(body.size()));
          }
          return reply;
        },
        false);
  }

  std::vector<std::string> ranges() const { return updater_test::package_ranges(cloud_); }

  // Members are built in this order and destroyed in reverse: the service needs the cloud, and the
  // cloud and the local path need the folder.
  nimbo_test::temp_dir dir_;
  nimbo_test::fake_cloud cloud_{{dir_ / "cloud"}};
  nimbo_test::fake_update_service update_{cloud_};
  updater::download_options options_;
  const fs::path local_ = dir_ / "package.zip";
  double last_percent_ = 0;
};

TEST_F(UpdaterDownload, FetchesTheWholeBody) {
  EXPECT_EQ(fetch(update_.package_url(), 1), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(last_percent_, 100);
  EXPECT_EQ(nimbo_test::read_file(local_), package_bytes());
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
}

TEST_F(UpdaterDownload, ACutBodyResumesWithARange) {
  cloud_.cut_after(100000);
  // Each of the two passes adds 0 and 1, and the finished file adds 3. The second pass asks for
  // the 207200 bytes still to come.
  EXPECT_EQ(fetch(update_.package_url(), 1), (std::vector<int>{0, 1, 0, 1, 3}));
  EXPECT_EQ(nimbo_test::read_file(local_), package_bytes());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=100000-"}));
}

TEST_F(UpdaterDownload, AServerThatIgnoresTheRangeStartsAgainFromByteZero) {
  cloud_.cut_after(100000);
  // The second request still asks for a range but gets the whole body. Appending it to the 100000
  // bytes held would give 407200 bytes, so the worker has to start the file over.
  cloud_.ignore_ranges(1);
  fetch(update_.package_url(), 1);
  EXPECT_EQ(nimbo_test::read_file(local_), package_bytes());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=100000-"}));
}

TEST_F(UpdaterDownload, ARangeThatDoesNotFitIsDroppedAndTheBodyFetchedAgain) {
  // The second answer claims to start at byte 5. The count is written on the
  // service's thread: the socket orders it, which TSan cannot see.
  std::atomic<int> calls{0};
  add_odd_range_route(&calls);
  cloud_.cut_after(100000);
  const std::string url = "https://" + cloud_.https_host() + "/update/odd.zip";
  // The first pass adds 0 and 1, the misplaced range only 2, and the third pass 0, 1 and 3. The
  // third request must carry no range, or the route would give the same odd answer again.
  EXPECT_EQ(fetch(url, 1), (std::vector<int>{0, 1, 2, 0, 1, 3}));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(nimbo_test::read_file(local_), package_bytes());
}

TEST_F(UpdaterDownload, RefusedSourcesAndAnswersWriteNoFile) {
  struct row {
    const char* name;
    std::function<std::string()> setup;
  };
  const row rows[] = {
      {"plain http", [&] { return update_.plain_package_url(); }},
      {"a file path", [&] { return (dir_ / "cloud").string(); }},
      {"404", [&] { return "https://" + cloud_.https_host() + "/update/none.zip"; }},
      {"500 answer",
       [&] {
         // Only one request fails, so the expected failure also shows that a 500 answer is not
         // retried: a second try would get the package.
         cloud_.fail_next(1, 500, "<html>oops</html>", "/update/");
         return update_.package_url();
       }},
      {"an untrusted certificate",
       [&] {
         options_.ca_file.clear();
         return update_.package_url();
       }},
      {"a name the certificate does not hold",
       [&] { return "https://localhost.invalid.:" + std::to_string(cloud_.https_port()) + "/update/package.zip"; }},
      {"over the size limit",
       [&] {
         options_.max_bytes = 1000;
         return update_.package_url();
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The setup runs here and not when the table is built, because it changes options and faults
    // that the other rows share.
    const std::string url = r.setup();
    const std::vector<int> codes = fetch(url, 0);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), updater::DOWNLOAD_FAILED);
    EXPECT_FALSE(fs::exists(local_));
    // Undoes what a setup may have changed; a limit of 1000 bytes left in place would make later
    // rows fail for the wrong reason.
    options_.ca_file = cloud_.ca_file().string();
    options_.max_bytes = 512ull * 1024 * 1024;
    cloud_.clear_faults();
  }
  for (const auto& r : cloud_.requests()) EXPECT_NE(r.listener, "http") << "nothing goes over plain HTTP";
}

TEST_F(UpdaterDownload, GivesUpAfterPassesWithoutProgressAndStopsOnCancel) {
  cloud_.cut_after(1000, 1000);
  options_.idle_pass_limit = 3;
  // Each pass gets the same first 1000 bytes of a body that is never whole.
  cloud_.ignore_ranges(1000);
  long error = 0;
  fetch(update_.package_url(), 0, &error);
  EXPECT_EQ(error, updater::DOWNLOAD_ERROR_IDLE);
  // The first pass brings 1000 new bytes and the next three bring none, which reaches the limit of
  // 3: 1 + 3 = 4 requests.
  EXPECT_EQ(ranges().size(), 4u);
  EXPECT_FALSE(fs::exists(local_));

  cloud_.clear_faults();
  // Set before the download starts, so the worker has to look at the flag even when no transfer is
  // under way. The error variable still holds the idle code and must be overwritten.
  std::atomic<bool> cancel{true};
  options_.cancel = &cancel;
  fetch(update_.package_url(), 0, &error);
  EXPECT_EQ(error, updater::DOWNLOAD_ERROR_CANCELLED);
  EXPECT_FALSE(fs::exists(local_));
}

// Each row: a server that never lets the body become whole; the download
// ends with its reason after a bounded number of requests.
TEST_F(UpdaterDownload, EndlessServersEndWithAClearCode) {
  // A cut body, then a range answer that does not fit: the held bytes drop
  // back to 0, then the same 1000 bytes again, and so on.
  add_odd_range_route();
  struct row {
    const char* name;
    std::function<std::string()> setup;
    long error;
    size_t max_requests;
  };
  const row rows[] = {
      {"back to byte 0 each other pass",
       [&] {
         cloud_.cut_after(1000, 1000000);
         // The bytes held go 1000, 0, 1000, 0, 1000. Progress has to be measured against the most
         // ever held: compared with the pass before, every other pass would count as progress and
         // the limit of 4 would not be reached.
         options_.idle_pass_limit = 4;
         return "https://" + cloud_.https_host() + "/update/odd.zip";
       },
       updater::DOWNLOAD_ERROR_IDLE, 5},
      {"a little more each pass",
       [&] {
         cloud_.cut_after(1000, 1000000);
         // Each pass gains 1000 bytes, so the idle limit does not apply; without a limit on passes
         // the package would take 308 of them.
         options_.pass_limit = 5;
         return update_.package_url();
       },
       updater::DOWNLOAD_ERROR_PASSES, 6},
      {"a trickle that outlasts the time",
       [&] {
         cloud_.set_throttle(4000);
         // One request is allowed, so the time limit must act while a body is still arriving and
         // not just between passes.
         options_.time_limit_ms = 300;
         return update_.package_url();
       },
       updater::DOWNLOAD_ERROR_TIME, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Limits from the row before could end this one first, so all options go back to their
    // defaults; the authority file and the short pause are lost with them and set again.
    options_ = updater::download_options{};
    options_.ca_file = cloud_.ca_file().string();
    options_.retry_pause_ms = 10;
    // The count checked below must cover this row's requests alone.
    cloud_.clear_requests();
    const std::string url = r.setup();
    long error = 0;
    fetch(url, 0, &error);
    EXPECT_EQ(error, r.error);
    EXPECT_LE(cloud_.requests().size(), r.max_requests);
    EXPECT_FALSE(fs::exists(local_));
    cloud_.clear_faults();
  }
}

}  // namespace
