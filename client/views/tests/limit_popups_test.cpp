// The limit popups on the headless screen with the staged skin: the shutdown
// countdown on a fake clock, the cache-full box emptying a real folder tree
// on its worker (also when the box ends first), the cloud-space-full dialog's
// buttons and cursor, and the thumbnail pruning of real files by age.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "client/views/limit_popups.h"
#include "client/views/tests/widget_test_env.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/shell.h"
#include "tests/support/temp_dir.h"

using namespace client;
namespace fs = std::filesystem;

namespace {

// Runs modal boxes from the inside: DoModal does not return until the box ends, so scripted steps
// from a timer or a message hook press buttons and read state while its loop is running. Results
// are then judged by the return value and by the real files left in a temporary folder that is new
// for each test. The cleaning and pruning tests also deal with background workers, which must be
// waited for or stopped before the files are checked. This message number is the countdown
// script's private step signal.
constexpr UINT kStep = ui::WM_USER + 4711;

// Returns the first visible top-level dialog, or null when none is open. The scripts call it from
// within the modal loop, where the box under test is the one showing.
ui::HWND open_box() {
  for (ui::HWND h : ui::top_level_windows()) {
    if (ui::get_class_name(h) == ui::dialog_class() && ui::is_window_visible(h)) return h;
  }
  return nullptr;
}

// The conversion writes in place, and p is a by-value copy, so the caller's point stays as it was.
ui::POINT screen_point(ui::HWND h, ui::POINT p) {
  ui::client_to_screen(h, &p);
  return p;
}

// Injected input takes screen coordinates. The pointer is moved there before the click, as a real
// mouse would be.
void click_at(ui::HWND h, ui::POINT client_pt) {
  const ui::POINT p = screen_point(h, client_pt);
  ui::headless::mouse_move(p);
  ui::headless::click(p);
}

// The message box's buttons (the skin's are 80 x 30), from its bottom edge.
void click_ok(ui::HWND box) {
  ui::RECT c;
  ui::get_client_rect(box, &c);
  // The button spans x 265 to 345 and starts 45 pixels above the bottom edge, so adding 40 and 15
  // hits its centre.
  click_at(box, {265 + 40, c.bottom - 45 + 15});
}
void click_cancel(ui::HWND box) {
  ui::RECT c;
  ui::get_client_rect(box, &c);
  // The second button starts 12 pixels after the first, at 265 + 80 + 12 = 357; the click lands 10
  // pixels inside its left edge.
  click_at(box, {265 + 80 + 12 + 10, c.bottom - 45 + 15});
}

std::u16string u(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }

// Sets access and modification time alike. lutimes changes a symbolic link itself and not its
// target, which the pruning test needs to age a link. The ASSERT leaves just this helper; the
// calling test records the failure and goes on.
void set_age(const fs::path& p, int64_t seconds_ago) {
  const timeval now{static_cast<time_t>(std::time(nullptr) - seconds_ago), 0};
  const timeval times[2] = {now, now};
  ASSERT_EQ(::lutimes(p.c_str(), times), 0) << p;
}

class LimitPopups : public ::testing::Test {
 protected:
  // The UI is set up anew for each test, so a box or capture left by one script cannot reach the
  // next.
  void SetUp() override {
    widget_test::set_up_ui();
  }
  void TearDown() override {
    ui::release_capture();
    widget_test::tear_down_ui();
  }
  nimbo_test::temp_dir dir;
};

// Each tick of the box's timer hands over to the script, which acts or moves
// the fake clock on by a second; the timer stays the clock's only driver.
TEST_F(LimitPopups, CountdownEndsWithOkAfterTenSecondsUnlessCancelled) {
  enum class act { none, cancel_button, esc, shut_down_now };
  struct row {
    const char* name;
    act action;
    // -1 never equals the elapsed seconds, so the row left alone never acts.
    int at_second;  // the script acts when this many seconds passed
    int expected;
    uint64_t elapsed_ms;
  };
  const row rows[] = {
      {"left alone", act::none, -1, ui::IDOK, 10000},
      {"cancelled", act::cancel_button, 3, ui::IDCANCEL, 3000},
      {"escaped at once", act::esc, 0, ui::IDCANCEL, 0},
      {"shut down now", act::shut_down_now, 9, ui::IDOK, 9000},
  };
  widget_test::logging_window parent(ui::make_rect(0, 0, 800, 600));
  for (const row& r : rows) {
    // Each row has a fresh clock and box, and elapsed time is measured from start, so the clock's
    // initial value does not matter.
    ui::fake_clock clock;
    const uint64_t start = clock.now();
    CAutoShutdownTipDlg box(parent.hwnd());
    std::vector<int> shown;
    bool acted = false;
    // Sees messages before they are dispatched. Returning false lets the box handle its own timer
    // tick; returning true swallows the script's message.
    const int hook = ui::add_pretranslate_hook([&](ui::MSG& m) {
      if (m.message == ui::WM_TIMER && m.hwnd == box.hwnd()) {
        ui::post_message(nullptr, kStep, 0, 0);  // after the tick is handled
        return false;
      }
      // The script posts its step with no window, so a message of the same number addressed to a
      // window is left alone.
      if (m.message != kStep || m.hwnd) return false;
      const int seconds = static_cast<int>((clock.now() - start) / 1000);
      // Recorded before the clock moves on, so the first entry is the starting 10. The tick that
      // brings the count to 0 ends the box, which is why 0 is absent from the list.
      shown.push_back(box.remaining);
      // Acts once and returns without advancing the clock, so the elapsed time is exactly
      // at_second times 1000: cancelling at 3 gives 3000 ms.
      if (!acted && seconds == r.at_second) {
        acted = true;
        const ui::HWND h = open_box();
        switch (r.action) {
          case act::cancel_button: click_cancel(h); break;
          case act::esc: ui::headless::press_key(ui::VK_ESCAPE); break;
          case act::shut_down_now: click_ok(h); break;
          case act::none: break;
        }
        return true;
      }
      clock.advance(1000);
      return true;
    });
    // Starts the chain. The clock stands still until a step advances it, so without this first
    // post no timer tick would come due and DoModal would wait forever.
    ui::post_message(nullptr, kStep, 0, 0);
    const int result = box.DoModal();
    // The hook captures the box and other locals of this loop round by reference, so it must go
    // before they do.
    ui::remove_pretranslate_hook(hook);
    EXPECT_EQ(result, r.expected) << r.name;
    EXPECT_EQ(clock.now() - start, r.elapsed_ms) << r.name;
    if (r.action == act::none) {
      EXPECT_EQ(shown, (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1})) << "one step a second, from 10 down";
      EXPECT_EQ(box.remaining, 0);
    }
    // The last timer tick may have left a step in the queue; drained here, it cannot give the next
    // row an extra step.
    ui_test::pump_pending();
  }
}

