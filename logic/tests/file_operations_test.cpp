// File operations as the client drives them: through the real host, signed
// in with a code, against the fake service's disk; the command queue, cancel,
// a token expiry in the middle.
#include <chrono>

#include "logic/tests/logic_host_fixture.h"
#include "platform/text.h"

namespace {

using logic_test::LogicInHost;
using nimbo_test::wait_until;
using std::chrono::milliseconds;

// Runs folder creation, copy, move and delete through the whole host and checks both what the
// client hears and what changed on the fake disk. Each test starts signed in with an empty sink,
// queues commands under its own task ids, waits for the expected number of events and compares
// lines of kind, id, code and paths. A queueing call that returns 1 only means the command was
// accepted; its outcome comes later as an event. The sink keeps the last detail, so it must be
// read before the next command is queued.
class FileOperations : public LogicInHost {
 protected:
  void SetUp() override {
    start();
    std::string code = cloud.issue_code();
    // Widens character by character, which is right for ASCII text only.
    std::u16string wide(code.begin(), code.end());
    ASSERT_EQ(logic->LoginWithCode(wide.c_str()), 0);
    ASSERT_TRUE(events_reach(1));
    // rfind with position 0 tests only the start of the line; whatever follows the zero code is
    // left open.
    ASSERT_EQ(results()[0].rfind("login 0 ", 0), 0u);
    // Drops the login event, so that each test counts its own events from 1.
    sink.clear();
  }
  std::string detail_md5() { return platform::utf16_to_utf8(sink.last_detail.md5); }
};

TEST_F(FileOperations, EveryOperationEndToEndSurvivingAnExpiry) {
  cloud.put_file("/docs/photo.jpg", "image bytes");
  const std::string md5 = cloud.entry("/docs/photo.jpg")["md5"].asString();

  ASSERT_EQ(logic->CreateFolder(1, u"/docs/album 1"), 1);
  ASSERT_TRUE(events_reach(1));
  EXPECT_EQ(sink.last_detail.is_dir, 1);
  EXPECT_NE(sink.last_detail.modified[0], u'\0');

  ASSERT_EQ(logic->Copy(2, u"/docs/photo.jpg", u"/docs/album 1/copy.jpg"), 1);
  ASSERT_TRUE(events_reach(2));
  EXPECT_EQ(sink.last_detail.is_dir, 0);
  // "image bytes" is 11 characters long.
  EXPECT_EQ(sink.last_detail.bytes, 11);
  EXPECT_EQ(sink.last_detail.thumb_exists, 1);
  EXPECT_EQ(detail_md5(), md5);

  // The token expires in the middle: the rename waits for the swap.
  cloud.expire_tokens();
  // The client queues this once and hears one result, although the first attempt is refused and
  // repeated with the new token.
  ASSERT_EQ(logic->Move(3, u"/docs/album 1/copy.jpg", u"/docs/album 1/renamed.jpg"), 1);
  ASSERT_TRUE(events_reach(3));
  EXPECT_EQ(sink.last_detail.thumb_exists, 1);
  EXPECT_EQ(detail_md5(), md5);

  ASSERT_EQ(logic->Move(4, u"/docs/album 1", u"/album"), 1);
  ASSERT_TRUE(events_reach(4));
  EXPECT_EQ(sink.last_detail.is_dir, 1);
  EXPECT_EQ(sink.last_detail.bytes, 0);

  ASSERT_EQ(logic->Delete(5, u"/docs/photo.jpg"), 1);
  ASSERT_TRUE(events_reach(5));

  EXPECT_EQ(results(), (std::vector<std::string>{
                               "create 1 0 /docs/album 1",
                               "copy 2 0 /docs/photo.jpg /docs/album 1/copy.jpg",
                               "move 3 0 /docs/album 1/copy.jpg /docs/album 1/renamed.jpg",
                               "move 4 0 /docs/album 1 /album",
                               "delete 5 0 /docs/photo.jpg",
                           }));
  EXPECT_EQ(cloud.read_file("/album/renamed.jpg"), "image bytes");
  EXPECT_FALSE(cloud.read_file("/docs/photo.jpg"));
  EXPECT_TRUE(cloud.entry("/docs/album 1").isNull());
  // One swap for the expiry; the refused move went twice.
  EXPECT_EQ(requests_to("/2/auth/access_token").size(), 2u);
  EXPECT_EQ(requests_to("/2/fileops/move").size(), 3u);
}

TEST_F(FileOperations, RefusalsAreReportedWithTheServicesCode) {
  // Storing the file also makes the folder /here, which is why creating it below is refused with
  // 40301.
  cloud.put_file("/here/f.txt", "x");
  ASSERT_EQ(logic->Delete(1, u"/missing"), 1);
  ASSERT_EQ(logic->CreateFolder(2, u"/here"), 1);
  ASSERT_EQ(logic->Copy(3, u"/missing", u"/x"), 1);
  ASSERT_TRUE(events_reach(3));
  EXPECT_EQ(results(), (std::vector<std::string>{"delete 1 40401 /missing", "create 2 40301 /here",
                                                     "copy 3 40401 /missing /x"}));
  EXPECT_EQ(sink.last_detail.bytes, 0);
}

TEST_F(FileOperations, TheCommandQueueRunsOneHeadAtATime) {
  cloud.set_delay(milliseconds(300));
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(logic->CreateFolder(1, u"/one"), 1);
  ASSERT_EQ(logic->CreateFolder(2, u"/two"), 1);
  ASSERT_EQ(logic->Delete(3, u"/one"), 1);
  ASSERT_TRUE(events_reach(3));
  // Three commands at 300 ms each need at least 900 ms one after another; run side by side they
  // would finish in about 300. The order matters too, since deleting /one succeeds only once it
  // has been created.
  EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(900));
  EXPECT_EQ(results(),
            (std::vector<std::string>{"create 1 0 /one", "create 2 0 /two", "delete 3 0 /one"}));
}

TEST_F(FileOperations, CancelAbortsSilently) {
  cloud.set_delay(milliseconds(800));
  ASSERT_EQ(logic->CreateFolder(1, u"/slow"), 1);
  // Waits until the service has the request, so the cancel meets an exchange under way and not a
  // command still in the queue.
  ASSERT_TRUE(wait_until([&] { return !cloud.requests().empty(); }));
  ASSERT_EQ(logic->CancelTask(1, 0), 0);
  cloud.clear_faults();
  ASSERT_EQ(logic->CreateFolder(2, u"/next"), 1);
  ASSERT_TRUE(events_reach(1));
  // The 1500 ms are longer than the 800 ms delay, so a late answer for /slow would arrive within
  // the wait and be seen.
  EXPECT_FALSE(wait_until([&] { return results().size() > 1; }, milliseconds(1500)));
  EXPECT_EQ(results(), (std::vector<std::string>{"create 2 0 /next"}));
}

}  // namespace
