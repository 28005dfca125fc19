// The transfer pane on the headless window layer, hosted as the main window
// will host it, fed by a real record hub, with the logic's history database
// (real SQLite files in a temp folder) and the staged skin. The main window's
// side of the pane's requests is a stand-in that does to the hub what the
// main window does; input is the layer's own mouse and keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/base/sync_database.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/transfer/gallery/pane_gallery.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/right_part_wnd.h"
#include "client/views/list_details_items.h"
#include "framework/com_utility/singleton.h"
#include "logic/nimbo_db.h"
#include "logic/store/file_record.h"
#include "logic/store/sync_database.h"
#include "platform/install_config.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/dialog.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

using namespace client;

std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }
std::string n(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// A logic that accepts every task call.
class accepting_logic : public task_logic {
 public:
  bool Upload(int64_t, const std::u16string&, const std::u16string&) override { return true; }
  bool Download(int64_t, const std::u16string&, const std::u16string&, int64_t) override { return true; }
  bool CreateFolder(int64_t, const std::u16string&) override { return true; }
  bool Move(int64_t, const std::u16string&, const std::u16string&) override { return true; }
  bool Copy(int64_t, const std::u16string&, const std::u16string&) override { return true; }
  bool Delete(int64_t, const std::u16string&) override { return true; }
  // Succeeds with an empty value, so callers see a setting that was read but holds nothing.
  bool GetConfigValue(const std::u16string&, std::u16string& value) override {
    value.clear();
    return true;
  }
  bool SetConfigValue(const std::u16string&, const std::u16string&) override { return true; }
};

// Keeps the ids of cancelled tasks for the tests to compare and ignores the other requests. It
// reports no busy folder downloads and supplies no floating window.
class quiet_host : public record_hub_host {
 public:
  std::vector<int64_t> cancelled;
  void CancelTask(int64_t id) override { cancelled.push_back(id); }
  void PauseTask(int64_t) override {}
  bool FolderDownloadsBusy() override { return false; }
  void Log(std::string_view) override {}
  std::unique_ptr<float_window> CreateFloatWnd(const ui::RECT&, bool) override { return nullptr; }
};

// The main window's part: the pane's requests applied to the hub.
class frame_stand_in : public IMainFrameMsg {
 public:
  // Both pointers are set by Open and are not owned here.
  CRecordWnd* hub = nullptr;
  quiet_host* host = nullptr;
  std::vector<std::string> calls;

  void CancelTaskByPath(const std::u16string& path, int kind) override {
    calls.push_back("cancel " + n(path));
    std::vector<int64_t> ids;
    // Any kind other than upload is looked up as a download. The ids are gathered before the loop,
    // so removing records cannot disturb the search.
    hub->CollectByPath(kind == TASK_UPLOAD ? TASK_UPLOAD : TASK_DOWNLOAD, path, ids);
    for (int64_t id : ids) {
      host->CancelTask(id);
      hub->RemoveRecord(id);
    }
  }
  void OnTaskRequeued(TaskRecord* r) override {
    calls.push_back("requeue " + n(r->cloud_path()));
    hub->RequeueRecord(r);
  }
  void OnTaskPaused(TaskRecord* r) override {
    calls.push_back("pause " + n(r->cloud_path()));
    hub->PauseRecord(r);
  }
  // Unlike pausing and requeueing, this changes the record directly without going through the hub.
  void OnTaskResumed(TaskRecord* r) override {
    calls.push_back("resume " + n(r->cloud_path()));
    r->set_status(TASK_WAITING);
  }
  void StopFolderDownloads() override { calls.push_back("stop folder downloads"); }
  void LocateInCloudFolder(const std::u16string& path) override { calls.push_back("locate " + n(path)); }
};

constexpr int64_t kNow = 1797074400;  // 2026-12-12 11:20:00 UTC
constexpr int64_t kDay = 86400;

// Builds the pane, the hub that feeds it and both databases around a fixed clock. SetUp opens the
// databases only; a test adds its history rows first and then calls Open, because the pane loads
// history as it opens. Tests that try several cases pair each Open with a Close.
class TransferPane : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The expected finish times are written in UTC, so the zone is fixed before any time is
    // formatted.
    setenv("TZ", "UTC", 1);
    tzset();
    ui::init_headless(ui::SIZE{1280, 900});
    g_uiFaceName = ui_test::fixed_face();
    InitExeDir(w(NIMBO_BIN_DIR));
  }

  void SetUp() override {
    // The logic's user database, open as after sign-in.
    nimbo_test::use_private_user_folders(dir.path());
    // The own key written here is the one the user database is opened with below.
    nimbo_test::write_file(dir / "nimbo_install.ini", "[install]\napp_key=own_key\nother_app_key=other_key\n");
    platform::set_install_folder(dir.str());
    std::filesystem::create_directories(dir / "user");
    std::filesystem::create_directories(dir / "client");
    ASSERT_TRUE(logic_db->open(w((dir / "user").string()), u"own_key"));
    db = new logic::CNimboDB();
    // The client's record database.
    SyncDatabaseRef::Acquire();
    // A folder of its own keeps the client's records apart from the logic's history.
    ASSERT_TRUE(SyncDatabase::instance()->open_folder(w((dir / "client").string())));
  }

  void TearDown() override {
    // The hub and the pane go first, since both may still use the databases closed below.
    Close();
    db->Release();
    SyncDatabaseRef::Release();
    logic_db->close();
    platform::set_install_folder("");
  }

  // The pane over a window `width` wide, with the hub feeding it.
  void Open(int width = 560) {
    right_part_parts parts;
    parts.frame = &frame;
    // The pane gets the same history database that the tests fill and read back.
    parts.database = [this] { return static_cast<INimboDB*>(db); };
    parts.speeds = &speeds;
    // A fixed clock makes "today" and the sixty day limit the same on every run.
    parts.clock = [] { return kNow; };
    window = std::make_unique<pane_gallery::pane_window>(ui::make_rect(20, 20, width, 480), parts, false);
    record_hub_parts hub_parts;
    hub_parts.logic = &logic;
    // Posted states are dropped; tests hand results to the hub themselves through Result.
    hub_parts.post_state = [](std::unique_ptr<TaskStateMsg>) {};
    hub_parts.host = &host;
    hub_parts.pane = &pane();
    hub_parts.speeds = &speeds;
    hub = new CRecordWnd(std::move(hub_parts));
    // The hub's window is created on the pane's window, so that window must exist first.
    ASSERT_TRUE(hub->CreateRecordWindow(window->hwnd()));
    frame.hub = hub;
    frame.host = &host;
  }

  void Close() {
    // The hub goes before the pane it calls.
    if (hub && hub->hwnd()) ui::destroy_window(hub->hwnd());
    // Cleared so that TearDown's Close, coming after a test's own, finds nothing left to destroy.
    hub = nullptr;
    window.reset();
  }

  CRightPartWnd& pane() { return window->pane(); }

  // Adds the task through the shared factory, as a caller elsewhere in the client would, and not
  // through the hub. The name gives both paths: "a.bin" becomes /cloud/a.bin and /local/a.bin. The
  // caller picks the id, which lets a test find the record again.
  int64_t Upload(const std::string& name, int64_t id) {
    bool not_added = false;
    CTaskFactory::Instance().AddUpload(w("/cloud/" + name), w("/local/" + name), 1000, id, &not_added);
    return id;
  }

  // A result as the main window hands it to the hub.
  void Result(int64_t id, int32_t error) {
    // Looked up before the state is handed over, as the kind and the release below depend on it.
    // An unknown id is reported as an upload.
    TaskRecord* r = hub->FindRecord(id);
    TaskStateMsg m;
    m.task_id = id;
    m.kind = r ? r->kind : TASK_UPLOAD;
    m.error = error;
    m.failed = error != 0;
    hub->OnTaskState(&m);
    // A finished record is released here, while a failed one stays with the hub so that its row
    // can show the error and offer a retry.
    if (r && error == 0) {
      EXPECT_TRUE(hub->ReleaseRecord(r));
    }
  }

  // The id also gives the names, so id 2 is h2.bin. Status 0 comes back as an upload and 1 as a
  // download.
  void AddHistory(int64_t id, int64_t complete_time, int32_t status = 0) {
    history_record h;
    h.task_id = id;
    h.cloud_path = w("/cloud/h" + std::to_string(id) + ".bin");
    h.local_path = w("/local/h" + std::to_string(id) + ".bin");
    h.status = status;
    h.file_size = 2048;
    h.complete_time = complete_time;
    logic_db->use_task_store([&](logic::file_record& s) { return s.save_history(h); });
  }
  void AddHistoryRows(int count, int old) {
    // One transaction around all the rows, so a thousand inserts do not each commit on their own.
    logic_db->use_task_store([](logic::file_record& s) { return s.begin_transaction(); });
    // The first `old` rows lie 61 days back and the others one hour, each a second older than the
    // one before it. With old = 0, id 1 is therefore the newest and the highest id the oldest.
    for (int i = 0; i < count; ++i) AddHistory(i + 1, i < old ? kNow - 61 * kDay - i : kNow - 3600 - i);
    logic_db->use_task_store([](logic::file_record& s) { return s.commit_transaction(); });
  }
  // Counts what the database holds, which can differ from what the pane shows.
  size_t HistoryCount() {
    std::vector<history_record> rows;
    db->ListHistory(&rows);
    return rows.size();
  }

  std::vector<std::string> RunningNames() {
    std::vector<std::string> out;
    for (int i = 0; i < pane().running().GetItemCount(); ++i) out.push_back(n(pane().running().GetItemText(i)));
    return out;
  }

  // Red pixels in the status column of running row `index`.
  int RedPixels(int index) {
    // Pending layout and painting have to finish before the window's content is read.
    window->Settle();
    auto shown = ui::window_content(window->hwnd());
    ui::RECT row;
    pane().running().GetCurrentMode()->GetItemWindowRect(&row, index);
    int red = 0;
    // The status column is the rightmost status_width() pixels of the row, so red elsewhere in the
    // row is not counted.
    for (int y = row.top; y < row.bottom; ++y)
      for (int x = row.right - pane().status_width(); x < row.right; ++x)
        if (const uint32_t p = shown->pixel(x, y); (p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) < 90 && (p & 0xFF) < 90) ++red;
    return red;
  }

  // The screen point of a place in the window.
  ui::POINT Screen(ui::POINT client) {
    ui::client_to_screen(window->hwnd(), &client);
    return client;
  }

  // Hovers row `index`, then clicks its item button.
  void ClickRowButton(int index, int button) {
    ui::RECT row;
    pane().running().GetCurrentMode()->GetItemWindowRect(&row, index);
    ui::RECT view;
    pane().running().GetViewRect(&view);
    // Button 0 starts 55 pixels and button 1 27 pixels from the view's right edge; 13 more lands
    // inside the button. In a view 400 wide that is x = 358 or 386 from the row's left.
    const int x = row.left + view.width() - (button == 0 ? 55 : 27) + 13;
    // The pointer enters the row first and then moves to the button, with messages pumped after
    // each step, so the hover state is up to date when the click arrives.
    ui::headless::mouse_move(Screen({row.left + 60, row.top + 20}));
    ui_test::pump_pending();
    ui::headless::mouse_move(Screen({x, row.top + 21}));
    ui_test::pump_pending();
    ui::headless::click(Screen({x, row.top + 21}));
    ui_test::pump_pending();
  }

  // Declared first and so destroyed last, after the members that may still have files open in it.
  nimbo_test::temp_dir dir;
  framework::singleton_ref<logic::SyncDatabase> logic_db;
  logic::CNimboDB* db = nullptr;
  accepting_logic logic;
  quiet_host host;
  // The tick source stands still at 1000, so speeds do not depend on how fast the test runs.
  CSpeedTracker speeds{[] { return 1000u; }};
  frame_stand_in frame;
  std::unique_ptr<pane_gallery::pane_window> window;
  CRecordWnd* hub = nullptr;
};