TEST_F(LimitPopups, CountdownBoxTitleButtonAndText) {
  widget_test::logging_window parent(ui::make_rect(0, 0, 800, 600));
  CAutoShutdownTipDlg box(parent.hwnd());
  std::u16string ok_caption, window_title;
  // The first step reads the captions and draws the box while it exists; the second ends it.
  // Setting remaining to 7 puts a known number into the saved picture.
  ui_test::run_steps_from_timer({[&] {
                                   if (CKeltoButton* b = box.buttons.FindButton(ui::IDOK)) ok_caption = b->text;
                                   window_title = ui::get_window_text(box.hwnd());
                                   box.remaining = 7;
                                   ui::redraw_window(box.hwnd());
                                   ui::window_content(box.hwnd())->write_png(::testing::TempDir() + "countdown.png");
                                 },
                                 [&] { ui::end_dialog(box.hwnd(), ui::IDCANCEL); }},
                                20);
  box.DoModal();
  EXPECT_EQ(box.title, u"自动关机");
  EXPECT_EQ(window_title, u"自动关机");
  EXPECT_EQ(ok_caption, u"立即关机");
  // Checks the string resource with 7 put in for its placeholder.
  EXPECT_EQ(ui::replace_placeholders(ui::load_string(IDS_AUTO_SHUTDOWN_TEXT), {u"7"}), u"已完成传输，7秒钟后为您自动关机");
}

