// The restore at sign-in: the stored multipart state read back, and the
// events of a sign-in through the real host.
#include <gtest/gtest.h>

#include <algorithm>

#include "logic/tests/logic_host_fixture.h"
#include "logic/upload_record.h"

namespace {

// A row counts as usable when part_sign is an object whose entries sit under numeric keys and
// carry a readable part number: "2" as text passes, while the keys "a" and "b" or the array [1] do
// not. An empty part_sign is still usable and gives zero parts. A refused answer also wipes the
// upload id and the answer itself, so the record cannot go on with half a state.
TEST(InitAnswer, OnlyANumberedPartSignIsUsable) {
  struct row {
    const char16_t* answer;
    bool usable;
    size_t parts;
  };
  const row rows[] = {
      {uR"({"upload_id":"u","part_sign":{"1":{"part_number":1,"uri":"http://s/1"},"2":{"part_number":"2","uri":"http://s/2"}}})",
       true, 2},
      {uR"({"part_sign":{}})", true, 0},
      {uR"({"part_sign":{"a":{"part_number":1,"uri":"x"},"b":{"part_number":2,"uri":"y"}}})", false, 0},
      {uR"({"part_sign":{"1":{"part_number":[1],"uri":"x"}}})", false, 0},
      {uR"({"error_code":500,"error_detail_code":50001})", false, 0},
      {u"not json", false, 0},
      {u"", false, 0},
  };
  for (const row& r : rows) {
    logic::upload_record rec(1, u"/l", u"/c");
    // Filled in beforehand so that the wipe shows. The second row's answer has no upload_id, so
    // only this preset can keep the id non-empty there.
    rec.m_upload_id = u"id";
    rec.m_upload_key = u"key";
    rec.m_init_answer = r.answer;
    EXPECT_EQ(rec.parse_init_result(), r.usable) << platform::utf16_to_utf8(r.answer);
    EXPECT_EQ(rec.m_parts.size(), r.parts);
    EXPECT_EQ(rec.m_upload_id.empty(), !r.usable);
    EXPECT_EQ(rec.m_init_answer.empty(), !r.usable);
  }
}

class Restore : public logic_test::LogicInHost {};

TEST_F(Restore, ASignInReportsOnceWhatWasLeft) {
  start();
  set_user_folder();
  com_ptr<INimboDB> records;
  ASSERT_EQ(host->QueryObject(INimboDB::iid, records.put_void()), S_OK);
  ASSERT_EQ(records->AddUploadRecord(5, u"/l/a.bin", u"/c/a.bin", 10), 0);
  ASSERT_EQ(records->AddDownloadRecord(6, u"/d/b.bin", u"/c/b.bin", 20), 0);
  ASSERT_EQ(logic->Login(u"t", 10001, u"3600"), 0);
  ASSERT_TRUE(nimbo_test::wait_until([&] { return sink.events().size() >= 2; }));
  EXPECT_EQ(sink.events(), (std::vector<std::string>{"restore", "startup 0"}));
  EXPECT_EQ(logic->Login(u"t", 10001, u"3600"), 0);
  EXPECT_EQ(logic->SetAccessToken(u"t"), 0);  // sent: the second Login is done
  // Success here means waiting the full 500 ms: a third event from the repeated Login would end
  // the wait early and fail the test.
  EXPECT_FALSE(nimbo_test::wait_until([&] { return sink.events().size() > 2; }, std::chrono::milliseconds(500)));
}

// A sign-in while the client holds a batch open: the restore reads the
// stored records and the batch's own, and the batch still commits.
TEST_F(Restore, ASignInDuringAClientBatchRestoresItsRecords) {
  start();
  set_user_folder();
  com_ptr<INimboDB> records;
  ASSERT_EQ(host->QueryObject(INimboDB::iid, records.put_void()), S_OK);
  ASSERT_EQ(records->AddUploadRecord(4, u"/l/a.bin", u"/c/a.bin", 10), 0);
  ASSERT_EQ(records->BeginBatch(), 0);
  ASSERT_EQ(records->AddUploadRecord(5, u"/l/b.bin", u"/c/b.bin", 10), 0);
  ASSERT_EQ(records->AddDownloadRecord(6, u"/d/c.bin", u"/c/c.bin", 20), 0);
  ASSERT_EQ(logic->Login(u"t", 10001, u"3600"), 0);
  ASSERT_TRUE(startup_done());
  auto restored = sink.restored();
  // The order of the restored records is not part of the contract, so they are sorted before
  // comparing. Upload 4 was stored before the batch; 5 and 6 exist only inside the batch that is
  // still open.
  std::sort(restored.begin(), restored.end());
  EXPECT_EQ(restored, (std::vector<std::string>{"download 6", "upload 4", "upload 5"}));
  EXPECT_EQ(records->CommitBatch(), 0);
}

}  // namespace