TEST_F(TransferPane, AFailedTransferShowsItsErrorsTextOrTheKindsText) {
  struct row {
    int kind;
    int32_t error;
    const char* text;
  };
  // Errors 50701, 1001 and 3 have texts of their own. 12345 has none, so the text falls back to
  // the kind's: one for uploads, another for downloads.
  const row rows[] = {{TASK_UPLOAD, 50701, "云帆可用空间不足"}, {TASK_UPLOAD, 12345, "上传失败"},
                      {TASK_DOWNLOAD, 12345, "下载失败"},     {TASK_DOWNLOAD, 1001, "文件已被删除或锁定"},
                      {TASK_UPLOAD, 3, "路径过长"}};
  for (const row& r : rows) EXPECT_EQ(n(FailureText(r.kind, r.error)), r.text) << r.error;

  // Drawn in red in the failed row's status column, never in a running one.
  Open();
  Upload("full.bin", 7);
  Upload("fine.bin", 8);
  Result(7, 50701);
  // The failed row keeps its place among the running rows and does not move to the finished list.
  ASSERT_EQ(RunningNames(), (std::vector<std::string>{"full.bin", "fine.bin"}));
  EXPECT_EQ(pane().RecordAt(0)->status(), TASK_FAILED);
  // A lower bound and not an exact count, since the number of red pixels depends on how the glyphs
  // are drawn.
  EXPECT_GT(RedPixels(0), 20);
  EXPECT_EQ(RedPixels(1), 0);
}

