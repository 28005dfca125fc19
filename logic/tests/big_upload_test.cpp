// Multipart uploads as the client drives them: through the real host against
// the fake service, with instant answers, resend lists, failed parts, a token
// expiry, a lost complete answer and a client killed between parts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "logic/tests/logic_host_fixture.h"
#include "tests/support/free_port.h"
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

// The first complete joins the file but its answer is lost; the retried one
// finds no such upload. The file at the target decides.
TEST_F(BigUploads, ARetriedCompleteOfAJoinedUploadEndsDoneByTheTargetFile) {
  const std::string body = random_bytes(6 * MIB, 7);
  std::u16string f = local_file("joined.bin", body);
  cloud.lose_answers(1, "/2/multipart/complete");
  ASSERT_EQ(logic->Upload(1, f.c_str(), u"/joined.bin"), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 1 0 /joined.bin"}));
  EXPECT_EQ(sink.last_detail.bytes, static_cast<int64_t>(body.size()));
  EXPECT_TRUE(cloud.read_file("/joined.bin") == body);
  EXPECT_EQ(requests_to("/2/multipart/complete").size(), 2u);
  EXPECT_EQ(requests_to("/2/metadata/basic/joined.bin").size(), 1u);

  // Another file at the target: the refusal stands.
  cloud.clear_requests();
  cloud.put_file("/other.bin", "someone else's file");
  std::u16string g = local_file("other.bin", random_bytes(5 * MIB, 8));
  const std::string unknown = R"({"error_code":404,"error_detail_code":40402,"error":"no such upload"})";
  cloud.fail_next(2, 404, unknown, "/2/multipart/complete");
  cloud.lose_answers(1, "/2/multipart/complete");
  ASSERT_EQ(logic->Upload(2, g.c_str(), u"/other.bin"), 1);
  ASSERT_TRUE(events_reach(2, seconds(60)));
  EXPECT_EQ(results()[1], "upload 2 404 /other.bin");
  EXPECT_EQ(cloud.read_file("/other.bin"), "someone else's file");
  EXPECT_EQ(requests_to("/2/metadata/basic/other.bin").size(), 1u);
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
class KilledBigUpload : public BigUploadTest {
 protected:
  // Starts an upload in a child and kills it once two parts are stored;
  // answers the upload's id ("" when that failed).
  std::string upload_and_kill(const std::u16string& local, const std::string& cloud_path) {
    cloud.set_throttle(4 * MIB);
    // Parts are counted as they are answered; the child is killed after two.
    const pid_t pid = start_child(cloud.issue_token(), {"upload", "1", platform::utf16_to_utf8(local), cloud_path});
    EXPECT_NE(pid, 0);
    if (pid == 0) return "";
    std::string upload_id;
    EXPECT_TRUE(wait_until(
        [&] {
          for (auto& r : cloud.requests())
            if (r.path.rfind("/storage/", 0) == 0) upload_id = r.path.substr(9, r.path.find('/', 9) - 9);
          return !upload_id.empty() && cloud.stored_parts(upload_id).size() >= 2;
        },
        seconds(60)));
    EXPECT_TRUE(kill_child(pid));
    cloud.set_throttle(0);
    return upload_id;
  }
};

using nimbo_test::free_port;

// The service moved while the client was away: the stored part addresses
// name a port nothing listens on. A fresh init gives this run's addresses
// and the service names the parts it holds of the new upload.
TEST_F(KilledBigUpload, StoredAddressesOfAMovedServiceGiveAFreshInit) {
  const std::string body = random_bytes(20 * MIB, 9);  // five parts
  std::u16string f = local_file("moved.bin", body);
  ASSERT_FALSE(upload_and_kill(f, "/moved.bin").empty());
  const uint16_t port = free_port();
  ASSERT_NE(port, 0);
  const fs::path db = root / "users" / "10001" / "filerecord_flax.db";
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  const std::string moved = "127.0.0.1:" + std::to_string(port);
  for (const std::string& host : {cloud.storage_https_host(), cloud.storage_host()}) {
    const std::string sql = "UPDATE commit_task SET init_result = replace(init_result, '" + host + "', '" + moved + "')";
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  }
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT init_result FROM commit_task", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const std::string stored(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(h);
  ASSERT_NE(stored.find(moved), std::string::npos) << stored;
  cloud.clear_requests();

  sign_in();
  ASSERT_TRUE(startup_done());
  ASSERT_EQ(logic->Upload(1, f.c_str(), u"/moved.bin"), 1);
  ASSERT_TRUE(events_reach(1, seconds(90)));
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 1 0 /moved.bin"}));
  EXPECT_TRUE(cloud.read_file("/moved.bin") == body);
  EXPECT_EQ(requests_to("/2/multipart/init").size(), 1u);
  // The new upload holds nothing: every part goes once to this run's port.
  EXPECT_EQ(part_puts(), 5u);
}

TEST_F(KilledBigUpload, ResumesWithoutResendingStoredParts) {
  const std::string body = random_bytes(20 * MIB, 6);  // five parts
  std::u16string f = local_file("killed.bin", body);
  const std::string upload_id = upload_and_kill(f, "/killed.bin");
  ASSERT_FALSE(upload_id.empty());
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
