// The logic object in this process over the real frame: the call table,
// messages and sends, the sinks, and the fixed-size event records.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "logic/logic_records.h"
#include "logic/multi_http_manager.h"
#include "logic/tests/logic_fixture.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace logic;
using logic_test::recording_sink;
using logic_test::scripted_task;

// Uploads given this path are accepted by the call itself and fail later, with an upload event
// that carries 1001.
const char16_t* const MISSING = u"/nonexistent-folder-of-the-test/file.bin";

class LogicObject : public logic_test::LogicInProcess {
 protected:
  // Returns once the frame thread has handled everything posted before.
  void barrier() { ASSERT_EQ(logic->SetAccessToken(u"token"), 0); }
};

// The scheduler is paused first, so the is_paused() check shows that setting limits also lifts a
// pause. The limits are read back from the engine's instance, which is why the engine is started
// before and stopped after.
TEST_F(LogicObject, SpeedLimitsReachTheEngineAndLeaveTheSchedulerRunning) {
  multi_http_manager::start_engine();
  logic->PauseAll(0);
  // A negative limit is read back as 0: -1 for the upload gives upload_limit() 0, while 65536 for
  // the download arrives unchanged.
  logic->SetSpeedLimits(65536, -1);
  // The call can return before the frame thread has applied the limits; without this wait the
  // checks below could read the old ones.
  barrier();
  EXPECT_EQ(multi_http_manager::instance()->download_limit(), 65536u);
  EXPECT_EQ(multi_http_manager::instance()->upload_limit(), 0u);
  EXPECT_FALSE(d->is_paused());
  logic->SetSpeedLimits(0, 4096);
  barrier();
  EXPECT_EQ(multi_http_manager::instance()->download_limit(), 0u);
  EXPECT_EQ(multi_http_manager::instance()->upload_limit(), 4096u);
  multi_http_manager::stop_engine();
}