TEST_F(TransferPane, HistoryLoadsNewestFirstAndAFullHistoryLosesRowsOlderThanSixtyDays) {
  struct row {
    int rows;
    int old;
    size_t left_in_history;
  };
  // Only a full history (1000 rows) is trimmed.
  const row rows[] = {{1000, 30, 970}, {999, 30, 999}};
  for (const row& r : rows) {
    // The database outlives each Close, so the previous case's rows have to be cleared.
    logic_db->use_task_store([](logic::file_record& s) { return s.delete_all_history(); });
    AddHistoryRows(r.rows, r.old);
    Open();
    // The trimming affects the database only: the pane still lists every row it loaded, the old
    // ones included.
    EXPECT_EQ(pane().finished().GetItemCount(), r.rows);
    EXPECT_EQ(HistoryCount(), r.left_in_history) << r.rows;
    Close();
  }
}

TEST_F(TransferPane, FinishTimesShowTheClockTodayAndTheDateBefore) {
  struct row {
    int64_t time;
    const char* text;
  };
  // kNow is 2026-12-12 11:20:00 UTC.
  const row rows[] = {{kNow, "11:20:00"},
                      {kNow - 11 * 3600 - 20 * 60, "00:00:00"},
                      {kNow - 11 * 3600 - 20 * 60 - 1, "2026-12-11 23:59"},
                      {kNow - 400 * kDay, "2025-11-07 11:20"}};
  for (const row& r : rows) EXPECT_EQ(n(FinishTimeText(r.time, kNow)), r.text) << r.time;

  // History rows get them, uploads named after the cloud file, downloads
  // after the local one.
  AddHistory(1, kNow - 60, 0);
  // Three days back and a download, so this row sorts second and shows the date form.
  AddHistory(2, kNow - 3 * kDay, 1);
  Open();
  ASSERT_EQ(pane().finished().GetItemCount(), 2);
  EXPECT_EQ(n(pane().FinishAt(0)->finish_time), "11:19:00");
  EXPECT_EQ(pane().FinishAt(0)->kind, TASK_UPLOAD);
  EXPECT_EQ(n(pane().FinishAt(1)->finish_time), "2026-12-09 11:20");
  EXPECT_EQ(pane().FinishAt(1)->kind, TASK_DOWNLOAD);
  // The local and cloud names are both h2.bin here, so this checks that the folder is cut off the
  // path.
  EXPECT_EQ(n(pane().finished().GetItemText(1)), "h2.bin");
}

