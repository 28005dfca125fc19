// Folder listings as the client asks for them: through the real host against
// the fake service, large answers parsed off the frame thread, unchanged
// folders answered 304.
#include <chrono>

#include "logic/tests/logic_host_fixture.h"
#include "platform/text.h"

namespace {

using logic_test::LogicInHost;
using std::chrono::seconds;

class Listings : public LogicInHost {
 protected:
  void SetUp() override {
    // start() comes first because log_in() calls through the logic pointer that start() fills.
    start();
    log_in();
  }
};

TEST_F(Listings, EntriesReachTheClientAndAnUnchangedFolderAnswers304) {
  cloud.put_file("/docs/a b.txt", "hello");
  // The folder /docs/sub is never put on its own; it exists through this file and makes the second
  // of the two entries expected below.
  cloud.put_file("/docs/sub/x.bin", "x");
  cloud.set_shared("/docs/a b.txt", "r3f");
  ASSERT_EQ(logic->ListFolder(1, u"/docs", 0, 0, u"", nullptr), 1);
  ASSERT_TRUE(events_reach(1));
  EXPECT_EQ(results(), (std::vector<std::string>{"list 1 0 /docs 2"}));
  ASSERT_EQ(sink.last_entries.size(), 2u);
  // A reference into the sink's own vector, so it is good only until the next listing result
  // replaces last_entries.
  const ListingEntry& file = sink.last_entries[0];
  EXPECT_EQ(std::u16string(file.path), u"docs\\a b.txt");
  EXPECT_EQ(file.bytes, 5);
  EXPECT_EQ(file.is_dir, 0);
  EXPECT_EQ(file.share_status, 1);
  EXPECT_EQ(platform::utf16_to_utf8(file.share_link), "http://share.test/s/r3f");
  EXPECT_EQ(std::u16string(file.modified).size(), 16u);  // "YYYY-MM-DD HH:MM"
  EXPECT_EQ(sink.last_entries[1].is_dir, 1);
  // Copied because the next result overwrites last_folder_entry. Handing this hash back is what
  // turns the second request into a 304 with no entries.
  std::u16string hash(sink.last_folder_entry.folder_hash);
  ASSERT_FALSE(hash.empty());

  ASSERT_EQ(logic->ListFolder(2, u"/docs", 0, 1, hash.c_str(), nullptr), 1);
  ASSERT_TRUE(events_reach(2));
  EXPECT_EQ(results()[1], "list 2 304 /docs 0");
}

TEST_F(Listings, TenThousandEntriesAreDeliveredOnce) {
  cloud.put_many_files("/many", 10000, 1);
  ASSERT_EQ(logic->ListFolder(3, u"/many", 0, 0, u"", nullptr), 1);
  ASSERT_TRUE(events_reach(1, seconds(60)));
  // Here the wait has to run out: a second result within 1.5 seconds would mean the listing was
  // delivered twice.
  EXPECT_FALSE(nimbo_test::wait_until([&] { return results().size() > 1; }, std::chrono::milliseconds(1500)));
  EXPECT_EQ(results(), (std::vector<std::string>{"list 3 0 /many 10000"}));
}

}  // namespace
