// The main window's clockwork and its way out, on the headless screen with
// the fake host: deleted items leave the list at one housekeeping tick (a
// deleted folder's search results with it), the network state drives the
// tray icon and requeues failed transfers, the statistics program gets its
// secret through a pipe, the tray's input, the fly ball, log-out, and the
// order of leaving.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "client/app/account_file.h"
#include "client/app/app_log.h"
#include "client/app/logic_events.h"
#include "client/app/reply_table.h"
#include "client/mainwnd/network_monitor.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "platform/bstr.h"
#include "platform/program_info.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/tray.h"
#include "tests/support/wait.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

std::string narrow(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// The account values the logic's sink keeps, as its event gives them.
void account(const std::u16string& user_id) {
  NimboLogicEvents* sink = NimboLogicEvents::CreateInstance();
  BSTR uid = bstr_from(user_id), kova = bstr_from(u"10001"), name = bstr_from(u"someone");
  sink->OnAccountInfo(1, 0, 100, 1, uid, kova, nullptr, name);
  SysFreeString(uid);
  SysFreeString(kova);
  SysFreeString(name);
  sink->Release();
}

std::u16string tray_tip(ui::HWND w) {
  for (const auto& s : ui::headless::tray_icons())
    if (s.window == w && s.id == 128) return s.tip;
  return u"(none)";
}

ui::HWND open_box() {
  for (ui::HWND h : ui::top_level_windows())
    if (ui::get_class_name(h) == ui::dialog_class() && ui::is_window_visible(h)) return h;
  return nullptr;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TrayAndLeaving : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    set_app_log_sink([this](std::string_view line) {
      std::lock_guard<std::mutex> g(lock);
      log.emplace_back(line);
    });
    const auto root = asked(".");
    ASSERT_TRUE(root);
    const std::vector<ListingEntry> children = {entry(u"a.txt", false, 5), entry(u"b.png", false, 7),
                                                entry(u"docs", true)};
    deliver(*root, 0, u".", &children);
  }
  void TearDown() override {
    main_window_fixture::TearDown();
    set_app_log_sink(nullptr);
  }
  std::vector<std::u16string> names() {
    std::vector<std::u16string> out;
    for (int i = 0; i < wnd->list().GetItemCount(); ++i) out.push_back(wnd->list().GetItemText(i));
    return out;
  }
  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> g(lock);
    return log;
  }
  void tick(ui::UINT_PTR id) { ui::send_message(wnd->hwnd(), ui::WM_TIMER, id, 0); }

  std::mutex lock;
  std::vector<std::string> log;
};

// ---- removal of deleted items ---------------------------------------------------------------------

TEST_F(TrayAndLeaving, DeletedItemsLeaveTheListAtOneTick) {
  CMainWnd& w = *wnd;
  w.history().Push(u"docs");
  w.m_deletedPaths = {u"A.TXT", u"docs", u"elsewhere\\b.png"};
  tick(TIMER_REMOVE_DELETED);
  EXPECT_EQ(names(), std::vector<std::u16string>{u"b.png"}) << "only what lies in the shown folder goes";
  EXPECT_TRUE(w.m_deletedPaths.empty());
  EXPECT_EQ(std::count(w.history().entries().begin(), w.history().entries().end(), u"docs"), 0);

  // Search mode: a deleted folder takes its results along, by path.
  ASSERT_TRUE(w.RerunSearch(u".", u"o"));
  w.OnSearchResult(0, new std::vector<ListingEntry>{
                          entry(u"\\docs", true), entry(u"\\docs\\one.txt", false, 1),
                          entry(u"\\docs\\sub\\two.png", false, 1), entry(u"\\docsx\\keep.txt", false, 1),
                          entry(u"\\other\\too.txt", false, 1)});
  ASSERT_EQ(w.list().GetItemCount(), 5);
  struct row {
    std::u16string deleted;
    std::vector<std::u16string> left;
  };
  const row rows[] = {
      {u"other\\too.txt", {u"docs", u"one.txt", u"two.png", u"keep.txt"}},
      {u"docs", {u"keep.txt"}},
      {u"docsx\\keep.txt", {}},
  };
  for (const row& r : rows) {
    w.m_deletedPaths = {r.deleted};
    tick(TIMER_REMOVE_DELETED);
    std::vector<std::u16string> left = names();
    std::vector<std::u16string> expected = r.left;
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected) << narrow(r.deleted);
  }
}