TEST_F(TransferPane, TheThousandAndFirstFinishedRowPushesTheOldestOut) {
  AddHistoryRows(1000, 0);
  Open();
  ASSERT_EQ(pane().finished().GetItemCount(), 1000);
  // Rows are newest first, so index 999 is the oldest; the one above it should take its place once
  // a row is added.
  const std::string oldest = n(pane().finished().GetItemText(999));
  const std::string second_oldest = n(pane().finished().GetItemText(998));

  // An id past 32 bits stays whole for the history delete.
  const int64_t id = (int64_t{1} << 32) + 5;
  Upload("new.bin", id);
  Result(id, 0);
  EXPECT_EQ(pane().running().GetItemCount(), 0);
  EXPECT_EQ(pane().finished().GetItemCount(), 1000);
  EXPECT_EQ(n(pane().finished().GetItemText(0)), "new.bin");
  // Cut to 32 bits this id would be 5, which is also the id of one of the thousand history rows,
  // so a history delete would hit the wrong one.
  EXPECT_EQ(pane().FinishAt(0)->task_id, id);
  EXPECT_EQ(n(pane().FinishAt(0)->finish_time), "11:20:00");
  // Each old row moved down by one and the last dropped out, which keeps the list at 1000.
  EXPECT_EQ(n(pane().finished().GetItemText(999)), second_oldest);
  EXPECT_NE(n(pane().finished().GetItemText(999)), oldest);
}

