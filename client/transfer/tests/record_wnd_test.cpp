// The record hub on the headless window layer with a fake clock driving its
// timers, the record database in a temp folder and a directory tree of the
// test's own. The logic, the main window's services, the transfer pane and
// the floating window are scripted collaborators that log what the hub asks
// of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/base/sync_database.h"
#include "client/base/texts.h"
#include "client/transfer/record_wnd.h"
#include "client/tree/comp_tree_ex.h"
#include "framework/string_util.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;

// Turns wide text into UTF-8 for the string logs and map keys compared below. w goes the other
// way, so that the tests can build paths from ordinary strings and numbers.
std::string n(std::u16string_view s) { return framework::wide_to_utf8(s); }
std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

// The task calls log "upload ID", "download ID", ...; ids in `refuse` are refused.
class scripted_logic : public task_logic {
 public:
  std::vector<std::string> log;
  std::set<int64_t> refuse;
  std::map<std::u16string, std::u16string> config;

  bool Upload(int64_t id, const std::u16string&, const std::u16string&) override { return call("upload", id); }
  bool Download(int64_t id, const std::u16string&, const std::u16string&, int64_t) override {
    return call("download", id);
  }
  bool CreateFolder(int64_t id, const std::u16string&) override { return call("mkdir", id); }
  bool Move(int64_t id, const std::u16string&, const std::u16string&) override { return call("move", id); }
  bool Copy(int64_t id, const std::u16string&, const std::u16string&) override { return call("copy", id); }
  bool Delete(int64_t id, const std::u16string&) override { return call("delete", id); }
  // Succeeds for a missing key too and hands back empty text. The count check keeps the lookup
  // from inserting an empty entry, which config[key] alone would do.
  bool GetConfigValue(const std::u16string& key, std::u16string& value) override {
    value = config.count(key) ? config[key] : std::u16string();
    return true;
  }
  bool SetConfigValue(const std::u16string& key, const std::u16string& value) override {
    config[key] = value;
    return true;
  }
  // Counts the lines that begin with the verb and a space; rfind with position 0 can match at the
  // start alone. With the space, "up" would not count "upload 3".
  size_t count(const std::string& verb) const {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.rfind(verb + " ", 0) == 0;
    }));
  }

 private:
  // The line is written before the refusal is decided, so a refused call is in the log and in
  // count() as well.
  bool call(const std::string& verb, int64_t id) {
    log.push_back(verb + " " + std::to_string(id));
    return !refuse.count(id);
  }
};

// Writes into the host's log, not one of its own, so that a single list shows the order of calls
// to the host and to its floating window. The destructor logs as well, which is why the host must
// outlive this window.
class scripted_float : public float_window {
 public:
  explicit scripted_float(std::vector<std::string>& log) : m_log(log) {}
  ~scripted_float() override { m_log.push_back("float deleted"); }
  bool IsBusy() override { return m_busy; }
  void SetBusy(bool busy) override {
    m_busy = busy;
    m_log.push_back(std::string("float busy ") + (busy ? "1" : "0"));
  }
  void AddBytes(uint64_t bytes) override { m_log.push_back("float bytes " + std::to_string(bytes)); }
  void ResetSpeed() override { m_log.push_back("float reset"); }
  void UpdateLayered() override { m_log.push_back("float update"); }
  void CloseTaskTip() override { m_log.push_back("float tip closed"); }
  void Close() override { m_log.push_back("float close"); }

 private:
  std::vector<std::string>& m_log;
  bool m_busy = false;
};

class scripted_host : public record_hub_host {
 public:
  std::vector<std::string> log;
  bool folder_downloads_busy = false;
  // How many of the next CreateFloatWnd calls return null. Each failure uses one up, so a value of
  // 1 makes the first attempt fail and the second succeed.
  int float_failures = 0;
  ui::RECT float_rect;
  bool float_visible = false;

  void CancelTask(int64_t id) override { log.push_back("cancel " + std::to_string(id)); }
  void PauseTask(int64_t id) override { log.push_back("pause " + std::to_string(id)); }
  bool FolderDownloadsBusy() override { return folder_downloads_busy; }
  void Log(std::string_view line) override { log.push_back("log " + std::string(line)); }
  std::unique_ptr<float_window> CreateFloatWnd(const ui::RECT& rect, bool visible) override {
    if (float_failures > 0) {
      --float_failures;
      log.push_back("float failed");
      return nullptr;
    }
    float_rect = rect;
    float_visible = visible;
    log.push_back("float made");
    return std::make_unique<scripted_float>(log);
  }
};

// The pane logs which rows the hub adds, removes or ends. shows_rows is the pane's answer when the
// hub asks whether running rows are on view.
class scripted_pane : public transfer_pane {
 public:
  std::vector<std::string> log;
  bool shows_rows = false;
  void AddTaskItem(const std::u16string& name, TaskRecord* record) override {
    log.push_back("add " + n(name) + " " + std::to_string(record->task_id));
  }
  void RemoveTaskItem(int64_t id) override { log.push_back("remove " + std::to_string(id)); }
  void OnTransferEnded(int64_t id, int32_t error) override {
    log.push_back("ended " + std::to_string(id) + " " + std::to_string(error));
  }
  bool ShowsRunningRows() override { return shows_rows; }
  void Repaint() override { log.push_back("repaint"); }
};

// The main window's stand-in: keeps the summaries the hub posts.
class owner_window : public ui::window_base {
 public:
  struct notice {
    UINT msg;
    ui::WPARAM wp;
    ui::LPARAM lp;
    bool operator==(const notice&) const = default;
  };
  std::vector<notice> notices;

 protected:
  // Notes the two summary messages, then passes every message on to the base class so that the
  // window keeps its normal behaviour, destruction included.
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == WM_TRANSFERS_FINISHED || msg == WM_DELETES_FINISHED) notices.push_back({msg, wp, lp});
    return window_base::on_message(msg, wp, lp);
  }
};