// ---- network state and the tray -------------------------------------------------------------------

TEST_F(TrayAndLeaving, TheNetworkStateDrivesTheTrayAndRequeuesRetryableFailures) {
  CMainWnd& w = *wnd;
  EXPECT_TRUE(w.m_online) << "the sign-in host resolved at creation";
  EXPECT_EQ(tray_tip(w.hwnd()), u"云帆Oru");
  EXPECT_TRUE(w.NetworkMonitorRunning());

  // Two failed uploads, one with a retryable error.
  CRecordWnd* hub = w.records();
  ASSERT_TRUE(hub);
  bool not_added = false;
  ASSERT_TRUE(CTaskFactory::Instance().AddUpload(u"up1.txt", u"/tmp/up1.txt", 5, hub->NextTaskId(), &not_added));
  ASSERT_TRUE(CTaskFactory::Instance().AddUpload(u"up2.txt", u"/tmp/up2.txt", 5, hub->NextTaskId(), &not_added));
  ASSERT_EQ(hub->List(LIST_UPLOADS).size(), 2u);
  TaskRecord* retryable = hub->List(LIST_UPLOADS)[0];
  TaskRecord* final_error = hub->List(LIST_UPLOADS)[1];
  for (auto [r, error] : {std::pair{retryable, 8006}, std::pair{final_error, 40403}}) {
    r->set_status(TASK_FAILED);
    r->progress_or_error = error;
  }

  struct row {
    ui::WPARAM state;
    bool online;
    const char16_t* tip;
    int32_t retryable_status;
  };
  const row rows[] = {
      {1, true, u"云帆Oru", TASK_FAILED},      // the same state: nothing
      {0, false, u"网络连接失败", TASK_FAILED},
      {0, false, u"网络连接失败", TASK_FAILED},  // twice: nothing more
      {1, true, u"云帆Oru", TASK_WAITING},     // back: queued again
  };
  for (const row& r : rows) {
    ui::send_message(w.hwnd(), WM_NETWORK_STATE, r.state, 0);
    EXPECT_EQ(w.m_online, r.online) << r.state;
    EXPECT_EQ(tray_tip(w.hwnd()), r.tip) << r.state;
    EXPECT_EQ(retryable->status(), r.retryable_status) << r.state;
    EXPECT_EQ(final_error->status(), TASK_FAILED);
  }

  // A command's failed probe switches the face; the shell's restart shows
  // the face of the moment.
  w.m_probeResolver = [](const std::string&) { return false; };
  EXPECT_FALSE(w.ProbeNetwork());
  EXPECT_FALSE(w.m_online);
  EXPECT_EQ(tray_tip(w.hwnd()), u"网络连接失败");
  ASSERT_TRUE(ui::delete_tray_icon(w.hwnd(), 128));
  ui::send_message(w.hwnd(), ui::register_window_message(u"TaskbarCreated"), 0, 0);
  EXPECT_EQ(tray_tip(w.hwnd()), u"网络连接失败");
}