TEST_F(TransferPane, TheFinishedRowsChosenStayChosenWhenATransferEndsAtTheTop) {
  // Each id is an hour older than the one before, so row 0 holds id 1 and row 1 holds id 2.
  for (int64_t id = 1; id <= 4; ++id) AddHistory(id, kNow - 3600 * id);
  Open();
  // The finished list has to be the visible tab before the mouse can reach its rows.
  pane().OnCommand(ID_TAB_FINISHED);
  window->Settle();
  CListViewDUI& finished = pane().finished();
  auto row_point = [&](int index) {
    ui::RECT row;
    finished.GetCurrentMode()->GetItemWindowRect(&row, index);
    return Screen({row.left + 60, row.top + 20});
  };
  ASSERT_EQ(pane().FinishAt(1)->task_id, 2);
  // Row 1 is selected and row 2 hovered, so the two indexes can be checked apart.
  ui::headless::click(row_point(1));
  ui::headless::mouse_move(row_point(2));
  ui_test::pump_pending();
  ASSERT_EQ(finished.GetSelectedItems(), std::vector<int>{1});
  ASSERT_EQ(finished.GetCurrentMode()->m_hotIndex, 2);

  Upload("new.bin", 9);
  Result(9, 0);
  ASSERT_EQ(pane().FinishAt(0)->task_id, 9);
  // The new row goes in at index 0, so both indexes move up by one to stay on the same transfers:
  // the selection from 1 to 2, the hover from 2 to 3.
  EXPECT_EQ(finished.GetSelectedItems(), std::vector<int>{2});
  EXPECT_EQ(finished.GetCurrentMode()->m_hotIndex, 3);

  // Deleting the chosen row deletes its history, no other.
  pane().OnCommand(ID_HIS_DELETE);
  std::vector<history_record> left;
  db->ListHistory(&left);
  std::set<int64_t> ids;
  for (const history_record& h : left) ids.insert(h.task_id);
  // Id 2 was the chosen row. Had the selection stayed at index 1, id 1 would have been deleted
  // instead.
  EXPECT_EQ(ids.count(2), 0u);
  EXPECT_EQ(ids.count(3), 1u);
  // Four loaded rows, one added and one deleted.
  EXPECT_EQ(finished.GetItemCount(), 4);
}

// Escape leaves every row alone, Return removes them all, and the shutdown case asks nothing and
// leaves only the failed b.bin.
TEST_F(TransferPane, CancelAllAsksFirstAndTheShutdownKeepsFailedRows) {
  struct row {
    const char* name;
    bool confirm;
    int key;  // the answer to the question
    bool include_failed;
    std::vector<std::string> left;
  };
  const row rows[] = {
      {"cancel answered", true, ui::VK_ESCAPE, true, {"a.bin", "b.bin", "c.bin"}},
      {"ok answered", true, ui::VK_RETURN, true, {}},
      {"shutdown", false, 0, false, {"b.bin"}},
  };
  for (const row& r : rows) {
    Open();
    Upload("a.bin", 1);
    Upload("b.bin", 2);
    Upload("c.bin", 3);
    Result(2, 8023);
    // Drops the calls made while the rows were set up, so the first entry below comes from
    // CancelAll.
    frame.calls.clear();
    if (r.confirm) {
      const int key = r.key;
      // CancelAll does not return until its question is answered, so the key has to come from a
      // timer. The empty first step gives the question one more interval to appear.
      ui_test::run_steps_from_timer({[] {}, [key] { ui::headless::press_key(key); }}, 30);
    }
    pane().CancelAll(r.confirm, r.include_failed);
    EXPECT_EQ(RunningNames(), r.left) << r.name;
    // Fewer than the three rows added means that the cancelling went ahead.
    const bool went_on = r.left.size() < 3;
    // Folder downloads have to be stopped before the first task is cancelled; when the question is
    // refused they are not stopped at all.
    EXPECT_EQ(!frame.calls.empty() && frame.calls.front() == "stop folder downloads", went_on) << r.name;
    Close();
  }
}