// Runs calls of the interface against one object and checks only what each returns at once.
// Refused arguments give E_FAIL, but not every call checks its texts: GetThumbnail takes two empty
// ones and still returns 1.
TEST_F(LogicObject, CallTable) {
  INimboLogic2* l = logic;
  struct row {
    const char* call;
    std::function<HRESULT()> f;
    HRESULT expected;
  };
  // The order of the rows matters, since they share one scheduler: PauseAll has to be followed by
  // ResumeAll or SetSpeedLimits for the final is_paused() check to hold.
  const row rows[] = {
      {"ListFolder empty", [&] { return l->ListFolder(1, u"", 0, 1, u"h", nullptr); }, E_FAIL},
      {"ListFolder null", [&] { return l->ListFolder(1, nullptr, 0, 1, u"h", nullptr); }, E_FAIL},
      {"ListFolder", [&] { return l->ListFolder(1, u"/a", 7, 1, u"h", reinterpret_cast<void*>(0x1)); }, 1},
      {"GetAccountInfo", [&] { return l->GetAccountInfo(2); }, 0},
      {"CreateFolder empty", [&] { return l->CreateFolder(3, u""); }, E_FAIL},
      {"CreateFolder", [&] { return l->CreateFolder(3, u"/n"); }, 1},
      {"Upload no local", [&] { return l->Upload(4, u"", u"/c4"); }, E_FAIL},
      {"Upload no cloud", [&] { return l->Upload(4, MISSING, u""); }, E_FAIL},
      {"Upload", [&] { return l->Upload(4, MISSING, u"/c4"); }, 1},
      {"Download no cloud", [&] { return l->Download(5, u"", u"/l", 1); }, E_FAIL},
      {"Download no local", [&] { return l->Download(5, u"/c", nullptr, 1); }, E_FAIL},
      {"Download", [&] { return l->Download(5, u"/c", u"/l", 1); }, 1},
      {"Delete empty", [&] { return l->Delete(6, u""); }, E_FAIL},
      {"Delete", [&] { return l->Delete(6, u"/d"); }, 1},
      {"Copy no source", [&] { return l->Copy(7, u"", u"/b"); }, E_FAIL},
      {"Copy no destination", [&] { return l->Copy(7, u"/a", u""); }, E_FAIL},
      {"Copy", [&] { return l->Copy(7, u"/a", u"/b"); }, 1},
      {"Move no source", [&] { return l->Move(8, u"", u"/b"); }, E_FAIL},
      {"Move no destination", [&] { return l->Move(8, u"/a", u""); }, E_FAIL},
      {"Move", [&] { return l->Move(8, u"/a", u"/b"); }, 1},
      {"PauseAll", [&] { return l->PauseAll(0); }, 1},
      {"ResumeAll", [&] { return l->ResumeAll(0); }, 1},
      {"CancelTask", [&] { return l->CancelTask(9, 1); }, 0},
      {"Reserved16", [&] { return l->Reserved16(1); }, 0},
      {"Reserved17", [&] { return l->Reserved17(1, 2); }, 0},
      {"Reserved18", [&] { return l->Reserved18(); }, 0},
      {"GetThumbnail unchecked", [&] { return l->GetThumbnail(10, u"", u"", 1); }, 1},
      {"Share", [&] { return l->Share(11, u"/s", 1); }, 1},
      {"Login", [&] { return l->Login(u"t", 12, u"e"); }, 0},
      {"RefreshToken", [&] { return l->RefreshToken(u"x"); }, 0},
      {"LoginWithCode", [&] { return l->LoginWithCode(u"c"); }, 0},
      {"SetAccessToken", [&] { return l->SetAccessToken(u"t"); }, 0},
      {"PauseTask", [&] { return l->PauseTask(13); }, 0},
      {"SetSpeedLimits", [&] { return l->SetSpeedLimits(100, 200); }, 0},
      {"StartNetCheck", [&] { return l->StartNetCheck(); }, 1},
      {"StopNetCheck", [&] { return l->StopNetCheck(); }, 1},
      {"UploadDetectReport", [&] { return l->UploadDetectReport(14, u"r"); }, 1},
      {"Search", [&] { return l->Search(15, u"/", u"k", 1000, 0); }, 1},
      {"ListFolderMarked empty", [&] { return l->ListFolderMarked(16, u""); }, E_FAIL},
      {"ListFolderMarked", [&] { return l->ListFolderMarked(16, u"/m"); }, 1},
      {"GetDelta", [&] { return l->GetDelta(17, u"cursor"); }, 1},
      {"ResumeDownload no cloud", [&] { return l->ResumeDownload(18, u"", u"/l"); }, E_FAIL},
      {"ResumeDownload no local", [&] { return l->ResumeDownload(18, u"/c", u""); }, E_FAIL},
      {"ResumeDownload", [&] { return l->ResumeDownload(18, u"/c", u"/l"); }, 1},
      {"UploadUnrecorded no local", [&] { return l->UploadUnrecorded(19, u"", u"/c19"); }, E_FAIL},
      {"UploadUnrecorded no cloud", [&] { return l->UploadUnrecorded(19, MISSING, u""); }, E_FAIL},
      {"UploadUnrecorded", [&] { return l->UploadUnrecorded(19, MISSING, u"/c19"); }, 1},
  };
  for (const row& r : rows) EXPECT_EQ(r.f(), r.expected) << r.call;
  // An accepted upload returns 1 before its failure is known, so the list of events is complete
  // only after this wait.
  barrier();
  // Only the accepted uploads of an unreadable file report (at once, 1001,
  // no detail); the refused calls posted nothing.
  EXPECT_EQ(sink.events(), (std::vector<std::string>{"upload 4 1001 /c4", "upload 19 1001 /c19"}));
  EXPECT_TRUE(sink.last_detail_null);
  EXPECT_FALSE(d->is_paused());
}

// An upload is posted and then the credentials are sent. Finding the upload's event with no
// barrier in between shows that a send does not overtake what was posted earlier.
TEST_F(LogicObject, SentKindsAreHandledBeforeTheCallReturns) {
  // The braces zero the whole struct, and those zeros end app_key after the three characters
  // copied into it.
  app_credentials c{};
  std::copy_n(u"key", 3, c.app_key);
  std::fill(std::begin(c.app_secret), std::end(c.app_secret), u's');  // no terminator: read up to the end
  ASSERT_EQ(logic->Upload(1, MISSING, u"/c"), 1);
  ASSERT_EQ(logic->SetAppCredentials(&c), 0);
  // The earlier post and the send itself are done: no waiting needed.
  EXPECT_EQ(sink.events(), (std::vector<std::string>{"upload 1 1001 /c"}));
  EXPECT_EQ(d->get_client_id(), u"key");
  // The secret comes back as 33 characters, the whole filled array, so reading it has to stop at
  // the end of the field and not look for a terminator.
  EXPECT_EQ(d->get_client_secret(), std::u16string(33, u's'));
  EXPECT_EQ(logic->SetAppCredentials(nullptr), E_POINTER);
}