// Expected transfer summary: successes travel in the first message parameter and failures in the
// second. The delete summary below has the same layout, with the refused count in front.
owner_window::notice finished(int s, int f) { return {WM_TRANSFERS_FINISHED, static_cast<ui::WPARAM>(s), f}; }
owner_window::notice deletes(int refused, int failed) {
  return {WM_DELETES_FINISHED, static_cast<ui::WPARAM>(refused), failed};
}

// Fixture that owns everything the hub points to. The hub itself is a bare pointer, because its
// life is tied to the owner window; the collaborators are members and so are still alive when
// TearDown destroys that window.
class RecordHub : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1024, 768});
    clock = std::make_unique<ui::fake_clock>(1000);
    // The totals are global to the process, so what an earlier test queued has to be wiped before
    // the sums are compared.
    TransferByteTotals() = {};
    SyncDatabaseRef::Acquire();
    ASSERT_TRUE(SyncDatabase::instance()->open_folder(w(dir.str())));
    // The last id handed out. Downloads get their ids from the factory, so the first one in a test
    // becomes 1001, clear of the small ids the tests choose for uploads.
    logic.config[u"task_id"] = u"1000";

    ui::window_class cls;
    cls.name = u"record_hub_test_owner";
    ASSERT_TRUE(ui::register_class(cls));
    owner = std::make_unique<owner_window>();
    ASSERT_TRUE(owner->create(cls.name, 0, ui::WS_POPUP, ui::make_rect(0, 0, 10, 10), nullptr));
    make_hub();
  }

  // Separate from SetUp because a test may destroy the first hub with its owner and build a second
  // one. Needs a live owner window. Results of refused calls are collected in `refused` instead of
  // reaching the hub, which lets a test look at them first.
  void make_hub() {
    record_hub_parts parts;
    parts.logic = &logic;
    parts.post_state = [this](std::unique_ptr<TaskStateMsg> m) { refused.push_back(std::move(m)); };
    parts.host = &host;
    parts.pane = &pane;
    parts.speeds = &speeds;
    parts.tree = &tree;
    // Not deleted anywhere in the fixture: the hub goes when its window is destroyed. After
    // owner.reset() this pointer dangles until make_hub runs again.
    hub = new CRecordWnd(std::move(parts));
    ASSERT_TRUE(hub->CreateRecordWindow(owner->hwnd()));
    ASSERT_EQ(CTaskFactory::Instance().Hub(), hub);
  }

  void TearDown() override {
    // The hub's window goes with its owner, and the hub with its window.
    owner.reset();
    EXPECT_EQ(CTaskFactory::Instance().Hub(), nullptr);
    SyncDatabaseRef::Release();
  }

  // One scheduler period.
  void round() {
    clock->advance(CRecordWnd::TIMER_SCHEDULE_MS);
    ui_test::pump_pending();
  }

  // What the main window does with a result: the hub settles it, then the
  // records it took out are freed.
  void settle(int64_t id, int32_t error, std::unique_ptr<::TaskDetail> detail = nullptr) {
    TaskRecord* r = hub->FindRecord(id);
    const int32_t kind = r ? r->kind : TASK_UPLOAD;
    TaskStateMsg m;
    m.task_id = id;
    m.kind = kind;
    m.error = error;
    m.failed = error != 0;
    m.detail = std::move(detail);
    hub->OnTaskState(&m);
    // These records have left their list and nobody else frees them here. Failed uploads and
    // downloads stay listed for a retry, so they must not be released, and callers may go on using
    // their pointers.
    if (r && (error == 0 || kind >= TASK_RENAME)) {
      EXPECT_TRUE(hub->ReleaseRecord(r)) << id;
    }
    // Summaries are posted, not sent, so they reach the owner's notices during this pump.
    ui_test::pump_pending();
  }

  // Ids of the tasks stored in the database, as opposed to those in the hub's lists. The two can
  // differ: a failed upload may stay listed after its row is gone.
  std::set<int64_t> task_rows() {
    std::vector<task_info_row> rows;
    SyncDatabase::instance()->use_store([&](file_record& s) { return s.load_task_info(&rows); });
    std::set<int64_t> ids;
    for (const auto& r : rows) ids.insert(r.task_id);
    return ids;
  }

  // Stored file rows keyed by their exact path. Unlike the tree's lookup, this map tells letter
  // case apart, so "Case.txt" and "case.TXT" are different keys.
  std::map<std::string, CloudItemInfo> file_rows() {
    std::vector<comp_tree_node> rows;
    SyncDatabase::instance()->use_store([&](file_record& s) { return s.load_file_info(0, &rows); });
    std::map<std::string, CloudItemInfo> out;
    for (const auto& r : rows) out[n(r.path)] = r.item;
    return out;
  }

  // Ids in list order, so comparisons check the order of the records as well as which ones are
  // there.
  std::vector<int64_t> ids(int32_t list) {
    std::vector<int64_t> out;
    for (const TaskRecord* r : hub->List(list)) out.push_back(r->task_id);
    return out;
  }

  // Queues an upload under an id of the caller's choice and stores its task row in a second,
  // separate call. Tests that watch the row disappear depend on that second call. A duplicate path
  // fails the check, so duplicates are tested through the factory directly.
  int64_t upload(const std::string& cloud, int64_t id, int64_t size = 10) {
    bool not_added = false;
    CTaskFactory::Instance().AddUpload(w(cloud), w("/local/" + cloud), size, id, &not_added);
    EXPECT_FALSE(not_added) << cloud;
    SaveUploadTaskRow(id, w(cloud), w("/local/" + cloud), size);
    return id;
  }
  // The factory picks the id here, so callers must keep the returned value. A download made only
  // to open the file gets no task row.
  int64_t download(const std::string& cloud, int64_t size = 10, bool to_open = false) {
    bool not_added = false;
    const int64_t id = CTaskFactory::Instance().AddDownload(w(cloud), w("/dl/" + cloud), size, to_open, &not_added);
    EXPECT_FALSE(not_added) << cloud;
    if (!to_open) SaveDownloadTaskRow(id, w(cloud), w("/dl/" + cloud), size);
    return id;
  }
  // The list decides how the folder is treated: in LIST_UPLOADS it belongs to an upload, and a
  // failure keeps it listed; in LIST_OPERATIONS it stands alone and a failure drops it.
  int64_t mkdir(const std::string& cloud, int32_t list, int64_t id) {
    bool not_added = false;
    CTaskFactory::Instance().AddCreateFolder(w(cloud), list, id, false, &not_added);
    EXPECT_FALSE(not_added) << cloud;
    return id;
  }
  // Returns -1 for an id the hub does not know, so a comparison fails with a readable value
  // instead of following a null pointer.
  int32_t status(int64_t id) {
    const TaskRecord* r = hub->FindRecord(id);
    return r ? r->status() : -1;
  }

  nimbo_test::temp_dir dir;
  std::unique_ptr<ui::fake_clock> clock;
  scripted_logic logic;
  scripted_host host;
  scripted_pane pane;
  // Time source of the speed tracker, moved by hand. It is independent of the fake clock, so
  // round() alone leaves the measured speeds as they are.
  uint32_t ticks = 0;
  CSpeedTracker speeds{[this] { return ticks; }};
  comp_tree_ex tree;
  std::vector<std::unique_ptr<TaskStateMsg>> refused;
  std::unique_ptr<owner_window> owner;
  CRecordWnd* hub = nullptr;
};

