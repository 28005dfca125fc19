// The main window's limit popups with the fake host on the headless screen:
// the countdown after the last transfer (power-off only on its OK, through
// the layer's test handler), the cache-full box before a download into the
// cache, the space-task page of the quota button, and the thumbnail pruning
// from the start to the exit.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/app/logic_events.h"
#include "client/mainwnd/tests/main_wnd_fixture.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/record_wnd.h"
#include "client/views/limit_popups.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/power.h"
#include "platform/ui/shell.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

constexpr UINT kStep = ui::WM_USER + 4712;
constexpr UINT IDM_EXIT = 32820;

ui::HWND open_box() {
  for (ui::HWND h : ui::top_level_windows()) {
    if (ui::get_class_name(h) == ui::dialog_class() && ui::is_window_visible(h)) return h;
  }
  return nullptr;
}

// The message box's OK button, in the two-button layout.
void click_ok(ui::HWND box) {
  ui::RECT c;
  ui::get_client_rect(box, &c);
  ui::POINT p{265 + 40, c.bottom - 45 + 15};
  ui::client_to_screen(box, &p);
  ui::headless::mouse_move(p);
  ui::headless::click(p);
}

// Power-off requests the layer was asked for.
struct power_log {
  int requests = 0;
  power_log() {
    ui::set_headless_power_off([this] {
      ++requests;
      return true;
    });
  }
  ~power_log() { ui::set_headless_power_off({}); }
};

class MainLimits : public main_wnd_test::main_wnd_fixture {};

TEST_F(MainLimits, CountdownAfterTheLastTransferPowersOffOnlyOnOk) {
  CMainWnd& w = make();
  struct row {
    const char* name;
    bool cancel;
    int power_offs;
    bool exit_posted;
    bool flag_after;
  };
  const row rows[] = {{"cancelled", true, 0, false, false}, {"ran out", false, 1, true, true}};
  for (const row& r : rows) {
    power_log power;
    host->clear_calls();
    w.m_autoShutdown = true;
    ui::fake_clock clock;
    int boxes = 0;
    // Each tick of the box's timer moves the fake clock on by a second, or
    // the script cancels at the first.
    const int hook = ui::add_pretranslate_hook([&](ui::MSG& m) {
      if (m.message == ui::WM_TIMER && m.hwnd == open_box()) {
        ui::post_message(nullptr, kStep, 0, 0);
        return false;
      }
      if (m.message != kStep || m.hwnd) return false;
      if (open_box()) {
        ++boxes;
        if (r.cancel) {
          ui::headless::press_key(ui::VK_ESCAPE);
          return true;
        }
      }
      clock.advance(1000);
      return true;
    });
    ui::post_message(nullptr, kStep, 0, 0);
    ui::send_message(w.hwnd(), WM_TRANSFERS_FINISHED, 2, 0);
    ui::remove_pretranslate_hook(hook);
    ui::MSG exit{};
    const bool posted = ui::peek_message(&exit, w.hwnd(), ui::WM_COMMAND, ui::WM_COMMAND, ui::PM_REMOVE);
    EXPECT_EQ(posted && exit.wParam == IDM_EXIT, r.exit_posted) << r.name;
    EXPECT_GE(boxes, 1) << r.name;
    EXPECT_EQ(power.requests, r.power_offs) << r.name;
    EXPECT_EQ(w.m_autoShutdown, r.flag_after) << r.name;
    EXPECT_EQ(host->config(u"AutoShutDown"), u"0") << r.name << ": stored before the box";
    ui_test::pump_pending();
    if (CTiShiDlg* t = CurrentTiShiTip()) ui::destroy_window(t->hwnd());
  }

  // A batch without results asks nothing.
  power_log power;
  w.m_autoShutdown = true;
  ui::send_message(w.hwnd(), WM_TRANSFERS_FINISHED, 0, 0);
  EXPECT_TRUE(w.m_autoShutdown);
  EXPECT_EQ(power.requests, 0);
}

TEST_F(MainLimits, QuotaButtonAndAccountPopupOpenTheSpaceTaskPage) {
  std::ofstream(fs::path(host.module_path()).parent_path() / "nimbo_install.ini", std::ios::app)
      << "task_host=task.nimbo.test:8443\n";
  CMainWnd& w = make();
  std::vector<std::u16string> opened;
  ui::set_headless_shell([&](ui::shell_action, const std::u16string& target) {
    opened.push_back(target);
    return true;
  });
  ui::send_message(w.hwnd(), ui::WM_COMMAND, ID_QUOTA, 0);
  ASSERT_TRUE(w.user_info_popup());
  w.user_info_popup()->OnExpandSpace();
  ui::set_headless_shell({});
  const std::u16string page = u"https://task.nimbo.test:8443/task/novice?log_target=nimbo_my_task";
  EXPECT_EQ(opened, (std::vector<std::u16string>{page, page}));
}