// The file cache mirrors the cloud's folders: cleaning goes through them,
// but leaves the copies not uploaded yet and files a program holds open.
TEST_F(LimitPopups, CleaningEmptiesTheCacheTreeButSparesKeptAndOpenCopies) {
  // outside.txt and away lie beside the cache and are reachable from it through links alone, so
  // damage to them would show that cleaning followed a link.
  const fs::path cache = dir.path() / "cache", outside = dir.path() / "outside.txt", away = dir.path() / "away";
  fs::create_directories(cache / "docs" / "deep");
  fs::create_directories(away);
  for (const char* name : {"a.txt", "held.bin", "docs/report.doc", "docs/edited.doc", "docs/deep/copy.doc"})
    nimbo_test::write_file(cache / name, "x");
  nimbo_test::write_file(outside, "keep");
  nimbo_test::write_file(away / "inside.txt", "keep");
  fs::create_symlink(outside, cache / "link.txt");
  fs::create_directory_symlink(away, cache / "docs" / "dirlink");
  // An open descriptor is enough to mark the file as in use. It is kept until both rows have run.
  const int held = ::open((cache / "held.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  struct row {
    const char* name;
    fs::path folder;
  };
  // The second row runs after the cache is already cleaned. A folder that cannot be read must
  // still let the box finish with OK instead of leaving it open.
  const row rows[] = {{"a cache folder", cache}, {"a folder that cannot be read", dir.path() / "missing"}};
  widget_test::logging_window parent(ui::make_rect(0, 0, 800, 600));
  for (const row& r : rows) {
    CCacheLimitMsgDlg box(ui::load_string(IDS_CACHE_FULL), parent.hwnd());
    box.cache_folder = u(r.folder) + u"/";
    // Spared copies are given as full UTF-8 paths, while the cache folder is UTF-16 with a closing
    // slash.
    box.spared = {(cache / "docs" / "edited.doc").string()};
    std::u16string ok_caption, cancel_caption;
    ui_test::run_steps_from_timer({[&] {
                                     // The captions are copied out during the modal loop, while
                                     // the box's buttons are there to be read.
                                     ok_caption = box.buttons.FindButton(ui::IDOK)->text;
                                     cancel_caption = box.buttons.FindButton(ui::IDCANCEL)->text;
                                     click_ok(open_box());
                                   }},
                                  20);
    EXPECT_EQ(box.DoModal(), ui::IDOK) << r.name;
    EXPECT_EQ(ok_caption, u"立即清理");
    EXPECT_EQ(cancel_caption, u"知道了");
  }
  ::close(held);
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(cache)) left.push_back(e.path().lexically_relative(cache).string());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"docs", "docs/deep", "docs/edited.doc", "held.bin"}))
      << "files and links go at every depth; folders, the spared copy and the open file stay";
  EXPECT_EQ(nimbo_test::read_file(outside), "keep");
  EXPECT_EQ(nimbo_test::read_file(away / "inside.txt"), "keep") << "a folder link is not followed";
  EXPECT_EQ(ui::load_string(IDS_CACHE_FULL), u"当前缓存空间不足，立即清理释放可用空间~~");
}