TEST_F(RecordHub, NothingRunsBeforeTheFlagThenFifteenPerList) {
  // Far more than one list may run at once, so the limit shows. The sizes give the byte total
  // checked below: 40 uploads of 10 and 20 downloads of 5 make 500.
  for (int i = 1; i <= 40; ++i) upload("up\\f" + std::to_string(i), i);
  std::vector<int64_t> downs;
  for (int i = 0; i < 20; ++i) downs.push_back(download("dl\\g" + std::to_string(i), 5));
  EXPECT_EQ(downs.front(), 1001);
  CTaskFactory::Instance().AddDelete(u"old");  // schedules at once, but not yet
  for (int i = 0; i < 4; ++i) round();
  EXPECT_TRUE(logic.log.empty());
  EXPECT_EQ(TransferByteTotals().queued, 40u * 10 + 20u * 5);
  // 40 uploads and 20 downloads. The delete is not part of this count; deletes have a counter and
  // a summary of their own.
  EXPECT_EQ(hub->expected_results(), 60);
  EXPECT_EQ(pane.log.front(), "add f1 1") << "an upload's row is named after its cloud file";
  EXPECT_EQ(pane.log[40], "add g0 1001") << "a download's after its local file";

  hub->SetEnabled(true);
  round();
  // The limit of 15 holds for uploads and downloads separately, so 30 transfers start in this one
  // round, and the delete starts beside them.
  EXPECT_EQ(logic.count("upload"), 15u);
  EXPECT_EQ(logic.count("download"), 15u);
  EXPECT_EQ(logic.count("delete"), 1u);
  EXPECT_EQ(status(15), TASK_RUNNING);
  EXPECT_EQ(status(16), TASK_WAITING);
  EXPECT_EQ(status(downs[15]), TASK_WAITING);
  EXPECT_TRUE(speeds.Has(15));
  EXPECT_FALSE(speeds.Has(16));
  EXPECT_TRUE(hub->FloatWnd()->IsBusy());

  round();
  EXPECT_EQ(logic.count("upload"), 15u) << "a full list starts nothing more";
  // One finished transfer in each list frees one place in each: upload 16 and the sixteenth
  // download, downs[15], move up. Upload 17 still waits.
  settle(3, 0);
  settle(downs[0], 0);
  round();
  EXPECT_EQ(logic.count("upload"), 16u);
  // The download is the last line because the upload list is served before the download list.
  EXPECT_EQ(logic.log.back(), "download " + std::to_string(downs[15]));
  EXPECT_EQ(status(16), TASK_RUNNING);
  EXPECT_EQ(status(17), TASK_WAITING);
}

TEST_F(RecordHub, FilesWaitForTheFolderAboveThem) {
  hub->SetEnabled(true);
  // Fifteen plain uploads take every place in the upload list, so whatever starts beside them is
  // exempt from the limit.
  for (int i = 1; i <= 15; ++i) upload("p" + std::to_string(i), i);
  mkdir("up", LIST_UPLOADS, 20);
  upload("up\\a.txt", 21);
  mkdir("up\\sub", LIST_UPLOADS, 22);
  upload("up\\sub\\c.txt", 23);
  round();
  // The folder creation is not held back by the full list; the file is.
  EXPECT_EQ(logic.count("upload"), 15u);
  EXPECT_EQ(logic.log.back(), "mkdir 20");
  round();
  // Still 15 uploads and one mkdir. Folder 22 is not subject to the limit either, but it lies
  // below folder 20, which has not been created yet.
  EXPECT_EQ(logic.log.size(), 16u);

  // With the fifteen places free again, the limit can no longer explain why 21 and 22 wait; the
  // unfinished folder above them is the only reason left.
  for (int i = 1; i <= 15; ++i) settle(i, 0);
  round();
  EXPECT_EQ(status(21), TASK_WAITING) << "its folder is still being created";
  EXPECT_EQ(status(22), TASK_WAITING);
  settle(20, 0);
  round();
  EXPECT_EQ(status(21), TASK_RUNNING);
  EXPECT_EQ(status(22), TASK_RUNNING);
  EXPECT_EQ(status(23), TASK_WAITING);

  // A failed folder creation frees the files below it, stays in the list
  // and is listed as failed.
  settle(22, 1032);
  round();
  EXPECT_EQ(status(23), TASK_RUNNING);
  EXPECT_EQ(ids(LIST_FAILED_FOLDERS), std::vector<int64_t>{22});
  EXPECT_EQ(status(22), TASK_FAILED);
  EXPECT_TRUE(hub->HasFailedTransfers());
  // Retried and failed again, it is still listed once.
  hub->RequeueRecord(hub->FindRecord(22));
  round();
  EXPECT_EQ(status(22), TASK_RUNNING);
  settle(22, 1032);
  EXPECT_EQ(ids(LIST_FAILED_FOLDERS), std::vector<int64_t>{22});

  // Something created below it gives the failed folder up.
  settle(23, 0);
  EXPECT_TRUE(hub->List(LIST_FAILED_FOLDERS).empty());
  // Folder 22 has left the upload list too, not just the list of failed ones. Folder 20 and file
  // 23 are finished, so the running file 21 remains.
  EXPECT_EQ(ids(LIST_UPLOADS), std::vector<int64_t>{21});
}