TEST_F(MainLimits, PruningRunsFromTheStartUntilTheExit) {
  CMainWnd& w = make();
  const fs::path thumbs(platform::utf16_to_utf8(w.thumb_cache_folder()));
  const fs::path old = thumbs / "old.m", fresh = thumbs / "fresh.m";
  nimbo_test::write_file(old, "t");
  nimbo_test::write_file(fresh, "t");
  const timeval then{static_cast<time_t>(std::time(nullptr) - 1441 * 3600), 0};
  const timeval times[2] = {then, then};
  ASSERT_EQ(::utimes(old.c_str(), times), 0);
  g_cachePruneRun = 1;
  ui::send_message(w.hwnd(), WM_MAINWND_STARTED, 0, 0);
  EXPECT_TRUE(ui_test::pump_until([&] { return !fs::exists(old); }, 10000));
  EXPECT_TRUE(fs::exists(fresh));
  wnd.reset();
  EXPECT_EQ(g_cachePruneRun.load(), 0) << "the exit stops the pruning";
  g_cachePruneRun = 1;
}

// Opening a file that the cache's disk has no room for.
class CacheLimit : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    const auto root = asked(".");
    ASSERT_TRUE(root);
    const std::vector<ListingEntry> children = {entry(u"huge.bin", false, int64_t{1} << 60)};
    deliver(*root, 0, u".", &children);
    ASSERT_TRUE(wnd->records());
  }
};

TEST_F(CacheLimit, TheBoxEmptiesTheCacheAndStillShortSaysSo) {
  const fs::path cache(platform::utf16_to_utf8(wnd->file_cache_folder()));
  struct row {
    const char* name;
    bool clean;
    int boxes;  // the cache box, then the still-full box
  };
  const row rows[] = {{"declined", false, 1}, {"cleaned", true, 2}};
  // A copy opened for editing and not uploaded yet; the cache mirrors the
  // cloud's folders.
  wnd->m_openedCacheFiles.push_back(u"docs\\report.doc");
  const fs::path edited = platform::utf16_to_utf8(wnd->CachedCopyPath(u"docs\\report.doc"));
  ASSERT_EQ(edited, cache / "docs" / "report.doc");
  fs::create_directories(edited.parent_path());
  nimbo_test::write_file(edited, "edited, not uploaded");
  for (const row& r : rows) {
    nimbo_test::write_file(cache / "stale.txt", "x");
    nimbo_test::write_file(cache / "docs" / "old.doc", "x");
    int boxes = 0;
    // Once the worker's message reached the cache box, any box is the next one.
    bool cleaned = false;
    const int hook = ui::add_pretranslate_hook([&](ui::MSG& m) {
      if (m.message == WM_CACHE_CLEANED) cleaned = true;
      return false;
    });
    std::vector<std::function<void()>> steps;
    for (int i = 0; i < 400; ++i)
      steps.push_back([&] {
        ui::HWND box = open_box();
        if (!box) return;
        if (boxes == 0) {
          boxes = 1;
          if (r.clean) click_ok(box);
          else ui::headless::press_key(ui::VK_ESCAPE);
        } else if (boxes == 1 && cleaned) {
          boxes = 2;
          ui::headless::press_key(ui::VK_ESCAPE);
        }
      });
    ui_test::run_steps_from_timer(std::move(steps), 5);
    wnd->list().GetSelection().Clear();
    wnd->list().GetSelection().Insert(wnd->FindItemByName(u"huge.bin", -1));
    wnd->OnOpen();
    ui_test::run_steps_from_timer({}, 5);
    ui::remove_pretranslate_hook(hook);
    EXPECT_EQ(boxes, r.boxes) << r.name;
    EXPECT_EQ(fs::exists(cache / "stale.txt"), !r.clean) << r.name;
    EXPECT_EQ(fs::exists(cache / "docs" / "old.doc"), !r.clean) << r.name << ": copies in sub-folders go";
    EXPECT_EQ(nimbo_test::read_file(edited), "edited, not uploaded") << r.name;
    EXPECT_TRUE(wnd->records()->List(LIST_DOWNLOADS).empty()) << r.name << ": nothing is downloaded";
  }
}

}  // namespace