// Follows one scripted task through a pause, two limit changes and a pause by id. The task writes
// its run, stop and delete into log, so the exact list shows what the scheduler did to it and in
// which order.
TEST_F(LogicObject, SpeedLimitsLeaveTransfersRunningAndThePauseCleared) {
  // The queue takes over the task: this test never deletes it, and the "delete 1" line at the end
  // shows that the scheduler does.
  d->queue_task(DOWNLOAD_QUEUE, 1, new scripted_task(log, *d, DOWNLOAD_QUEUE, 1), false);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 1"}));  // started when queued
  // Pausing stops the task but keeps it queued; otherwise the limit change below would have
  // nothing to run again.
  ASSERT_EQ(logic->PauseAll(0), 1);
  barrier();
  EXPECT_TRUE(d->is_paused());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 1", "stop 1"}));
  // Paused before: the change resumes, which starts the stopped task again.
  ASSERT_EQ(logic->SetSpeedLimits(1000, 2000), 0);
  barrier();
  EXPECT_FALSE(d->is_paused());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 1", "stop 1", "run 1"}));
  // Running: the engine takes the new caps, nothing is stopped.
  ASSERT_EQ(logic->SetSpeedLimits(0, 0), 0);
  barrier();
  EXPECT_FALSE(d->is_paused());
  // The list still has three lines, so a limit change on a running scheduler neither stopped nor
  // restarted the task.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 1", "stop 1", "run 1"}));
  // Pausing a task by id stops and deletes it without an event.
  ASSERT_EQ(logic->PauseTask(1), 0);
  barrier();
  EXPECT_EQ(log.lines.back(), "delete 1");
  EXPECT_TRUE(sink.events().empty());
}

// Covers plain sinks, of which several can be attached, and the extended sink, of which there is
// one. The reference counts at the end show that detaching gives back what attaching took.
TEST_F(LogicObject, SinksAttachOnceAndEventsReachEveryOne) {
  recording_sink second, ext1, ext2;
  // The fixture has already attached sink, so attaching it again is refused, and so is detaching
  // second, which was never attached.
  EXPECT_EQ(logic->Advise(&sink), E_UNEXPECTED);
  EXPECT_EQ(logic->Unadvise(&second), E_UNEXPECTED);
  EXPECT_EQ(logic->Advise(&second), S_OK);
  EXPECT_EQ(logic->SetExtendedSink(&ext1), 0);
  EXPECT_EQ(logic->SetExtendedSink(&ext2), 0);  // the first one stays
  // The first sink detaches itself while an event is being raised.
  sink.after_event = [&] { logic->Unadvise(&sink); };
  // The events are checked right afterwards without a barrier, which relies on run_on_frame
  // returning only once the raises have run.
  logic_test::run_on_frame(rf.frame(), [&] {
    logic->raise_download_result(1, 0, u"/local", u"/cloud");
    logic->raise_progress(2, 1, u"/cloud", 5, 10);
    logic->raise_delta_result(3, 0, 1, u"cur", nullptr, 0, 100, 50);
    logic->raise_restart_required(1000);
  });
  sink.after_event = nullptr;
  // The first sink has only the event during which it detached itself. The second still gets that
  // same event and the later ones, so a detach in the middle of a raise must not upset the
  // delivery to the others.
  EXPECT_EQ(sink.events(), (std::vector<std::string>{"download 1 0 /local"}));
  // The delta is absent here because it goes to the extended sink alone, and the restart notice
  // goes to the plain sinks alone. Progress reaches both, as "progress 2 5 10" here and with the
  // flag and cloud path in ext1.
  EXPECT_EQ(second.events(),
            (std::vector<std::string>{"download 1 0 /local", "progress 2 5 10", "restart 1000"}));
  EXPECT_EQ(ext1.events(), (std::vector<std::string>{"download_ex 1 0 /local /cloud", "progress_ex 2 1 /cloud 5 10",
                                                     "delta 3 0 1 cur 0 100 50"}));
  // Setting a second extended sink returned 0 although it was ignored, so the return value does
  // not tell a caller whether its sink is in use.
  EXPECT_TRUE(ext2.events().empty());
  EXPECT_EQ(logic->ReleaseExtendedSink(0), 0);
  // One reference is left, the sink's own. These sinks are locals, so the logic object must hold
  // none when the test ends.
  EXPECT_EQ(ext1.refs, 1u);
  logic_test::run_on_frame(rf.frame(), [&] { logic->raise_delta_result(4, 0, 0, u"", nullptr, 0, 0, 0); });
  // Still the three events from before: the delta raised after the release did not arrive.
  EXPECT_EQ(ext1.events().size(), 3u);
  EXPECT_EQ(logic->Unadvise(&second), S_OK);
  EXPECT_EQ(second.refs, 1u);
  EXPECT_EQ(sink.refs, 1u);
  // Nobody attached: raising does nothing.
  logic_test::run_on_frame(rf.frame(), [&] { logic->raise_net_check_report(u"r"); });
  ASSERT_EQ(logic->Advise(&sink), S_OK);  // the fixture detaches it again
}