TEST_F(RecordHub, GivingUpAFailedFolderTakesTheFoldersBelowIt) {
  hub->SetEnabled(true);
  mkdir("g", LIST_UPLOADS, 1);
  mkdir("g\\s", LIST_UPLOADS, 2);
  // "gx" begins with the same letter but is not below "g". It has to survive the removal, which
  // shows that the match respects the path separator.
  mkdir("gx", LIST_UPLOADS, 3);
  round();
  settle(1, 5);
  // The subfolder waited for "g" and starts only now that "g" has failed, so a second round is
  // needed before it can fail as well.
  round();
  settle(2, 5);
  EXPECT_EQ(ids(LIST_FAILED_FOLDERS), (std::vector<int64_t>{1, 2}));

  TaskRecord* g = hub->FindRecord(1);
  // First off the list of failed folders, then the record and those below it. The pointer g must
  // not be used after the second call.
  hub->RemoveFailedFolder(g);
  hub->RemoveRecordTree(g);
  // No list keeps the freed subfolder, the failed list included.
  EXPECT_TRUE(hub->List(LIST_FAILED_FOLDERS).empty());
  EXPECT_EQ(ids(LIST_UPLOADS), std::vector<int64_t>{3});
}

// Which results delete the task_info row, which records are taken out of
// their list, and where a failure stays.
TEST_F(RecordHub, ResultRules) {
  struct rule {
    std::string what;
    int32_t kind;
    int32_t list;
    int32_t error;
    bool row_deleted;   // transfers only
    bool stays_listed;  // in its list afterwards
    bool failed_folder;
  };
  // Two questions are kept apart: whether the stored row goes and whether the record stays listed.
  // Upload error 8023 deletes the row but keeps the failed record, error 2 keeps both, and success
  // keeps neither. For moves and copies a failure drops the record just as success does.
  const std::vector<rule> rules = {
      {"upload done", TASK_UPLOAD, LIST_UPLOADS, 0, true, false, false},
      {"upload 8023", TASK_UPLOAD, LIST_UPLOADS, 8023, true, true, false},
      {"upload 1001", TASK_UPLOAD, LIST_UPLOADS, 1001, true, true, false},
      {"upload 40002", TASK_UPLOAD, LIST_UPLOADS, 40002, true, true, false},
      {"upload 1032", TASK_UPLOAD, LIST_UPLOADS, 1032, true, true, false},
      {"upload 3", TASK_UPLOAD, LIST_UPLOADS, 3, true, true, false},
      {"upload 50701", TASK_UPLOAD, LIST_UPLOADS, 50701, true, true, false},
      {"upload 70001", TASK_UPLOAD, LIST_UPLOADS, 70001, true, true, false},
      {"upload 2", TASK_UPLOAD, LIST_UPLOADS, 2, false, true, false},
      {"upload refused", TASK_UPLOAD, LIST_UPLOADS, TASK_ERROR_REFUSED, false, true, false},
      {"download done", TASK_DOWNLOAD, LIST_DOWNLOADS, 0, true, false, false},
      {"download 8006", TASK_DOWNLOAD, LIST_DOWNLOADS, 8006, false, true, false},
      {"download 40002", TASK_DOWNLOAD, LIST_DOWNLOADS, 40002, true, true, false},
      {"folder of an upload failed", TASK_CREATE_FOLDER, LIST_UPLOADS, 5, false, true, true},
      {"folder of an upload done", TASK_CREATE_FOLDER, LIST_UPLOADS, 0, false, false, false},
      {"move failed", TASK_MOVE, LIST_UPLOADS, 5, false, false, false},
      {"copy failed", TASK_COPY, LIST_UPLOADS, 5, false, false, false},
      {"copy done", TASK_COPY, LIST_UPLOADS, 0, false, false, false},
      {"rename failed", TASK_RENAME, LIST_OPERATIONS, 5, false, false, false},
      {"new folder failed", TASK_CREATE_FOLDER, LIST_OPERATIONS, 5, false, false, false},
      {"delete failed", TASK_DELETE, LIST_OPERATIONS, 5, false, false, false},
  };
  hub->SetEnabled(true);
  int64_t id = 100;
  for (const rule& r : rules) {
    SCOPED_TRACE(r.what);
    ++id;
    const std::u16string path = w("r\\" + std::to_string(id));
    // The second path is a cloud target for kinds from TASK_RENAME on and a local path for the
    // others. The id is part of the path, so no rule meets a duplicate left listed by an earlier
    // one.
    auto record = MakeTaskRecord(r.kind, id, path, r.kind >= TASK_RENAME ? path + u"x" : u"/l/" + path, 1);
    if (r.kind == TASK_UPLOAD) SaveUploadTaskRow(id, path, u"/l", 1);
    if (r.kind == TASK_DOWNLOAD) SaveDownloadTaskRow(id, path, u"/l", 1);
    ASSERT_EQ(hub->AddRecord(r.list, std::move(record), false, nullptr), id);
    // Has to be set before the round, since that is when the hub makes the call that is refused.
    if (r.error == TASK_ERROR_REFUSED) logic.refuse.insert(id);
    round();
    TaskRecord* rec = hub->FindRecord(id);
    ASSERT_NE(rec, nullptr);
    // True for a refused task as well: refusal does not change the status by itself. The record
    // turns to failed only when the result is handed to the hub by settle.
    ASSERT_EQ(rec->status(), TASK_RUNNING);
    if (r.error == TASK_ERROR_REFUSED) {
      // A refused call comes back by the road of a result.
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0]->task_id, id);
      refused.clear();
    }
    settle(id, r.error);
    if (r.kind == TASK_UPLOAD || r.kind == TASK_DOWNLOAD) {
      EXPECT_EQ(task_rows().count(id) == 0, r.row_deleted);
      EXPECT_EQ(pane.log.back(), "ended " + std::to_string(id) + " " + std::to_string(r.error));
    }
    // Looked up by id, because rec may already have been freed by settle. The pointer is used
    // again only in the branch where the record is known to be still listed.
    EXPECT_EQ(hub->FindInList(id, r.list) >= 0, r.stays_listed);
    EXPECT_EQ(hub->FindInList(id, LIST_FAILED_FOLDERS) >= 0, r.failed_folder);
    if (r.stays_listed) {
      EXPECT_EQ(rec->status(), TASK_FAILED);
      // One field serves two purposes: progress in percent while the task runs, the error code
      // once it has failed.
      EXPECT_EQ(rec->progress_or_error, r.error);
      EXPECT_FALSE(hub->ReleaseRecord(rec)) << "a listed record is not freed";
    }
  }
}

