// Multipart uploads as the client drives them: through the real host against
// the fake service, with instant answers, resend lists, failed parts, a token
// expiry and a client killed between parts.
#include <chrono>
#include <filesystem>

#include "logic/tests/logic_host_fixture.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using logic_test::LogicInHost;
using nimbo_test::wait_until;
using std::chrono::seconds;

constexpr size_t MIB = 1024 * 1024;

using logic_test::random_bytes;

class BigUploadTest : public LogicInHost {
 protected:
  BigUploadTest() {
    // Retries come at once, not after the production delays.
    set_int("task_setting_oru", "big_upload_retry_delay_timeout", 1);
    set_int("task_setting_oru", "upload_merge_retry_delay_timeout", 1);
  }
  std::u16string local_file(const std::string& name, const std::string& bytes) {
    fs::path p = root / "local" / name;
    fs::create_directories(p.parent_path());
    nimbo_test::write_file(p, bytes);
    return platform::utf8_to_utf16(p.string());
  }
  size_t part_puts() {
    size_t n = 0;
    for (auto& r : cloud.requests()) n += r.method == "PUT" && r.path.rfind("/storage/", 0) == 0;
    return n;
  }
  void sign_in() {
    start();
    set_user_folder();
    log_in();
  }
};

class BigUploads : public BigUploadTest {
 protected:
  void SetUp() override { sign_in(); }
};

TEST_F(BigUploads, TenMebibytesGoAsThreePartsAndArriveIdentical) {
  const std::string body = random_bytes(10 * MIB, 1);
  std::u16string f = local_file("ten.bin", body);
  ASSERT_EQ(logic->Upload(1, f.c_str(), u"/big/ten.bin"), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 1 0 /big/ten.bin"}));
  EXPECT_TRUE(cloud.read_file("/big/ten.bin") == body);
  EXPECT_EQ(part_puts(), 3u);
  EXPECT_EQ(sink.last_detail.bytes, static_cast<int64_t>(body.size()));

  // The same content again: the service holds it, no part is sent.
  cloud.clear_requests();
  std::u16string g = local_file("again.bin", body);
  ASSERT_EQ(logic->Upload(2, g.c_str(), u"/big/again.bin"), 1);
  ASSERT_TRUE(events_reach(2, seconds(60)));
  EXPECT_EQ(results()[1], "upload 2 0 /big/again.bin");
  EXPECT_EQ(part_puts(), 0u);
  EXPECT_TRUE(cloud.read_file("/big/again.bin") == body);
}

TEST_F(BigUploads, AResendListSendsExactlyThosePartsAndTheFourthCheckFails) {
  const std::string body = random_bytes(18 * MIB, 2);  // five parts
  std::u16string f = local_file("five.bin", body);
  cloud.fail_next(1, 400, R"({"error_code":400,"error_detail_code":40310,"data":[{"part_number":2},{"part_number":5}]})", "/2/multipart/complete");
  ASSERT_EQ(logic->Upload(1, f.c_str(), u"/five.bin"), 1);
  ASSERT_TRUE(events_reach(1, seconds(90)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 1 0 /five.bin"}));
  EXPECT_TRUE(cloud.read_file("/five.bin") == body);
  EXPECT_EQ(part_puts(), 7u);

  cloud.fail_next(4, 400, R"({"error_code":400,"error_detail_code":40310,"data":[{"part_number":1}]})", "/2/multipart/complete");
  std::u16string g = local_file("six.bin", random_bytes(5 * MIB, 3));
  ASSERT_EQ(logic->Upload(2, g.c_str(), u"/six.bin"), 1);
  ASSERT_TRUE(events_reach(2, seconds(90)));
  EXPECT_EQ(results()[1], "upload 2 400 /six.bin");
}

TEST_F(BigUploads, AFailedPartIsResentAndAnExpiryWaitsForTheSwap) {
  const std::string body = random_bytes(9 * MIB, 4);
  std::u16string f = local_file("nine.bin", body);
  cloud.fail_next(1, 500, "<html>busy</html>", "/storage/");
  cloud.expire_tokens();
  ASSERT_EQ(logic->Upload(1, f.c_str(), u"/nine.bin"), 1);
  ASSERT_TRUE(events_reach(1, seconds(90)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 1 0 /nine.bin"}));
  EXPECT_TRUE(cloud.read_file("/nine.bin") == body);
  EXPECT_EQ(part_puts(), 4u);
  EXPECT_EQ(requests_to("/2/auth/access_token").size(), 1u);
  EXPECT_EQ(requests_to("/2/multipart/init").size(), 2u);
}

TEST_F(BigUploads, ARefusalWithoutRetryFailsAtOnce) {
  std::u16string f = local_file("no.bin", random_bytes(5 * MIB, 5));
  cloud.fail_next(1, 500, R"({"error_code":500,"error_detail_code":50099,"data":{"retry":"no"}})",
                  "/2/multipart/complete");
  ASSERT_EQ(logic->Upload(1, f.c_str(), u"/no.bin"), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 1 500 /no.bin"}));
  EXPECT_EQ(requests_to("/2/multipart/complete").size(), 1u);
}

// A client killed between parts: after the restart the stored upload goes on
// without sending the parts the service already holds.
class KilledBigUpload : public BigUploadTest {};

TEST_F(KilledBigUpload, ResumesWithoutResendingStoredParts) {
  const std::string body = random_bytes(20 * MIB, 6);  // five parts
  std::u16string f = local_file("killed.bin", body);
  cloud.set_throttle(4 * MIB);
  // Parts are counted as they are answered; the child is killed after two.
  const pid_t pid = start_child(cloud.issue_token(), {"upload", "1", platform::utf16_to_utf8(f), "/killed.bin"});
  ASSERT_NE(pid, 0);
  std::string upload_id;
  ASSERT_TRUE(wait_until(
      [&] {
        for (auto& r : cloud.requests())
          if (r.path.rfind("/storage/", 0) == 0) upload_id = r.path.substr(9, r.path.find('/', 9) - 9);
        return !upload_id.empty() && cloud.stored_parts(upload_id).size() >= 2;
      },
      seconds(60)));
  ASSERT_TRUE(kill_child(pid));
  cloud.set_throttle(0);
  const size_t stored_before = cloud.stored_parts(upload_id).size();
  cloud.clear_requests();

  sign_in();
  ASSERT_TRUE(startup_done());
  ASSERT_EQ(logic->Upload(1, f.c_str(), u"/killed.bin"), 1);
  ASSERT_TRUE(events_reach(1, seconds(90)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 1 0 /killed.bin"}));
  EXPECT_TRUE(cloud.read_file("/killed.bin") == body);
  EXPECT_TRUE(requests_to("/2/multipart/init").empty());
  EXPECT_EQ(part_puts(), 5u - stored_before);
}

}  // namespace