// The name must be a single path component, since it becomes a folder directly under the base.
TEST_F(LogicObject, SetUserFolderTakesOnePlainName) {
  nimbo_test::temp_dir tmp;
  std::u16string base = platform::utf8_to_utf16(tmp.str());
  for (const char16_t* bad : {u"", u"\\", u"/", u".", u"..", u"..\\", u"a/b", u"a\\b", u"../x", u"\\abs"}) {
    EXPECT_EQ(logic->SetUserFolder(base.c_str(), bad), E_FAIL) << logic_test::text(bad);
  }
  EXPECT_EQ(logic->SetUserFolder(base.c_str(), nullptr), E_FAIL);
  // A refused name must fail before anything is created, so the base folder is still empty here.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  EXPECT_EQ(logic->SetUserFolder(base.c_str(), u"12345\\"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "12345"));
  EXPECT_EQ(logic->SetUserFolder(base.c_str(), u"678"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "678"));
  // The folder cannot be made under a file.
  nimbo_test::write_file(tmp / "file", "x");
  std::u16string under_file = platform::utf8_to_utf16((tmp / "file").string());
  // A folder that cannot be made returns 1, which tells it apart from a refused name, which
  // returns E_FAIL.
  EXPECT_EQ(logic->SetUserFolder(under_file.c_str(), u"9"), 1);
}

// With no user database both calls return 1, yet the read still hands out an empty string that the
// caller has to free.
TEST_F(LogicObject, ConfigValuesWithoutAUserDatabase) {
  BSTR value = nullptr;
  EXPECT_EQ(logic->GetConfigValue(u"key", &value), 1);
  // SysStringLen also gives 0 for a null pointer, so only this check shows that a string was
  // really allocated.
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(SysStringLen(value), 0u);
  SysFreeString(value);
  EXPECT_EQ(logic->SetConfigValue(u"key", u"v"), 1);
}

TEST(EventRecords, TextsAreCutToFitAndTerminated) {
  file_entry e(std::u16string(300, u'p'));
  e.modified = std::string(30, '1');
  e.md5 = std::string(100, 'a');
  e.share_link = "http://host/s/x";
  ListingEntry r = make_listing_entry(e);
  // The last unit of each field is kept for the terminator: 300 units are cut to 259, 30 to 23 and
  // 100 to 63, while the 15 units of the link fit whole.
  EXPECT_EQ(std::u16string(r.path), std::u16string(259, u'p'));
  EXPECT_EQ(std::u16string(r.modified), std::u16string(23, u'1'));
  EXPECT_EQ(std::u16string(r.md5), std::u16string(63, u'a'));
  EXPECT_EQ(std::u16string(r.share_link), u"http://host/s/x");
  EXPECT_EQ(r.reserved[0], u'\0');
  // Nothing here sets is_dir, so an entry built from a path alone is recorded as a folder.
  EXPECT_EQ(r.is_dir, 1);

  // The same text has more room in this record than in the listing: 63 units are kept here, 23
  // there.
  e.modified = std::string(100, '2');
  TaskDetail t = make_task_detail(&e);
  EXPECT_EQ(std::u16string(t.modified), std::u16string(63, u'2'));
  // A null entry is accepted and gives a record with is_dir 0 and an empty digest.
  TaskDetail none = make_task_detail(static_cast<const logic::file_entry*>(nullptr));
  EXPECT_EQ(none.is_dir, 0);
  EXPECT_EQ(none.md5[0], u'\0');

  // A field of one unit has room for the terminator only, so the x is overwritten and nothing of
  // "abc" is stored.
  char16_t one[1] = {u'x'};
  copy_to_field(one, 1, std::u16string_view(u"abc"));
  EXPECT_EQ(one[0], u'\0');
}

}  // namespace