// The OK click starts the worker and leaves the box open, so the close click that follows ends it
// with IDCANCEL. The inner scope then destroys the box object while the worker may still be
// deleting.
TEST_F(LimitPopups, BoxEndingBeforeItsWorkerLeavesTheWorkerSafe) {
  const fs::path cache = dir.path() / "cache";
  fs::create_directories(cache);
  // Enough files to keep the worker busy while the close click is handled.
  for (int i = 0; i < 3000; ++i) nimbo_test::write_file(cache / ("f" + std::to_string(i)), "x");
  widget_test::logging_window parent(ui::make_rect(0, 0, 800, 600));
  ui::HWND box_hwnd = nullptr;
  {
    CCacheLimitMsgDlg box(ui::load_string(IDS_CACHE_FULL), parent.hwnd());
    box.cache_folder = u(cache) + u"/";
    ui_test::run_steps_from_timer({[&] {
                                     box_hwnd = open_box();
                                     click_ok(box_hwnd);
                                     // The close button while the worker runs.
                                     click_at(box_hwnd, {520 - 45 + 12, 25});
                                   }},
                                  20);
    EXPECT_EQ(box.DoModal(), ui::IDCANCEL);
  }
  EXPECT_FALSE(ui::is_window(box_hwnd));
  // Its post to the gone box is refused; the exit's wait sees it end.
  WaitCacheCleaners(30000);
  ui_test::pump_pending();
  // A later box cleans as before.
  CCacheLimitMsgDlg again(u"", parent.hwnd());
  // Uses the same folder, so whatever the interrupted round left must be gone after this one.
  again.cache_folder = u(cache) + u"/";
  ui_test::run_steps_from_timer({[&] { click_ok(open_box()); }}, 20);
  EXPECT_EQ(again.DoModal(), ui::IDOK);
  EXPECT_TRUE(fs::is_empty(cache));
}