TEST_F(RecordHub, SummariesCountEveryRecordButDownloadsToOpen) {
  hub->SetEnabled(true);
  upload("a", 1);
  upload("b", 2);
  upload("c", 3);
  const int64_t open = download("o", 7, true);
  const int64_t d = download("d");
  // Three uploads and one download. The download to open is left out and its result will not be
  // counted either.
  EXPECT_EQ(hub->expected_results(), 4);
  round();
  settle(1, 0);
  settle(2, 8023);
  settle(open, 0);
  settle(d, 0);
  EXPECT_TRUE(owner->notices.empty());
  settle(3, 0);
  // Uploads 1 and 3 and download d succeeded, upload 2 failed: 3 and 1. The notice waited for the
  // last counted result, whatever order the results came in, and then the counters start again
  // from zero.
  EXPECT_EQ(owner->notices, std::vector<owner_window::notice>{finished(3, 1)});
  EXPECT_EQ(hub->expected_results(), 0);
  EXPECT_EQ(hub->successes(), 0);

  // A folder-download job still walking holds the notice back.
  owner->notices.clear();
  host.folder_downloads_busy = true;
  upload("e", 4);
  round();
  settle(4, 0);
  EXPECT_TRUE(owner->notices.empty());

  // Three deletes, one refused: one notice after the third.
  for (const char16_t* p : {u"x", u"y", u"z"}) CTaskFactory::Instance().AddDelete(p);
  EXPECT_EQ(hub->pending_deletes(), 3);
  std::vector<int64_t> dels = ids(LIST_OPERATIONS);
  settle(dels[0], 0);
  settle(dels[1], DELETE_REFUSED_ERROR);
  EXPECT_TRUE(owner->notices.empty());
  settle(dels[2], 0);
  // The refused delete counts in both numbers, as refused and as failed. The folder-download job
  // is still marked busy here, so it holds back the transfer summary but not this one.
  EXPECT_EQ(owner->notices, std::vector<owner_window::notice>{deletes(1, 1)});
  EXPECT_EQ(hub->pending_deletes(), 0);
}

TEST_F(RecordHub, RemovingRecordsUncountsThem) {
  hub->SetEnabled(true);
  upload("a", 1);
  upload("b", 2);
  const int64_t open = download("o", 7, true);
  round();
  // Cancelling a download to open changes nothing of the summary.
  hub->RemoveRecord(open);
  EXPECT_EQ(pane.log.back(), "remove " + std::to_string(open));
  EXPECT_EQ(hub->FindRecord(open), nullptr);
  settle(1, 0);
  EXPECT_TRUE(owner->notices.empty());
  // Removing the last counted one ends the batch.
  hub->RemoveRecord(2);
  // RemoveRecord only posts the summary, and settle with its own pump is not involved here.
  ui_test::pump_pending();
  // The removed upload is neither a success nor a failure; it just stops being waited for, which
  // leaves the one success.
  EXPECT_EQ(owner->notices, std::vector<owner_window::notice>{finished(1, 0)});
}

TEST_F(RecordHub, DuplicatesResumeInsteadOfQueueingTwice) {
  hub->SetEnabled(true);
  upload("docs\\a.txt", 7, 100);
  round();
  settle(7, 2);
  ASSERT_EQ(status(7), TASK_FAILED);
  EXPECT_TRUE(task_rows().count(7));
  // Taken after the failure, so that the difference below is due to the revival alone.
  const uint64_t queued = TransferByteTotals().queued;

  // The same path in other letter case revives the failed record in place.
  bool not_added = false;
  // The offered id 9 is not used. Record 7 keeps its id and place and takes over the new local
  // path and size, so the queued total grows by 120 and not by the old 100. Its stored row is
  // removed and the host is told to cancel the old task.
  CTaskFactory::Instance().AddUpload(u"DOCS\\A.TXT", u"/new/a.txt", 120, 9, &not_added);
  EXPECT_TRUE(not_added);
  EXPECT_EQ(ids(LIST_UPLOADS), std::vector<int64_t>{7});
  const TaskRecord* r = hub->FindRecord(7);
  EXPECT_EQ(r->status(), TASK_WAITING);
  EXPECT_EQ(r->progress_or_error, 0);
  EXPECT_EQ(r->local_path(), u"/new/a.txt");
  EXPECT_EQ(host.log.back(), "cancel 7");
  EXPECT_FALSE(task_rows().count(7));
  EXPECT_EQ(TransferByteTotals().queued, queued + 120);
  EXPECT_EQ(pane.log.back(), "repaint");
  round();
  EXPECT_EQ(logic.log.back(), "upload 7");

  // A record that is not failed is not touched: the new one is dropped.
  host.log.clear();
  // The call returns true although nothing was queued; only not_added tells the caller so.
  EXPECT_TRUE(CTaskFactory::Instance().AddUpload(u"docs\\a.txt", u"/x", 1, 11, &not_added));
  EXPECT_TRUE(not_added);
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(hub->List(LIST_UPLOADS).size(), 1u);

  // A second download to a local path already queued is not added.
  const int64_t d = download("one", 5);
  // Downloads are matched by local path without regard to letter case: the cloud paths "one" and
  // "two" differ, yet "/dl/ONE" is the same target as "/dl/one". The returned id is -1.
  EXPECT_EQ(CTaskFactory::Instance().AddDownload(u"two", u"/dl/ONE", 5, false, &not_added), -1);
  EXPECT_TRUE(not_added);
  EXPECT_EQ(ids(LIST_DOWNLOADS), std::vector<int64_t>{d});
}