TEST_F(TrayAndLeaving, TrayInput) {
  CMainWnd& w = *wnd;
  // A left press asks for the main window through its command.
  ui::send_message(w.hwnd(), WM_TRAY_NOTIFY, 128, 0x0201);
  ui::MSG m;
  ASSERT_TRUE(ui::peek_message(&m, w.hwnd(), ui::WM_COMMAND, ui::WM_COMMAND, ui::PM_REMOVE));
  EXPECT_EQ(ui::LOWORD(m.wParam), 32814);
  ui::send_message(w.hwnd(), WM_TRAY_NOTIFY, 128, 0x0202);  // other mouse messages: nothing
  EXPECT_FALSE(ui::peek_message(&m, w.hwnd(), ui::WM_COMMAND, ui::WM_COMMAND, ui::PM_REMOVE));

  // The menu: the version line, disabled, above the tray popup; autostart checked as it is.
  for (bool autostart : {false, true}) {
    const ui::menu menu = CMainWnd::BuildTrayMenu(LoadMainMenu(), u"1.2.3", autostart);
    const auto& items = menu.items();
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[0].text, u"当前版本：1.2.3");
    EXPECT_TRUE(items[0].flags & (ui::MF_GRAYED | ui::MF_DISABLED));
    const UINT ids[] = {0, 32814, 0, 32823, 32818, 0, 32830, 0, 32820};
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].id, ids[i]) << i;
    EXPECT_EQ((items[6].flags & ui::MF_CHECKED) != 0, autostart);
  }

  // Esc hides the window (the tray brings it back); exit closes it.
  ui::show_window(w.hwnd(), ui::SW_SHOW);
  ui::send_message(w.hwnd(), ui::WM_COMMAND, ui::IDCANCEL, 0);
  EXPECT_FALSE(ui::is_window_visible(w.hwnd()));
  EXPECT_TRUE(w.hwnd());
  // Without an icon in a tray it is minimised instead: hidden, it could not
  // be brought back.
  ui::show_window(w.hwnd(), ui::SW_RESTORE);
  ASSERT_TRUE(w.DeleteTrayIcon());
  ui::send_message(w.hwnd(), ui::WM_COMMAND, ui::IDCANCEL, 0);
  EXPECT_TRUE(ui::is_window_visible(w.hwnd()));
  EXPECT_TRUE(ui::is_iconic(w.hwnd()));
  ui::send_message(w.hwnd(), ui::WM_COMMAND, 32820, 0);
  ASSERT_TRUE(ui_test::pump_until([&] { return w.hwnd() == nullptr; }));
  EXPECT_EQ(tray_tip(nullptr), u"(none)");
  EXPECT_TRUE(ui::headless::tray_icons().empty());
}

// Writes down the states posted to it.
struct state_window : ui::window_base {
  static constexpr UINT kState = ui::WM_USER + 77;
  std::vector<ui::WPARAM> posted;
  state_window() {
    ui::register_class(ui::window_class{u"tray_leaving_state", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"tray_leaving_state", 0, ui::WS_POPUP, ui::make_rect(0, 0, 10, 10), nullptr);
  }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == kState) posted.push_back(wp);
    return ui::window_base::on_message(msg, wp, lp);
  }
};

// The monitor posts only what changed since the state it knows.
TEST(NetworkMonitor, PostsOnlyChanges) {
  ui::init_headless(ui::SIZE{800, 600});
  std::mutex lock;
  std::vector<bool> answers = {true, true, false, false, true, true};
  size_t asked = 0;
  state_window target;
  ASSERT_TRUE(target.hwnd());
  network_monitor monitor;
  ASSERT_TRUE(monitor.Start(target.hwnd(), state_window::kState, "sign-in.host",
                            [&](const std::string& host) {
                              std::lock_guard<std::mutex> g(lock);
                              EXPECT_EQ(host, "sign-in.host");
                              const bool a = answers[std::min(asked, answers.size() - 1)];
                              ++asked;
                              return a;
                            },
                            true, 1));
  ASSERT_TRUE(ui_test::pump_until([&] { return monitor.Probes() >= answers.size() + 2; }));
  EXPECT_TRUE(monitor.Stop());
  EXPECT_FALSE(monitor.Running());
  ui_test::pump_pending();
  EXPECT_EQ(target.posted, (std::vector<ui::WPARAM>{0, 1}));
  // A monitor without a window starts nothing.
  network_monitor none;
  EXPECT_FALSE(none.Start(nullptr, state_window::kState, "h", nullptr, true));
}

// ---- the statistics program -----------------------------------------------------------------------

TEST_F(TrayAndLeaving, TheStatisticsProgramGetsTheUserIdAndReadsTheSecretFromItsPipe) {
  const fs::path program = dir.path() / "program" / "stat_probe.sh";
  const fs::path out = dir.path() / "stat_probe.out";
  // Each run appends its arguments, a marker and what descriptor 3 holds.
  std::ofstream(program) << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo ---; cat <&3; echo "
                            "===; } >> '"
                         << out.string() << "'\n";
  ::chmod(program.c_str(), 0700);
  std::ofstream(fs::path(host.module_path()).parent_path() / "nimbo_install.ini")
      << "[install]\noauth_host=127.0.0.1:9\nredirect_uri=http://127.0.0.1:9/cb\napp_key=key1\n"
         "app_secret=s3cr3t-of-the-app\nstat_program=stat_probe.sh\n";

  account(u"");
  tick(TIMER_STATISTICS);  // no user id: nothing starts
  account(u"5678");
  tick(TIMER_STATISTICS);
  EXPECT_TRUE(nimbo_test::wait_until([&] { return read(out).find("===") != std::string::npos; },
                                     std::chrono::seconds(20), std::chrono::milliseconds(20)));
  const std::string text = read(out);
  EXPECT_EQ(text, "5678\n---\nkey1 s3cr3t-of-the-app\n===\n") << "one run, the user id its only argument";

  // Without the setting no program is looked for.
  std::ofstream(fs::path(host.module_path()).parent_path() / "nimbo_install.ini")
      << "[install]\noauth_host=127.0.0.1:9\nredirect_uri=http://127.0.0.1:9/cb\napp_key=key1\n";
  fs::remove(out);
  std::vector<std::string> before = log_lines();
  wnd->LaunchStatProgram();
  EXPECT_EQ(log_lines(), before);
  account(u"");
}

