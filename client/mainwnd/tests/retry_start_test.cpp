// The retry and start commands on records of the real record hub.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/mainwnd/context_menu.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"

namespace {

using namespace client;

// The root lists one folder and three files, and the hub is the window's own. A command looks at
// two things, the state of the list item and the status of the transfer record. The tests set both
// by hand and then check that they change together.
class RetryStart : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    TransferByteTotals() = transfer_byte_totals{};
    const auto root = asked(".");
    ASSERT_TRUE(root);
    const std::vector<ListingEntry> children = {entry(u"up", true), entry(u"f.txt", false, 3),
                                                entry(u"g.txt", false, 3), entry(u"p.jpg", false, 3)};
    deliver(*root, 0, u".", &children);
    // Borrowed from the window, so it must not be used after the base TearDown.
    hub = wnd->records();
    ASSERT_TRUE(hub);
  }
  void TearDown() override {
    TransferByteTotals() = transfer_byte_totals{};
    main_window_fixture::TearDown();
  }

  // A new record is added at the end of the uploads, so back() is the one just made. The status is
  // then forced without running a transfer, and the list item's state is left to the caller. The
  // pointer is good until the record is removed from the hub.
  TaskRecord* upload(const std::u16string& cloud, int32_t status) {
    CTaskFactory::Instance().AddUpload(cloud, u"/tmp/" + cloud, 3, hub->NextTaskId(), nullptr);
    TaskRecord* r = hub->List(LIST_UPLOADS).back();
    r->set_status(status);
    return r;
  }
  // Creating a folder is recorded among the uploads too, which lets a retry find it beside the
  // files below that folder.
  TaskRecord* folder(const std::u16string& cloud) {
    CTaskFactory::Instance().AddCreateFolder(cloud, LIST_UPLOADS, -1, true, nullptr);
    TaskRecord* r = hub->List(LIST_UPLOADS).back();
    r->set_status(TASK_FAILED);
    return r;
  }
  FileItemData* item(const std::u16string& name) { return wnd->ItemData(wnd->FindItemByName(name, -1)); }
  // An empty name leaves nothing selected, which makes OnRetry work on the whole shown folder.
  void select(const std::u16string& name) {
    wnd->list().GetSelection().Clear();
    if (!name.empty()) wnd->list().GetSelection().Insert(wnd->FindItemByName(name, -1));
  }

  CRecordWnd* hub = nullptr;
};

TEST_F(RetryStart, AFailedFolderIsRetriedWithEverythingBelowIt) {
  TaskRecord* create = folder(u"up");
  TaskRecord* a = upload(u"up\\a.txt", TASK_FAILED);
  TaskRecord* b = upload(u"up\\sub\\b.txt", TASK_FAILED);
  // The path "upx\c.txt" begins with the letters "up" but not with "up\", so it must not be taken
  // for something below the folder.
  TaskRecord* other = upload(u"upx\\c.txt", TASK_FAILED);
  // The item itself must be marked as failed. A failed record under an idle item isn't retried
  // when that item is selected, as a later test shows.
  item(u"up")->state = ITEM_FAILED;
  select(u"up");
  wnd->OnRetry();
  for (TaskRecord* r : {create, a, b}) EXPECT_EQ(r->status(), TASK_WAITING) << platform::utf16_to_utf8(r->cloud_path());
  EXPECT_EQ(other->status(), TASK_FAILED) << "a folder of a longer name is no sub-folder";
  EXPECT_EQ(item(u"up")->state, ITEM_UPLOADING);
}

TEST_F(RetryStart, AFailedFileRetriesItsFirstUploadOnly) {
  TaskRecord* f = upload(u"f.txt", TASK_FAILED);
  TaskRecord* g = upload(u"g.txt", TASK_FAILED);
  item(u"f.txt")->state = ITEM_FAILED;
  item(u"g.txt")->state = ITEM_FAILED;
  // Both files have failed and only one is chosen, so g.txt must keep both its failed record and
  // its failed item.
  select(u"f.txt");
  wnd->OnRetry();
  EXPECT_EQ(f->status(), TASK_WAITING);
  EXPECT_EQ(item(u"f.txt")->state, ITEM_UPLOADING);
  EXPECT_EQ(g->status(), TASK_FAILED);
  EXPECT_EQ(item(u"g.txt")->state, ITEM_FAILED);

  // Nothing (or an item that did not fail) selected: everything failed in the shown folder.
  select(u"");
  // A running upload in the same folder shows that the retry without a selection picks records by
  // their failed status and not simply by their folder.
  TaskRecord* running = upload(u"p.jpg", TASK_RUNNING);
  wnd->OnRetry();
  EXPECT_EQ(g->status(), TASK_WAITING);
  EXPECT_EQ(item(u"g.txt")->state, ITEM_UPLOADING);
  EXPECT_EQ(running->status(), TASK_RUNNING) << "only failed records come back";
}

