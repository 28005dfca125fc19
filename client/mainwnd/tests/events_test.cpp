// The main window's message map and its posted-event handlers on the
// headless screen with the fake host: dispatch of messages and commands,
// the pre-filter, the tips of finished transfers, restored transfers, the
// upload target of dropped files, share results, speed limits, account
// failures and edited cache files. Payloads go through real posts, so ASan
// sees every one freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "client/app/account_file.h"
#include "client/app/app_log.h"
#include "client/app/logic_events.h"
#include "client/base/public_share_folders.h"
#include "client/base/sync_database.h"
#include "client/mainwnd/tests/main_wnd_fixture.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/speed_tracker.h"
#include "client/tree/comp_tree_ex.h"
#include "client/views/tishi.h"
#include "platform/bstr.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_queue.h"

namespace {

using namespace client;
using main_wnd_test::u;
namespace fs = std::filesystem;

// Adds a captured app log and a few helpers to the main window fixture. A test makes the window
// with make(), sends or posts it messages, and looks at the tip bar, the host's calls and the hub.
class MainEvents : public main_wnd_test::main_wnd_fixture {
 protected:
  void SetUp() override {
    main_wnd_fixture::SetUp();
    set_app_log_sink([this](std::string_view line) {
      // The sink can be called from threads other than the test's, so the mutex guards each access
      // to the log.
      std::lock_guard<std::mutex> g(lock);
      log.emplace_back(line);
    });
  }
  void TearDown() override {
    main_wnd_fixture::TearDown();
    // The sink holds a pointer to this fixture, so it is taken out before the fixture goes, but
    // after the window is down, whose closing may still write lines.
    set_app_log_sink(nullptr);
    // Gives back the reference taken by the test that uses the database; the other tests have none
    // to release.
    if (SyncDatabase::instance()) SyncDatabaseRef::Release();
  }

  // The log lines `f` adds, after the posts it made were handled.
  template <class F>
  std::vector<std::string> lines_of(F f) {
    // An index is kept rather than an iterator, because the vector may move its storage while it
    // grows.
    size_t from;
    {
      // The lock is held just for reading the size. Holding it across f() would deadlock as soon
      // as f() logs on this thread, since std::mutex is not recursive.
      std::lock_guard<std::mutex> g(lock);
      from = log.size();
    }
    f();
    ui_test::pump_pending();
    std::lock_guard<std::mutex> g(lock);
    return std::vector<std::string>(log.begin() + static_cast<long>(from), log.end());
  }
  // Sends the command as a menu or button would, and returns after both the handler and its posts
  // have run.
  std::vector<std::string> command(UINT id) {
    return lines_of([&] { ui::send_message(wnd->hwnd(), ui::WM_COMMAND, id, 0); });
  }
  // Compares the whole line, arguments included; tests that do not care about the arguments look
  // for the prefix themselves.
  bool host_called(const std::string& line) {
    for (const std::string& c : host->calls())
      if (c == line) return true;
    return false;
  }
  // The open tip bar's text after the pending posts ran; "" without one.
  static std::string tip() {
    ui_test::pump_pending();
    CTiShiDlg* t = CurrentTiShiTip();
    return t ? platform::utf16_to_utf8(t->text) : std::string();
  }
  // Pumps after destroying, so that the next tip() starts without the old bar.
  static void close_tip() {
    if (CTiShiDlg* t = CurrentTiShiTip()) ui::destroy_window(t->hwnd());
    ui_test::pump_pending();
  }
  // The account values the logic's sink keeps, as its event gives them.
  static void account(int64_t quota, int64_t used, const std::u16string& screen_name = u"") {
    NimboLogicEvents* sink = NimboLogicEvents::CreateInstance();
    // The caller owns the BSTRs: the sink reads them during the call, and they are freed here
    // afterwards. Tests pump after account() before they rely on the values in the window.
    BSTR uid = bstr_from(u"5678"), kova = bstr_from(u"10001"), none = bstr_from(u""), name = bstr_from(screen_name);
    sink->OnAccountInfo(1, 0, quota, used, uid, kova, none, name);
    SysFreeString(uid);
    SysFreeString(kova);
    SysFreeString(none);
    SysFreeString(name);
    sink->Release();
  }
  // The number of rows in the debug list, asked from the list control itself.
  static int debug_rows(CMainWnd& w) {
    return static_cast<int>(ui::send_message(w.debug_list()->list, ui::LVM_GETITEMCOUNT, 0, 0));
  }