// ---- the fly ball ---------------------------------------------------------------------------------

TEST_F(TrayAndLeaving, TheFlyBallFliesToTheTransferButtonAndEndsItsTimer) {
  CMainWnd& w = *wnd;
  w.StartFlyBall({});
  ASSERT_TRUE(w.fly_ball()) << "no index: from the first visible item";
  const ui::RECT start = w.fly_ball()->rect;
  w.StartFlyBall({2});
  ASSERT_TRUE(w.fly_ball());
  EXPECT_NE(w.fly_ball()->rect.left, start.left) << "a running ball is replaced";
  int ticks = 0;
  while (w.fly_ball() && ticks < 100) {
    tick(TIMER_FLY_BALL);
    ++ticks;
  }
  EXPECT_EQ(ticks, CFlyBall::kSteps + 2);
  tick(TIMER_FLY_BALL);  // the tick after: no ball, the timer goes
  EXPECT_FALSE(w.fly_ball());
}

// ---- log-out --------------------------------------------------------------------------------------

TEST_F(TrayAndLeaving, LogOutAsksThenForgetsTheAccountAndStartsAgain) {
  CMainWnd& w = *wnd;
  account(u"5678");
  ASSERT_TRUE(write_account_ini(u"5678"));
  std::vector<std::vector<std::string>> started;
  w.m_restartSpawner = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  };
  auto answer = [&](UINT key) {
    ui_test::run_steps_from_timer({[key] {
                                     if (ui::HWND box = open_box()) {
                                       (void)box;
                                       ui::headless::press_key(key);
                                     }
                                   },
                                   [] {
                                     if (ui::HWND box = open_box()) ui::end_dialog(box, -7);
                                   }},
                                  20);
  };
  answer(ui::VK_ESCAPE);
  ui::send_message(w.hwnd(), ui::WM_COMMAND, 32818, 0);
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(fs::exists(account_file_path()));
  EXPECT_TRUE(w.hwnd());

  answer(ui::VK_RETURN);
  ui::send_message(w.hwnd(), ui::WM_COMMAND, 32818, 0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (std::vector<std::string>{platform::program_path(), "-restart_by_yourself"}));
  EXPECT_FALSE(fs::exists(account_file_path()));
  ASSERT_TRUE(ui_test::pump_until([&] { return w.hwnd() == nullptr; }));
  account(u"");
}

// ---- leaving --------------------------------------------------------------------------------------

// A listing still awaited when the window goes: the GetList thread is woken
// and has ended when the window is gone, the reply table is emptied, and the
// tray icon and the monitor are gone.
TEST_F(TrayAndLeaving, LeavingWakesAndEndsTheThreadsBeforeWhatTheyUse) {
  CMainWnd& w = *wnd;
  ASSERT_EQ(w.Navigate(u"docs", 0, 1), 1);
  ASSERT_TRUE(w.m_loading);
  const auto started = std::chrono::steady_clock::now();
  ui::destroy_window(w.hwnd());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the 70 s wait was woken";
  EXPECT_FALSE(w.NetworkMonitorRunning());
  EXPECT_TRUE(ui::headless::tray_icons().empty());
  const auto asked_docs = asked("docs");
  ASSERT_TRUE(asked_docs);
  EXPECT_FALSE(reply_table_has(*asked_docs)) << "the reply table was emptied";
  const std::vector<std::string> lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GetListTheader Exit"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "the GetList thread is still running at leaving; waiting for it"),
            lines.end());
}

}  // namespace