TEST_F(RetryStart, StartResumesTheDownloadOrTheUploadOfTheItem) {
  struct row {
    const char* what;
    uint8_t state;
    bool has_download;
    int32_t resumed_kind;
  };
  // When both a download and an upload are paused, the download is resumed and the upload stays
  // paused. The upload gets its turn only when there is no download. The last row shows that an
  // item already marked as downloading still has its paused record resumed.
  const row rows[] = {
      {"paused with a download", ITEM_PAUSED, true, TASK_DOWNLOAD},
      {"paused with an upload only", ITEM_PAUSED, false, TASK_UPLOAD},
      {"downloading", ITEM_DOWNLOADING, true, TASK_DOWNLOAD},
  };
  for (const row& r : rows) {
    // The loop walks a copy, because RemoveRecord takes entries out of the list that would
    // otherwise be walked.
    for (TaskRecord* rec : std::vector<TaskRecord*>(hub->List(LIST_DOWNLOADS))) hub->RemoveRecord(rec->task_id);
    for (TaskRecord* rec : std::vector<TaskRecord*>(hub->List(LIST_UPLOADS))) hub->RemoveRecord(rec->task_id);
    TaskRecord* up = upload(u"p.jpg", TASK_PAUSED);
    TaskRecord* down = nullptr;
    if (r.has_download) {
      CTaskFactory::Instance().AddDownload(u"p.jpg", u"/tmp/dl/p.jpg", 3, false, nullptr);
      down = hub->List(LIST_DOWNLOADS).back();
      down->set_status(TASK_PAUSED);
    }
    item(u"p.jpg")->state = r.state;
    select(u"p.jpg");
    wnd->OnStart();
    // In the row without a download, down is null and so is kept, which is why its check is
    // guarded below.
    TaskRecord* resumed = r.resumed_kind == TASK_DOWNLOAD ? down : up;
    TaskRecord* kept = r.resumed_kind == TASK_DOWNLOAD ? up : down;
    ASSERT_TRUE(resumed) << r.what;
    EXPECT_EQ(resumed->status(), TASK_WAITING) << r.what;
    if (kept) {
      EXPECT_EQ(kept->status(), TASK_PAUSED) << r.what;
    }
    // The item's new state follows the direction of the resumed record, even where it was only
    // marked as paused before.
    EXPECT_EQ(item(u"p.jpg")->state, r.resumed_kind == TASK_DOWNLOAD ? ITEM_DOWNLOADING : ITEM_UPLOADING) << r.what;
  }
}