TEST_F(RecordHub, FolderStatesOfTheShownFolder) {
  upload("docs\\a.txt", 1);
  download("docs\\b.txt");
  const int64_t b = hub->List(LIST_DOWNLOADS)[0]->task_id;
  upload("docs\\c.txt", 3);
  upload("docs\\new.txt", 4, 77);
  mkdir("docs\\sub", LIST_UPLOADS, 5);
  upload("other\\a.txt", 6);
  CTaskFactory::Instance().AddDelete(u"DOCS\\D.TXT");
  hub->SetEnabled(true);
  round();
  settle(3, 8023);                      // failed: stays, leaves the entry alone
  hub->FindRecord(b)->progress_or_error = 37;
  // Set directly on the record, so the collected state can be seen to come from the record's own
  // status.
  hub->FindRecord(4)->set_status(TASK_PAUSED);

  std::vector<FileEntry> entries(4);
  entries[0].path = u"docs\\A.TXT";
  entries[1].path = u"docs\\b.txt";
  entries[2].path = u"docs\\c.txt";
  entries[3].path = u"docs\\d.txt";
  // Both lists run parallel to the entries, index by index. The call below must lengthen them
  // together with the entries when it appends records that were not listed.
  std::vector<int32_t> kinds(entries.size());
  std::vector<uint8_t> progress(entries.size());
  // The folder is given as "Docs" while the records say "docs" and "DOCS", so matching ignores
  // letter case. "other\a.txt" must not show up, although its file name equals that of a listed
  // entry.
  hub->CollectFolderStates(u"Docs", entries, kinds, progress);

  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].state, 4) << "an upload under way";
  EXPECT_EQ(entries[1].state, 2);
  EXPECT_EQ(kinds[1], TASK_DOWNLOAD);
  EXPECT_EQ(progress[1], 37);
  EXPECT_EQ(entries[2].state, 0) << "a failed upload leaves a listed entry alone";
  EXPECT_EQ(entries[3].state, 2);
  EXPECT_EQ(kinds[3], TASK_DELETE);
  // Records not listed yet come in with their own item under the file name.
  EXPECT_EQ(entries[4].path, u"new.txt");
  EXPECT_EQ(entries[4].state, TASK_PAUSED);
  EXPECT_EQ(entries[4].size, 77);
  EXPECT_EQ(kinds[4], TASK_UPLOAD);
  EXPECT_EQ(entries[5].path, u"sub");
  EXPECT_EQ(entries[5].is_folder, 1);
  EXPECT_EQ(kinds[5], TASK_CREATE_FOLDER);
  EXPECT_EQ(kinds.size(), 6u);
  EXPECT_EQ(progress.size(), 6u);

  // The root holds the paths without a separator.
  upload("top.txt", 8);
  std::vector<FileEntry> root;
  std::vector<int32_t> root_kinds;
  std::vector<uint8_t> root_progress;
  // A single dot names the root. Of everything queued in this test just "top.txt" has no
  // separator, so it is the sole entry.
  hub->CollectFolderStates(u".", root, root_kinds, root_progress);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].path, u"top.txt");
}

TEST_F(RecordHub, TasksUnderAPath) {
  hub->SetEnabled(true);
  mkdir("f", LIST_UPLOADS, 1);
  upload("f\\a", 2);
  upload("fg\\x", 3);
  const int64_t d = download("f\\b");
  CTaskFactory::Instance().AddRename(u"f", u"h");
  CTaskFactory::Instance().AddDelete(u"fg");
  const std::vector<int64_t> ops = ids(LIST_OPERATIONS);

  int32_t flag = -1;
  EXPECT_TRUE(hub->HasTaskUnder(u"f", TASK_UPLOAD, &flag));
  // Nothing has failed yet, so the flag is 0. It starts at -1 so that a call that forgets to write
  // it is noticed.
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(hub->HasTaskUnder(u"", TASK_UPLOAD, &flag));
  EXPECT_FALSE(hub->HasTaskUnder(u"f\\a", TASK_UPLOAD, &flag)) << "the path itself is not under it";
  EXPECT_FALSE(hub->HasTaskUnder(u"f", TASK_DOWNLOAD_TO_OPEN, &flag)) << "exactly the kind asked";
  EXPECT_TRUE(hub->HasTaskUnder(u"f", TASK_DOWNLOAD, &flag));

  // Only failed ones left: true with the flag set.
  round();
  settle(3, 2);
  flag = -1;
  EXPECT_TRUE(hub->HasTaskUnder(u"fg", TASK_UPLOAD, &flag));
  EXPECT_EQ(flag, 1);

  host.log.clear();
  pane.log.clear();
  // Unlike HasTaskUnder, this includes the path itself: folder creation 1 and the rename of "f" go
  // too. The order is uploads, downloads, operations. Records from the operations list have no row
  // in the pane, so the rename is cancelled without a "remove" line.
  hub->CancelTasksUnder(u"f");
  EXPECT_EQ(host.log, (std::vector<std::string>{"cancel 1", "cancel 2", "cancel " + std::to_string(d),
                                                "cancel " + std::to_string(ops[0])}));
  EXPECT_EQ(pane.log, (std::vector<std::string>{"remove 1", "remove 2", "remove " + std::to_string(d)}));
  EXPECT_FALSE(task_rows().count(2));
  EXPECT_FALSE(task_rows().count(d));
  EXPECT_TRUE(task_rows().count(3));
  // What only shares the first letters stays: "fg" and the delete of "fg".
  EXPECT_EQ(ids(LIST_UPLOADS), std::vector<int64_t>{3});
  EXPECT_TRUE(hub->List(LIST_DOWNLOADS).empty());
  EXPECT_EQ(ids(LIST_OPERATIONS), std::vector<int64_t>{ops[1]});
  EXPECT_FALSE(hub->HasTaskUnder(u"f", TASK_UPLOAD, &flag));
}