TEST_F(TransferPane, ANarrowPaneGivesItsStatusColumnFortyFivePercent) {
  struct row {
    int width;
    int status;
  };
  // 45 percent of 260 is 117 and of 200 is 90. From 261 on the column has its full 130, so 260 is
  // the last narrow width.
  const row rows[] = {{260, 117}, {200, 90}, {261, 130}, {560, 130}};
  for (const row& r : rows) {
    Open(r.width);
    EXPECT_EQ(pane().status_width(), r.status) << r.width;
    Close();
  }
}

TEST_F(TransferPane, EachRowsButtonsPauseStartRetryAndCancel) {
  Open();
  Upload("run.bin", 1);
  Upload("held.bin", 2);
  Upload("broken.bin", 3);
  Upload("gone.bin", 4);
  // The states are set straight on the records, so that each row starts in a different one without
  // any real transfer.
  hub->FindRecord(1)->set_status(TASK_RUNNING);
  hub->FindRecord(2)->set_status(TASK_PAUSED);
  Result(3, 1032);
  window->Settle();

  struct row {
    int index;
    int button;
    const char* call;
    int64_t id;
    int status_after;  // -1: the record and its row are gone
  };
  // Button 0 depends on the row's state: pause when running, resume when paused, requeue when
  // failed. Button 1 cancels. The cancel comes last because it removes its row, and the earlier
  // cases rely on fixed indexes.
  const row rows[] = {{0, 0, "pause /cloud/run.bin", 1, TASK_PAUSED},
                      {1, 0, "resume /cloud/held.bin", 2, TASK_WAITING},
                      {2, 0, "requeue /cloud/broken.bin", 3, TASK_WAITING},
                      {3, 1, "cancel /cloud/gone.bin", 4, -1}};
  for (const row& r : rows) {
    frame.calls.clear();
    ClickRowButton(r.index, r.button);
    // Comparing the whole list also shows that one click makes exactly one request.
    EXPECT_EQ(frame.calls, std::vector<std::string>{r.call});
    const TaskRecord* record = hub->FindRecord(r.id);
    EXPECT_EQ(record ? record->status() : -1, r.status_after) << r.call;
    // The row has to vanish together with its record and otherwise stay.
    EXPECT_EQ(pane().FindTaskItem(r.id) >= 0, r.status_after != -1) << r.call;
  }
  EXPECT_EQ(host.cancelled, std::vector<int64_t>{4});
  // Requeueing also clears the old error, which shares this field with the progress.
  EXPECT_EQ(hub->FindRecord(3)->progress_or_error, 0);
  // Two rows wait again: the caption offers pausing.
  EXPECT_EQ(n(pane().PauseAllCaption()), "全部暂停");
}

TEST_F(TransferPane, TheRunningMenuOffersWhatTheSelectedRowsAllow) {
  Open();
  Upload("run.bin", 1);
  Upload("held.bin", 2);
  Upload("broken.bin", 3);
  hub->FindRecord(1)->set_status(TASK_RUNNING);
  hub->FindRecord(2)->set_status(TASK_PAUSED);
  Result(3, 1032);
  struct row {
    std::vector<int> selected;
    int clicked;
    std::set<UINT> offered;
  };
  // A single row offers the one action that fits its state, plus delete. A running and a paused
  // row together have no such action in common, so only delete is left.
  const row rows[] = {{{1}, 1, {ID_TASK_START, ID_TASK_DELETE}},
                      {{2}, 2, {ID_TASK_RETRY, ID_TASK_DELETE}},
                      {{0}, 0, {ID_TASK_PAUSE, ID_TASK_DELETE}},
                      {{0, 1}, 0, {ID_TASK_DELETE}}};
  for (const row& r : rows) {
    // Cleared for each case, because the same pane and its selection serve them all.
    pane().running().GetSelection().Clear();
    for (int i : r.selected) pane().running().GetSelection().Insert(i);
    std::set<UINT> offered;
    // The menu is only built and not shown, so its entries can be read without a popup waiting for
    // input.
    const ui::menu menu = pane().ContextMenuFor(kRunningListId, r.clicked);
    for (const auto& item : menu.items())
      if (item.id) offered.insert(item.id);
    EXPECT_EQ(offered, r.offered) << r.clicked;
  }
}

}  // namespace