TEST_F(LimitPopups, CapacityDialogButtonsAndHandCursor) {
  widget_test::logging_window parent(ui::make_rect(0, 0, 800, 600));
  std::vector<std::u16string> opened;
  // Records what would be opened and reports success, so no browser starts during the test.
  ui::set_headless_shell([&](ui::shell_action, const std::u16string& target) {
    opened.push_back(target);
    return true;
  });
  CCapactiyLimitDlg dlg;
  dlg.task_page = u"https://task.nimbo.test/task/novice?log_target=nimbo_my_task";
  ui::RECT ok_rect{}, expand_rect{};
  std::u16string ok_caption;
  // -1 is neither of the expected answers, so a step that did not run shows up as a failure.
  ui::LRESULT over_expand = -1, over_ok = -1;
  auto centre = [](const ui::RECT& r) { return ui::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
  auto move_to = [&](ui::POINT p) { ui::headless::mouse_move(screen_point(dlg.hwnd(), p)); };
  // Asks the dialog directly for its cursor at the current pointer position. The pointer is moved
  // in the step before, so the dialog has handled the move by the time it is asked.
  auto set_cursor = [&] {
    return ui::send_message(dlg.hwnd(), ui::WM_SETCURSOR, reinterpret_cast<ui::WPARAM>(dlg.hwnd()), 0);
  };
  // One action a step: the modal loop handles each before the next.
  ui_test::run_steps_from_timer(
      {[&] {
         ok_rect = dlg.buttons.FindButton(ui::IDOK)->rect;
         ok_caption = dlg.buttons.FindButton(ui::IDOK)->text;
         expand_rect = dlg.buttons.FindButton(ID_EXPAND_SPACE)->rect;
         ui::redraw_window(dlg.hwnd());
         ui::window_content(dlg.hwnd())->write_png(::testing::TempDir() + "capacity_limit.png");
         move_to(centre(expand_rect));
       },
       [&] {
         over_expand = set_cursor();
         move_to(centre(ok_rect));
       },
       [&] {
         over_ok = set_cursor();
         click_at(dlg.hwnd(), centre(expand_rect));
       },
       [&] { click_at(dlg.hwnd(), centre(ok_rect)); },
       [&] {
         // By now the OK click should have closed the dialog. If it is still open, ending it with
         // -7 makes the DoModal check fail instead of hanging the test.
         if (open_box()) ui::end_dialog(open_box(), -7);
       }},
      20);
  EXPECT_EQ(dlg.DoModal(parent.hwnd()), ui::IDOK);
  // The handler refers to the local list opened, so it is removed before that list goes out of
  // scope.
  ui::set_headless_shell({});
  EXPECT_EQ(ok_caption, u"知道了");
  EXPECT_EQ(over_expand, 1) << "the hand over 去扩容";
  EXPECT_EQ(over_ok, 0) << "the default cursor over 知道了";
  EXPECT_EQ(opened, (std::vector<std::u16string>{dlg.task_page})) << "the page opens and the dialog stays";
  EXPECT_EQ(ui::intersect_rect(ok_rect, expand_rect), ui::RECT{}) << "the buttons do not overlap";
}

// One file of the pruning test: its age when the pruning starts and whether it must still exist
// afterwards.
struct aged_file {
  const char* name;
  int64_t seconds_ago;
  bool kept;
};

TEST_F(LimitPopups, PruningDeletesRegularFilesOlderThanSixtyDaysOnly) {
  constexpr int64_t hour = 3600;
  const fs::path cache = dir.path() / "cache", thumbs = cache / "ThumnCacho";
  fs::create_directories(thumbs / "old_folder");
  const fs::path outside = dir.path() / "outside.m";
  nimbo_test::write_file(outside, "keep");
  // Old enough to be pruned itself, so if the link to it were followed it would be lost.
  set_age(outside, 2000 * hour);
  const aged_file files[] = {
      {"fresh.m", 0, true},
      {"exactly.m", 1440 * hour + hour / 2, true},  // 1440 hours, truncated
      {"older.m", 1441 * hour, false},
      {"ancient.xl", 5000 * hour, false},
  };
  // Writing a file sets its modification time, so the age is put on afterwards. Sixty days are
  // 1440 hours: 1440.5 hours truncates to 1440 and stays, while 1441 goes.
  for (const aged_file& f : files) {
    nimbo_test::write_file(thumbs / f.name, "t");
    set_age(thumbs / f.name, f.seconds_ago);
  }
  fs::create_symlink(outside, thumbs / "link.m");
  set_age(thumbs / "link.m", 2000 * hour);
  set_age(thumbs / "old_folder", 2000 * hour);
  nimbo_test::write_file(cache / "beside.m", "t");
  set_age(cache / "beside.m", 2000 * hour);

  // The pruning stops when this flag is clear, so it is set before the worker starts.
  g_cachePruneRun = 1;
  StartCachePrune(u(cache) + u"/");
  ASSERT_TRUE(ui_test::pump_until([&] { return !fs::exists(thumbs / "older.m") && !fs::exists(thumbs / "ancient.xl"); },
                                  10000));
  // The worker is stopped before the remaining checks, so the folder no longer changes under them.
  // The flag is then set again for later tests.
  EXPECT_TRUE(StopCachePrune(1000));
  g_cachePruneRun = 1;
  for (const aged_file& f : files) EXPECT_EQ(fs::exists(thumbs / f.name), f.kept) << f.name;
  EXPECT_TRUE(fs::is_symlink(thumbs / "link.m")) << "a link is not taken";
  EXPECT_EQ(nimbo_test::read_file(outside), "keep") << "nor followed";
  EXPECT_TRUE(fs::is_directory(thumbs / "old_folder"));
  EXPECT_TRUE(fs::exists(cache / "beside.m")) << "only the thumbnail folder is pruned";
}

TEST_F(LimitPopups, PruningStopsBetweenFilesOnceItsFlagClears) {
  const fs::path cache = dir.path() / "cache", thumbs = cache / "ThumnCacho";
  fs::create_directories(thumbs);
  // Makes four files, 2000 hours old and so all past the limit; whatever stays was spared by the
  // flag and not by its age.
  auto fill = [&] {
    for (int i = 0; i < 4; ++i) {
      nimbo_test::write_file(thumbs / ("old" + std::to_string(i)), "t");
      set_age(thumbs / ("old" + std::to_string(i)), 2000 * 3600);
    }
  };
  auto count = [&] { return std::distance(fs::directory_iterator(thumbs), fs::directory_iterator()); };
  fill();
  g_cachePruneRun = 0;
  PruneThumbnailCache(u(cache) + u"/");
  EXPECT_EQ(count(), 4) << "a cleared flag: nothing is touched";

  g_cachePruneRun = 1;
  // Called directly on this thread, so the count can be taken at once. The callback clears the
  // flag during the run: one file of four is deleted and three stay.
  PruneThumbnailCache(u(cache) + u"/", [] { g_cachePruneRun = 0; });
  EXPECT_EQ(count(), 3) << "cleared during the deletions: the next file stays";
  g_cachePruneRun = 1;
}

}  // namespace