TEST_F(RecordHub, RetryableFailuresComeBackWithTheNetwork) {
  hub->SetEnabled(true);
  // Error codes paired with whether the failure may be retried. Ids are the index plus one, so
  // codes 2, 8006, 8007 and 8056 belong to uploads 1 to 4, and uploads 5 to 7 must not be
  // collected.
  const std::vector<std::pair<int32_t, bool>> errors = {{2, true},     {8006, true}, {8007, true}, {8056, true},
                                                        {8023, false}, {10, false},  {8028, false}};
  for (size_t i = 0; i < errors.size(); ++i) upload("u" + std::to_string(i + 1), static_cast<int64_t>(i + 1));
  const int64_t d = download("dd");
  round();
  for (size_t i = 0; i < errors.size(); ++i) settle(static_cast<int64_t>(i + 1), errors[i].first);
  settle(d, 8007);
  std::vector<TaskRecord*> retry;
  hub->CollectRetryable(retry);
  std::vector<int64_t> got;
  for (const TaskRecord* r : retry) got.push_back(r->task_id);
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3, 4, d}));

  // Re-queued, they run again in the next round.
  const uint64_t queued = TransferByteTotals().queued;
  for (TaskRecord* r : retry) EXPECT_EQ(hub->RequeueRecord(r), r);
  EXPECT_EQ(hub->RequeueRecord(nullptr), nullptr);
  // Four uploads and one download of 10 bytes each are queued again, so the total rises by 50.
  EXPECT_EQ(TransferByteTotals().queued, queued + 5 * 10);
  logic.log.clear();
  round();
  EXPECT_EQ(logic.log, (std::vector<std::string>{"upload 1", "upload 2", "upload 3", "upload 4",
                                                 "download " + std::to_string(d)}));

  hub->PauseRecord(hub->FindRecord(1));
  EXPECT_EQ(status(1), TASK_PAUSED);
  EXPECT_EQ(host.log.back(), "pause 1");
}

TEST_F(RecordHub, SuccessesReachTheTreeAndTheRows) {
  tree.add_path(u"src\\f.txt")->item.is_folder = 0;
  tree.add_path(u"src\\g.txt")->item.is_folder = 0;
  tree.add_path(u"old\\inner");
  tree.add_path(u"Case.txt")->item.is_folder = 0;
  // Rows are stored just for the entries whose old path must be gone from the database at the end.
  // "src\g.txt" gets none, so the row of its copy has to be written by the hub.
  for (const char16_t* p : {u"src\\f.txt", u"Case.txt", u"old", u"old\\inner"}) {
    tree_entry t;
    ASSERT_TRUE(tree.copy_node(p, t));
    comp_tree_node row;
    row.path = t.path;
    row.item = t.item;
    ASSERT_TRUE(SyncDatabase::instance()->use_store([&](file_record& s) { return s.save_file_info(row); }));
  }
  hub->SetEnabled(true);

  auto detail = std::make_unique<::TaskDetail>();
  // Differs from the 10 bytes the upload is queued with, so the size found later in the tree must
  // come from the result.
  detail->bytes = 4096;
  std::u16string_view sha1 = u"aaaabbbbccccddddeeeeffff0000111122223333";
  std::copy(sha1.begin(), sha1.end(), detail->sha1);
  std::copy_n(u"md5sum", 6, detail->md5);
  upload("up\\new.bin", 1);
  mkdir("made", LIST_OPERATIONS, 2);
  CTaskFactory::Instance().AddMove(u"src\\f.txt", u"dst\\f.txt", 0, 1);
  CTaskFactory::Instance().AddCopy(u"src\\g.txt", u"dst\\g.txt", 0, 1);
  CTaskFactory::Instance().AddRename(u"Case.txt", u"case.TXT");
  CTaskFactory::Instance().AddCopy(u"missing", u"dst\\m", 0, 1);
  CTaskFactory::Instance().AddDelete(u"old");
  round();
  // Moves and copies queue in the upload list behind upload 1, in the order they were added. Their
  // ids come from the factory and have to be read back by position.
  const int64_t move = hub->List(LIST_UPLOADS)[1]->task_id;
  const int64_t copy = hub->List(LIST_UPLOADS)[2]->task_id;
  const int64_t missing = hub->List(LIST_UPLOADS)[3]->task_id;
  const std::vector<int64_t> ops = ids(LIST_OPERATIONS);  // made, rename, delete
  // Copied now, because settle frees the record of a successful upload. This result carries no
  // date, so the tree is expected to show the time held by the record.
  const std::u16string upload_time = hub->FindRecord(1)->item.modify_time;

  auto move_detail = std::make_unique<::TaskDetail>();
  std::u16string_view date = u"Wed, 20 Nov 2013 10:29:55 +0000";
  std::copy(date.begin(), date.end(), move_detail->modified);
  settle(1, 0, std::move(detail));
  settle(2, 0);
  settle(move, 0, std::move(move_detail));
  settle(copy, 0);
  settle(ops[1], 0);
  // The source of this copy is not in the tree, so its success adds no node and leaves one line in
  // the host's log.
  settle(missing, 0);
  settle(ops[2], 0);

  tree_entry e;
  ASSERT_TRUE(tree.copy_node(u"up\\new.bin", e));
  EXPECT_EQ(e.item.is_folder, 0);
  EXPECT_EQ(e.item.size, 4096);
  EXPECT_EQ(e.item.sha1, sha1);
  EXPECT_EQ(e.item.md5, u"md5sum");
  EXPECT_EQ(e.item.modify_time, upload_time);
  ASSERT_TRUE(tree.copy_node(u"made", e));
  EXPECT_EQ(e.item.is_folder, 1);
  EXPECT_FALSE(tree.copy_node(u"src\\f.txt", e)) << "a move takes its source away";
  ASSERT_TRUE(tree.copy_node(u"dst\\f.txt", e));
  // The expected text comes from the same conversion, so the result does not depend on the time
  // zone of the machine.
  EXPECT_EQ(e.item.modify_time, http_date_to_local_text(date));
  EXPECT_TRUE(tree.copy_node(u"src\\g.txt", e)) << "a copy keeps it";
  ASSERT_TRUE(tree.copy_node(u"dst\\g.txt", e));
  EXPECT_EQ(e.item.is_folder, 0);
  ASSERT_TRUE(tree.copy_node(u"case.txt", e)) << "a rename of letter case keeps its node";
  EXPECT_EQ(e.path, u"case.TXT");
  EXPECT_FALSE(tree.copy_node(u"dst\\m", e));
  EXPECT_FALSE(tree.copy_node(u"old", e));
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "log copy tree_find_node node is NULL"), 1);

  const auto rows = file_rows();
  for (const char* p : {"up\\new.bin", "made", "dst\\f.txt", "dst\\g.txt", "case.TXT"})
    EXPECT_TRUE(rows.count(p)) << p;
  EXPECT_EQ(rows.at("up\\new.bin").size, 4096);
  EXPECT_FALSE(rows.count("src\\f.txt"));
  EXPECT_FALSE(rows.count("Case.txt"));
  EXPECT_FALSE(rows.count("old"));
  EXPECT_FALSE(rows.count("old\\inner"));
}