// Retry and start with several items selected act on each chosen item the
// command applies to, and on nothing else of the folder.
TEST_F(RetryStart, SeveralSelectedItemsAreRetriedOrStartedEachAlone) {
  struct row {
    const char* what;
    UINT command;
    std::vector<std::u16string> chosen;
    // Statuses after the command of the records of up, f.txt, g.txt and p.jpg.
    int32_t up, f, g, p;
  };
  // All four records are made anew for each row: up, f.txt and g.txt as failed, p.jpg as paused.
  // In the second row f.txt stays failed although its item has failed too, so a selection of
  // several items never turns into a retry of the whole folder.
  const row rows[] = {
      {"retry two failed", IDM_RETRY, {u"f.txt", u"g.txt"}, TASK_FAILED, TASK_WAITING, TASK_WAITING, TASK_PAUSED},
      {"retry an idle and a failed", IDM_RETRY, {u"up", u"g.txt"}, TASK_FAILED, TASK_FAILED, TASK_WAITING, TASK_PAUSED},
      {"retry a paused and a failed", IDM_RETRY, {u"g.txt", u"p.jpg"}, TASK_FAILED, TASK_FAILED, TASK_WAITING,
       TASK_PAUSED},
      {"retry a failed folder and file", IDM_RETRY, {u"up", u"f.txt"}, TASK_WAITING, TASK_WAITING, TASK_FAILED,
       TASK_PAUSED},
      {"start a failed and a paused", IDM_START, {u"f.txt", u"p.jpg"}, TASK_FAILED, TASK_FAILED, TASK_FAILED,
       TASK_WAITING},
  };
  for (const row& r : rows) {
    // Statuses changed by one row would spoil the next, so the uploads are removed and built
    // again. Record pointers from the row before are dead after this.
    for (TaskRecord* rec : std::vector<TaskRecord*>(hub->List(LIST_UPLOADS))) hub->RemoveRecord(rec->task_id);
    TaskRecord* up = folder(u"up");
    TaskRecord* f = upload(u"f.txt", TASK_FAILED);
    TaskRecord* g = upload(u"g.txt", TASK_FAILED);
    TaskRecord* p = upload(u"p.jpg", TASK_PAUSED);
    // The folder's record has failed in each row, but its item is marked as failed only where the
    // row expects a retry. In the second row "up" is chosen and its item is idle, so the record
    // must stay failed.
    const bool folder_failed = r.chosen.front() == u"up" && r.up == TASK_WAITING;
    item(u"up")->state = folder_failed ? ITEM_FAILED : ITEM_IDLE;
    item(u"f.txt")->state = ITEM_FAILED;
    item(u"g.txt")->state = ITEM_FAILED;
    item(u"p.jpg")->state = ITEM_PAUSED;
    wnd->list().GetSelection().Clear();
    for (const auto& name : r.chosen) wnd->list().GetSelection().Insert(wnd->FindItemByName(name, -1));
    if (r.command == IDM_RETRY) wnd->OnRetry();
    else wnd->OnStart();
    EXPECT_EQ(up->status(), r.up) << r.what;
    EXPECT_EQ(f->status(), r.f) << r.what;
    EXPECT_EQ(g->status(), r.g) << r.what;
    EXPECT_EQ(p->status(), r.p) << r.what;
    // An item follows its record.
    const std::pair<const char16_t*, int32_t> items[] = {{u"f.txt", r.f}, {u"g.txt", r.g}, {u"p.jpg", r.p}};
    // The item states are derived from the expected statuses: waiting gives uploading, paused
    // stays paused, and failed stays failed. The folder's item isn't checked here.
    for (const auto& [name, status] : items) {
      const uint8_t want = status == TASK_WAITING ? ITEM_UPLOADING
                           : status == TASK_PAUSED ? ITEM_PAUSED
                                                   : ITEM_FAILED;
      EXPECT_EQ(item(name)->state, want) << r.what << " " << platform::utf16_to_utf8(name);
    }
  }
}

// Start leaves a transfer that is not paused as it is, even when its item
// is chosen with a paused one.
TEST_F(RetryStart, StartTouchesNoRunningTransfer) {
  TaskRecord* running = upload(u"f.txt", TASK_RUNNING);
  TaskRecord* paused = upload(u"p.jpg", TASK_PAUSED);
  item(u"f.txt")->state = ITEM_UPLOADING;
  item(u"p.jpg")->state = ITEM_PAUSED;
  wnd->list().GetSelection().Clear();
  wnd->list().GetSelection().Insert(wnd->FindItemByName(u"f.txt", -1));
  wnd->list().GetSelection().Insert(wnd->FindItemByName(u"p.jpg", -1));
  // Both items are chosen, so the running one must be passed over without keeping the paused one
  // from being resumed.
  wnd->OnStart();
  EXPECT_EQ(running->status(), TASK_RUNNING);
  EXPECT_EQ(paused->status(), TASK_WAITING);
}

// The empty area's menu offers retry while failed uploads of the shown
// folder wait.
TEST_F(RetryStart, TheEmptyAreaOffersRetryForFailedUploadsHere) {
  // An index of -1 stands for the empty area, and without any upload there is nothing to offer.
  EXPECT_FALSE(wnd->MenuState(-1).failed_uploads_here);
  // This path lies in a folder that the root's listing doesn't contain, yet it counts, because the
  // check goes by the record's path. The running f.txt beside it wouldn't be enough.
  upload(u"elsewhere\\x.txt", TASK_FAILED);
  upload(u"f.txt", TASK_RUNNING);
  EXPECT_TRUE(wnd->MenuState(-1).failed_uploads_here) << "the root holds every upload";
  wnd->Navigate(u"up", 0, 0);
  // A request is answered only if the window is waiting for one. The null children stand for a
  // folder without entries.
  if (wnd->m_loading) {
    const auto id = asked("up");
    ASSERT_TRUE(id);
    deliver(*id, 0, u"up", nullptr);
  }
  // The failed upload under "elsewhere" still exists, so the answer changes only because the shown
  // folder is now "up".
  EXPECT_FALSE(wnd->MenuState(-1).failed_uploads_here);
  // The file lies two levels below the shown folder and still counts.
  TaskRecord* below = upload(u"up\\sub\\y.txt", TASK_FAILED);
  EXPECT_TRUE(wnd->MenuState(-1).failed_uploads_here);
  // The answer follows the record's present status, so it changes without any new listing.
  below->set_status(TASK_WAITING);
  EXPECT_FALSE(wnd->MenuState(-1).failed_uploads_here);
}

}  // namespace