  std::mutex lock;
  std::vector<std::string> log;
};

TEST_F(MainEvents, MessagesAndCommandsReachTheirHandlers) {
  CMainWnd& w = make();
  // 32867 is the transfer-list button: it shows the pane, the button hides it.
  ASSERT_TRUE(w.transfer_pane());
  command(32867);
  EXPECT_TRUE(w.transfer_pane()->shown());
  command(ID_TRANSFER_LIST);
  EXPECT_FALSE(w.transfer_pane()->shown());

  // Payloads of handlers that ignore them are freed too; null ones ignored.
  for (UINT msg : {WM_REDRAW_ITEM, WM_CACHE_FILE_CHANGED, WM_SHOW_TIP_TEXT}) {
    ui::post_message(w.hwnd(), msg, reinterpret_cast<ui::WPARAM>(new std::u16string(u"nowhere\\x.png")), 0);
    ui::post_message(w.hwnd(), msg, 0, 0);
  }
  auto* thumb = new ThumbnailReadyMsg{7, u"a.png", u"/tmp/a.png.m", 1};
  ui::post_message(w.hwnd(), WM_THUMBNAIL_READY, reinterpret_cast<ui::WPARAM>(thumb), 0);
  ui::post_message(w.hwnd(), WM_THUMBNAIL_READY, reinterpret_cast<ui::WPARAM>(new ThumbnailReadyMsg{8, u"b", u"/t.x", 1}), 0);
  ui::post_message(w.hwnd(), WM_TRANSFER_STAT, reinterpret_cast<ui::WPARAM>(new transfer_stat_record{}), 0);
  ui::post_message(w.hwnd(), WM_TRANSFER_STAT, 0, 0);
  // Runs the posts here, so that a failure in a handler shows at this point and not in one of the
  // later checks.
  ui_test::pump_pending();
  close_tip();

  // The registered shell messages.
  const UINT drag_image = ui::register_window_message(u"ShellGetDragImage");
  EXPECT_EQ(ui::send_message(w.hwnd(), drag_image, 0, 0), 0);

  // The pre-filter: the wheel goes no further than the list; a click still
  // reaches the window.
  ui::MSG wheel{w.hwnd(), ui::WM_MOUSEWHEEL, ui::MAKELPARAM(0, 120), ui::MAKELPARAM(300, 300), 0, {}};
  // True means the message was used up and must not be dispatched; the mouse move after it has to
  // come back false.
  EXPECT_TRUE(ui::run_pretranslate_hooks(wheel));
  ui::MSG move{w.hwnd(), ui::WM_MOUSEMOVE, 0, ui::MAKELPARAM(5, 300), 0, {}};
  EXPECT_FALSE(ui::run_pretranslate_hooks(move));

  // A click closes the list's rename editor.
  w.InsertFileItem(u"a.txt", u"t", 1, u"", 0, true, ITEM_IDLE, 0, 1, true);
  w.list().BeginRename(0);
  ASSERT_TRUE(w.list().GetEditor().hwnd());
  ui::send_message(w.hwnd(), ui::WM_LBUTTONDOWN, 0, ui::MAKELPARAM(5, 300));
  // Accepts an editor that was destroyed as well as one that is merely hidden.
  EXPECT_FALSE(w.list().GetEditor().hwnd() && ui::is_window_visible(w.list().GetEditor().hwnd()));

  // Exit closes the window.
  ui::send_message(w.hwnd(), ui::WM_COMMAND, 32820, 0);
  // The window goes some time after the command, so its handle is pumped for until it is null.
  ASSERT_TRUE(ui_test::pump_until([&] { return w.hwnd() == nullptr; }));
}

TEST_F(MainEvents, AClickOnTheAvatarTogglesTheAccountPopup) {
  // The account is set before the window is made, since the popup is expected to exist right after
  // make().
  ASSERT_TRUE(set_signed_in_account(u"5678"));
  CMainWnd& w = make();
  ASSERT_TRUE(w.user_info_popup());
  const ui::HWND popup = w.user_info_popup()->hwnd();
  ASSERT_TRUE(popup);
  // Runs the click through the pre-filter hooks without dispatching it, because that is where the
  // popup is opened and closed.
  auto click = [&](int x, int y) {
    ui::MSG m{w.hwnd(), ui::WM_LBUTTONDOWN, 0, ui::MAKELPARAM(x, y), 0, {}};
    ui::run_pretranslate_hooks(m);
  };
  EXPECT_FALSE(ui::is_window_visible(popup));
  // A click away from the avatar does not open a hidden popup; the same point closes an open one
  // at the end.
  click(400, 300);
  EXPECT_FALSE(ui::is_window_visible(popup));
  click(30, 30);
  EXPECT_TRUE(ui::is_window_visible(popup));
  ui::RECT r, main;
  ui::get_window_rect(popup, &r);
  ui::get_window_rect(w.hwnd(), &main);
  // Both rectangles are in screen coordinates, so the difference is the popup's fixed offset from
  // the window's corner, wherever the window stands.
  EXPECT_EQ(r.left - main.left, 4);
  EXPECT_EQ(r.top - main.top, 5);
  EXPECT_EQ(r.width(), CUserInfoDlg::kWidth);
  click(30, 30);
  EXPECT_TRUE(ui::is_window_visible(popup)) << "a second click on the avatar keeps it";
  click(400, 300);
  EXPECT_FALSE(ui::is_window_visible(popup));
}

TEST_F(MainEvents, FinishedTransfersTellTheCountsAndResetTheTotals) {
  CMainWnd& w = make();
  // A tip left from the start-up would be read as the first row's result, which expects none.
  close_tip();
  struct row {
    int succeeded, failed;
    std::string text;
    bool link;
  };
  // wParam carries the successes and lParam the failures. The texts say "3 synced, 2 failed", "4
  // synced" and "5 failed to transfer"; the link goes with the failures, and 0/0 shows no bar.
  const row rows[] = {
      {0, 0, "", false},
      {3, 2, "共 3 个文件同步成功, 2 个文件同步失败", true},
      {4, 0, "成功同步了 4 个文件", false},
      {0, 5, "共 5 个文件传输失败", true},
  };
  for (const row& r : rows) {
    host->clear_calls();
    ui::send_message(w.hwnd(), WM_TRANSFERS_FINISHED, static_cast<ui::WPARAM>(r.succeeded), r.failed);
    EXPECT_EQ(tip(), r.text) << r.succeeded << "/" << r.failed;
    if (CTiShiDlg* t = CurrentTiShiTip()) {
      EXPECT_EQ(t->show_link != 0, r.link) << r.succeeded << "/" << r.failed;
    }
    bool asked = false;
    // Matches the beginning of the call, as its arguments follow the name.
    for (const std::string& c : host->calls()) asked = asked || c.rfind("GetAccountInfo ", 0) == 0;
    EXPECT_EQ(asked, r.succeeded > 0) << "the quota is asked for again after successes";
    close_tip();
  }

  // Totals: equal ones go back to 0, others stay.
  TransferByteTotals() = {10, 10};
  ui::send_message(w.hwnd(), WM_TRANSFERS_FINISHED, 1, 0);
  EXPECT_EQ(TransferByteTotals().queued, 0u);
  EXPECT_EQ(TransferByteTotals().queued, 0u);
  // 4 of 10 bytes are done, so something is still under way and the totals must survive the
  // message.
  TransferByteTotals() = {10, 4};
  ui::send_message(w.hwnd(), WM_TRANSFERS_FINISHED, 1, 0);
  EXPECT_EQ(TransferByteTotals().queued, 10u);
  EXPECT_EQ(TransferByteTotals().done, 4u);
  // The totals are shared by the whole process, so they are put back for the tests that follow.
  TransferByteTotals() = {};
  close_tip();
}

// The tip bar sits over the list, centred on it, and keeps there when the
// transfer pane opens or closes beside it.
TEST_F(MainEvents, TheTipBarIsCentredOnTheListBesideTheTransferPane) {
  CMainWnd& w = make();
  close_tip();
  // Makes the window wide enough for list, pane and bar together. The two zeros are ignored
  // because of SWP_NOMOVE.
  ui::set_window_pos(w.hwnd(), nullptr, 0, 0, 1100, 650, ui::SWP_NOMOVE | ui::SWP_NOZORDER);
  ui_test::pump_pending();
  ASSERT_TRUE(w.transfer_pane());
  // The bar is a window of its own with a screen position, while the list and pane rectangles are
  // relative to the main window's client area; its rectangle is moved into that system. Without a
  // bar the result is empty, which the width check catches.
  auto tip_rect = [&] {
    ui::RECT r{};
    if (CTiShiDlg* t = CurrentTiShiTip()) {
      ui::get_window_rect(t->hwnd(), &r);
      ui::POINT origin{0, 0};
      ui::client_to_screen(w.hwnd(), &origin);
      r = ui::make_rect(r.left - origin.x, r.top - origin.y, r.width(), r.height());
    }
    return r;
  };
  auto expect_over_list = [&](const char* when) {
    SCOPED_TRACE(when);
    const ui::RECT tip_at = tip_rect();
    const ui::RECT list = w.list_rect();
    ASSERT_GT(tip_at.width(), 0);
    // Compares left + right, twice the centre, to stay with whole numbers. A list 0..101 and a bar
    // 20..80 give 101 and 100: the allowed 1 is the half pixel left when the widths differ by an
    // odd number.
    EXPECT_LE(std::abs((tip_at.left + tip_at.right) - (list.left + list.right)), 1)
        << tip_at.left << ".." << tip_at.right << " over " << list.left << ".." << list.right;
    EXPECT_GE(tip_at.left, list.left);
    EXPECT_LE(tip_at.right, list.right);
    if (w.transfer_pane()->shown()) {
      EXPECT_LE(tip_at.right, w.transfer_pane()->rect.left) << "crosses the pane";
    }
  };
  // The pane's state at the start is not assumed; the steps below need it open first.
  if (!w.transfer_pane()->shown()) w.ToggleTransferPane();
  ASSERT_TRUE(w.transfer_pane()->shown());
  ui::send_message(w.hwnd(), WM_TRANSFERS_FINISHED, 1, 0);
  ASSERT_EQ(tip(), "成功同步了 1 个文件");
  expect_over_list("shown with the pane open");
  // The same bar stays open from here on, so the checks after each toggle show that it is moved
  // along and not just placed well once.
  w.ToggleTransferPane();
  ui_test::pump_pending();
  expect_over_list("the pane closed");
  w.ToggleTransferPane();
  ui_test::pump_pending();
  expect_over_list("the pane opened again");
  close_tip();
}

TEST_F(MainEvents, UnfinishedTransfersComeBackQueuedAndWaitForTheLogic) {
  // The rows must be in the database before make(), because the window restores them while it
  // starts. TearDown releases the reference.
  SyncDatabaseRef::Acquire();
  fs::create_directories(home / "user");
  ASSERT_TRUE(SyncDatabase::instance()->open_folder(u(home / "user")));
  struct row {
    int64_t id;
    std::u16string cloud, local;
    int64_t size;
    int32_t status;
  };
  // Two of the five can come back: 11 as an upload and 13 as a download. Row 12 has no local path,
  // 14 has no cloud path, and the status 3 of row 15 is neither of the two kinds.
  const row rows[] = {{11, u"docs\\a.txt", u"/tmp/a.txt", 10, TASK_ROW_UPLOAD},
                      {12, u"docs\\b.txt", u"", 5, TASK_ROW_UPLOAD},
                      {13, u"c.bin", u"/tmp/c.bin", 7, TASK_ROW_DOWNLOAD},
                      {14, u"", u"/tmp/d.bin", 7, TASK_ROW_DOWNLOAD},
                      {15, u"e.bin", u"/tmp/e.bin", 1, 3}};
  ASSERT_TRUE(SyncDatabase::instance()->use_store([&](file_record& s) {
    for (const row& r : rows)
      if (!s.save_task_info(r.id, r.cloud, r.local, r.size, r.status)) return false;
    return true;
  }));

  CMainWnd& w = make();
  CRecordWnd* hub = w.records();
  ASSERT_TRUE(hub);
  ASSERT_EQ(hub->List(LIST_UPLOADS).size(), 1u);
  EXPECT_EQ(hub->List(LIST_UPLOADS)[0]->task_id, 11);
  EXPECT_EQ(hub->List(LIST_UPLOADS)[0]->kind, TASK_UPLOAD);
  EXPECT_EQ(hub->List(LIST_UPLOADS)[0]->local_path(), u"/tmp/a.txt");
  ASSERT_EQ(hub->List(LIST_DOWNLOADS).size(), 1u);
  EXPECT_EQ(hub->List(LIST_DOWNLOADS)[0]->task_id, 13);
  EXPECT_EQ(hub->List(LIST_DOWNLOADS)[0]->kind, TASK_DOWNLOAD);
  // The tip speaks of 2 files from last time, so it counts the restored tasks and not the saved
  // rows.
  EXPECT_EQ(tip(), "正在帮您同步上次没有完成的 2 个文件");
  // Nothing starts before the logic's start-up is done.
  EXPECT_EQ(hub->enabled(), 0);
  // Scheduling by hand while the hub is not enabled must not reach the host, although an upload is
  // waiting.
  hub->Schedule();
  for (const std::string& c : host->calls()) EXPECT_EQ(c.rfind("Upload", 0), std::string::npos) << c;

  // Its notice opens the scheduler and applies the stored limits.
  host->set_config(u"LimitUploadSpeed", u"100");
  host->set_config(u"LimitDownloadSpeed", u"x");
  ui::send_message(w.hwnd(), WM_SPEED_LIMITS, 0, 0);
  EXPECT_EQ(hub->enabled(), 1);
  // The call takes the download limit first and the upload limit second.
  EXPECT_TRUE(host_called("SetSpeedLimits 0 102400"));
  EXPECT_EQ(GetSpeedTracker().upload_limit(), 102400u);
  EXPECT_EQ(GetSpeedTracker().download_limit(), 0u);
  // 99999999999 * 1024 does not fit a signed 32-bit value, so it is held at 2147482624, which is
  // 2097151 * 1024, the largest multiple of 1024 that fits.
  w.ApplySpeedLimits(u"99999999999", u"");
  EXPECT_TRUE(host_called("SetSpeedLimits 0 2147482624")) << "the largest limit the call takes";
  // The tracker is shared by the process, so the limits are lifted again for later tests.
  GetSpeedTracker().SetLimits(0, 0);
  close_tip();
}

TEST_F(MainEvents, DroppedFilesGoToTheirTargetFolder) {
  CMainWnd& w = make();
  w.address().SetPath(u"docs");
  w.InsertFolderItem(u"Sub", u"t", u"", 0, true, ITEM_IDLE, 1, false);
  w.InsertFileItem(u"f.txt", u"t", 1, u"", 0, true, ITEM_IDLE, 0, 1, true);
  struct row {
    int index;
    std::u16string target;
    int index_after;
  };
  // -2 stands for the root and -1 for the shown folder. Index 0 is a folder and becomes the
  // target; 1 is a file and 7 does not exist, so both fall back to the shown folder, and the index
  // is set to -1 to say that no item was hit.
  const row rows[] = {{-2, u".", -1}, {-1, u"docs", -1}, {0, u"docs\\Sub", 0}, {1, u"docs", -1}, {7, u"docs", -1}};
  for (const row& r : rows) {
    int index = r.index;
    EXPECT_EQ(w.UploadTarget(&index), r.target) << r.index;
    EXPECT_EQ(index, r.index_after) << r.index;
  }
  w.address().SetPath(u".");
  int index = 0;
  EXPECT_EQ(w.UploadTarget(&index), u"Sub") << "at the root the item name alone";
  // A null list of files has to be ignored as well.
  ui::post_message(w.hwnd(), WM_UPLOAD_FILES, 0, -2);
  ui_test::pump_pending();

  // Payloads still queued when the window goes are freed with it (ASan
  // tells when one is not).
  ui::post_message(w.hwnd(), WM_UPLOAD_FILES,
                   reinterpret_cast<ui::WPARAM>(new std::vector<std::u16string>{u"/tmp/x"}), -2);
  for (UINT msg : {WM_REDRAW_ITEM, WM_CACHE_FILE_CHANGED, WM_DRAGOUT_TARGET, WM_SHOW_TIP_TEXT})
    ui::post_message(w.hwnd(), msg, reinterpret_cast<ui::WPARAM>(new std::u16string(u"x")), 0);
  // Each message has its own payload type, here a vector of FileEntry; posting another type would
  // make the receiver delete the wrong thing.
  ui::post_message(w.hwnd(), WM_FOLDER_FILES, reinterpret_cast<ui::WPARAM>(new std::vector<FileEntry>(2)), 1);
  // There is no pump between the posts and this call, so the payloads are still in the queue when
  // the window goes.
  ui::destroy_window(w.hwnd());
  ui_test::pump_pending();
}

TEST_F(MainEvents, ShareResultsTellFailuresAndMarkTheItem) {
  CMainWnd& w = make();
  close_tip();
  struct row {
    int32_t error, cancelled;
    std::string text;
  };
  // 40318 says the containing folder is already shared, 40403 that the item no longer exists. For
  // 5, which has no text of its own, the cancelled flag chooses between "cancelling the share
  // failed" and "sharing failed".
  const row failures[] = {{40318, 1, "所属文件夹已分享，请移出后再做操作"},
                          {5, 1, "取消分享失败"},
                          {5, 0, "分享失败"},
                          {40403, 1, "文件（夹）已不存在"}};
  // The start-up's listing is not awaited: a refresh asks for the folder at once.
  w.m_loading = false;
  for (const row& r : failures) {
    auto* msg = new ShareResultMsg{1, r.error, u"a.txt", r.cancelled, u""};
    host->clear_calls();
    // The window owns the message once it is posted, so the checks below use the row and not msg.
    lines_of([&] { ui::post_message(w.hwnd(), WM_SHARE_RESULT, reinterpret_cast<ui::WPARAM>(msg), 0); });
    EXPECT_EQ(tip(), r.text) << r.error;
    const auto calls = host->calls();
    const bool refreshed =
        std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("ListFolder"); });
    // Just the vanished item makes the shown listing out of date, so the other failures must not
    // ask for it again.
    EXPECT_EQ(refreshed, r.error == 40403) << r.error;
    close_tip();
  }

  // A share of an item of the shown folder: the item, its tree node and the
  // public folders learn of it.
  comp_tree_ex* tree = comp_tree_ex::instance();
  ASSERT_TRUE(tree);
  comp_tree_node* node = tree->add_path(u"a.txt");
  ASSERT_TRUE(node);
  // Gives the node a hash so that its clearing can be seen: a share result must empty it along
  // with setting the flag and link.
  node->hash = u"h1";
  public_share_folders::instance().insert(u"a.txt");
  // The list spells the name differently from the result, which shows that the item is found
  // ignoring case.
  const int item = w.InsertFileItem(u"A.TXT", u"t", 1, u"", 0, true, ITEM_IDLE, 0, 1, true);
  auto* share = new ShareResultMsg{2, 0, u"a.txt", 0, u"https://s/x"};
  ui::post_message(w.hwnd(), WM_SHARE_RESULT, reinterpret_cast<ui::WPARAM>(share), 0);
  ui_test::pump_pending();
  EXPECT_EQ(w.ItemData(item)->share, 1);
  EXPECT_EQ(w.ItemData(item)->share_link, u"https://s/x");
  EXPECT_EQ(node->item.share_flag, 1);
  EXPECT_EQ(node->item.share_url, u"https://s/x");
  EXPECT_TRUE(node->hash.empty());
  EXPECT_FALSE(public_share_folders::instance().contains(u"a.txt"));
  auto* cancel = new ShareResultMsg{3, 0, u"a.txt", 1, u""};
  ui::post_message(w.hwnd(), WM_SHARE_RESULT, reinterpret_cast<ui::WPARAM>(cancel), 0);
  ui_test::pump_pending();
  EXPECT_EQ(w.ItemData(item)->share, 0);
  EXPECT_EQ(node->item.share_flag, 0);
  EXPECT_TRUE(node->item.share_url.empty());
  // Success is silent, for sharing as for cancelling.
  EXPECT_EQ(tip(), "");
}