TEST_F(RecordHub, FloatingWindowFollowsTheTransfers) {
  // Made with the window; the one that failed is made on the next round.
  EXPECT_EQ(host.log, std::vector<std::string>{"float made"});
  // Placed from the right edge of the 1024 wide screen: 802 to 874 across and 60 to 132 down, a
  // square of 72. With no "ShowFloat" value stored the window is visible.
  EXPECT_EQ(host.float_rect, (ui::RECT{1024 - 222, 60, 1024 - 150, 132}));
  EXPECT_TRUE(host.float_visible);
  owner.reset();  // the first hub goes; a second one with "ShowFloat" 0 and no window at first
  EXPECT_EQ(host.log.back(), "float deleted");
  EXPECT_EQ(host.log[host.log.size() - 2], "float close");
  host.log.clear();
  host.float_failures = 1;
  logic.config[u"ShowFloat"] = u"0";
  owner = std::make_unique<owner_window>();
  ASSERT_TRUE(owner->create(u"record_hub_test_owner", 0, ui::WS_POPUP, ui::make_rect(0, 0, 10, 10), nullptr));
  make_hub();
  // The one scripted failure was used up while the hub was being created. Being without a floating
  // window does not stop the hub from working.
  EXPECT_EQ(hub->FloatWnd(), nullptr);
  round();
  EXPECT_EQ(hub->FloatWnd(), nullptr) << "nothing before the flag";
  hub->SetEnabled(true);
  round();
  ASSERT_NE(hub->FloatWnd(), nullptr);
  EXPECT_FALSE(host.float_visible);

  upload("a", 1);
  pane.shows_rows = true;
  host.log.clear();
  round();  // the schedule only
  EXPECT_EQ(host.log, std::vector<std::string>{"float busy 1"});
  speeds.AddBytes(1, 5000);
  // Time has to pass on the tracker's own source before the 5000 bytes amount to a speed.
  ticks += 1000;
  // Read before the round. The round does not move this time source, so the hub measures the same
  // value and the two can be compared exactly.
  const uint64_t speed = speeds.TotalSpeed();
  EXPECT_GT(speed, 0u);
  pane.log.clear();
  round();  // the refresh too
  EXPECT_EQ(host.log.back(), "float bytes " + std::to_string(speed));
  EXPECT_EQ(pane.log, std::vector<std::string>{"repaint"});

  settle(1, 0);
  host.log.clear();
  round();
  // The first round with nothing left to run switches the floating window to idle, in exactly this
  // order.
  EXPECT_EQ(host.log,
            (std::vector<std::string>{"float reset", "float busy 0", "float update", "float tip closed"}));
  host.log.clear();
  round();
  round();
  EXPECT_TRUE(std::none_of(host.log.begin(), host.log.end(), [](const std::string& l) {
    return l.rfind("float busy", 0) == 0 || l == "float reset";
  })) << "idle stays idle";
}

TEST(TransferByteTotals, NothingWrapsBelowZeroOrPastTheTop) {
  uint64_t total = 10;
  AddClamped(total, -4);
  EXPECT_EQ(total, 6u);
  AddClamped(total, -7);
  EXPECT_EQ(total, 0u);
  // The most negative value has no positive counterpart in 64 bits, so an amount that is simply
  // negated would overflow.
  AddClamped(total, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(total, 0u);
  total = std::numeric_limits<uint64_t>::max() - 1;
  // Only 1 is left below the top, so adding 5 stops at the maximum instead of wrapping round to 3.
  AddClamped(total, 5);
  EXPECT_EQ(total, std::numeric_limits<uint64_t>::max());
}

}  // namespace