TEST_F(MainEvents, TheAvatarsTipShowsTheAccountsScreenName) {
  CMainWnd& w = make();
  close_tip();
  account(100, 1, u"云上的某人");
  ui_test::pump_pending();
  // Takes the middle of the avatar box and turns it into screen coordinates, which the simulated
  // mouse expects.
  ui::POINT p{(w.avatar_box().left + w.avatar_box().right) / 2, (w.avatar_box().top + w.avatar_box().bottom) / 2};
  ui::client_to_screen(w.hwnd(), &p);
  ui::headless::mouse_move(p);
  // The tooltip comes up after a delay, so it is pumped for instead of checked at once.
  ASSERT_TRUE(ui_test::pump_until([&] { return w.caption().tooltip.showing(); }, 3000));
  EXPECT_EQ(w.caption().tooltip.shown_text(), u"云上的某人");
}

TEST_F(MainEvents, AccountFailuresAndRefusedDeletes) {
  CMainWnd& w = make();
  close_tip();
  ASSERT_TRUE(w.debug_list());
  const int before = debug_rows(w);
  // A failed account query adds one row to the debug list; the count before is taken because the
  // start-up may have left rows.
  ui::send_message(w.hwnd(), WM_ACCOUNT_INFO, 0, 8004);
  EXPECT_EQ(debug_rows(w), before + 1);
  // The retry asks again.
  host->clear_calls();
  // Sends the timer message directly instead of waiting for the retry interval to pass.
  ui::send_message(w.hwnd(), ui::WM_TIMER, TIMER_ACCOUNT_RETRY, 0);
  bool asked = false;
  for (const std::string& c : host->calls()) asked = asked || c.rfind("GetAccountInfo ", 0) == 0;
  EXPECT_TRUE(asked);

  ui::send_message(w.hwnd(), WM_DELETES_FINISHED, 0, 3);
  EXPECT_EQ(tip(), "");
  // wParam 1 reports a delete refused for its size, and the tip names the limit of 5000 files. The
  // 3 in lParam before it brought up no tip.
  ui::send_message(w.hwnd(), WM_DELETES_FINISHED, 1, 0);
  EXPECT_EQ(tip(), "文件数超限，文件夹删除最多支持5000个文件！");
  close_tip();
}

TEST_F(MainEvents, AnEditedCacheFileIsUploadedBackUnlessOverTheQuota) {
  CMainWnd& w = make();
  close_tip();
  CRecordWnd* hub = w.records();
  ASSERT_TRUE(hub);
  const fs::path cached = fs::path(platform::utf16_to_utf8(w.file_cache_folder())) / "notes.txt";
  // Exactly 20 bytes, the length that the quota checks and the queued size below are measured
  // against.
  std::ofstream(cached) << std::string(20, 'x');
  auto changed = [&](const std::u16string& path) {
    ui::post_message(w.hwnd(), WM_CACHE_FILE_CHANGED, reinterpret_cast<ui::WPARAM>(new std::u16string(path)), 0);
    ui_test::pump_pending();
  };

  // Not opened from the cache: nothing.
  changed(u"notes.txt");
  EXPECT_TRUE(hub->List(LIST_UPLOADS).empty());

  // Over the known quota: the note, nothing queued.
  w.m_openedCacheFiles.push_back(u"NOTES.txt");
  // 100 - 90 leaves 10 bytes, too few for the 20 of the file. The tip says that there is not
  // enough free space.
  account(100, 90);
  ui_test::pump_pending();
  changed(u"notes.txt");
  EXPECT_EQ(tip(), "云帆可用空间不足");
  EXPECT_TRUE(hub->List(LIST_UPLOADS).empty());
  close_tip();

  // Room enough: queued with its length, shown as uploading in the root.
  account(1000, 90);
  ui_test::pump_pending();
  changed(u"notes.txt");
  ASSERT_EQ(hub->List(LIST_UPLOADS).size(), 1u);
  const TaskRecord* r = hub->List(LIST_UPLOADS)[0];
  EXPECT_EQ(r->cloud_path(), u"notes.txt");
  EXPECT_EQ(r->local_path(), w.CachedCopyPath(u"notes.txt"));
  EXPECT_EQ(r->item.size, 20);
  // The file was in no listing, so the item found here was added to the list by the upload itself.
  const int item = w.FindItemByName(u"notes.txt", -1);
  ASSERT_NE(item, -1);
  EXPECT_EQ(w.ItemData(item)->state, ITEM_UPLOADING);
  EXPECT_EQ(w.ItemData(item)->size, 20);
}

}  // namespace
