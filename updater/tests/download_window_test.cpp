// The download dialog's window on the headless back end, on its own thread
// as in the program, over the real controller with scripted workers: the
// bar's segments, the close confirmation and back, the tray, moving the
// window, a cancel while the window keeps answering, and a window that could
// not be made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "client/kit/tests/skin_table_check.h"
#include "platform/process.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/dc.h"
#include "platform/ui/tray.h"
#include "platform/ui/window.h"
#include "tests/support/temp_dir.h"
#include "updater/download_dialog.h"
#include "updater/helpers.h"
#include "updater/tests/scripted_workers.h"
#include "updater/window/download_window.h"

namespace {

using namespace updater;
using updater_test::scripted_workers;

// The test's thread has no windows: this only waits, with a deadline.
bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms = 10000) {
  return ui_test::pump_until(done, timeout_ms);
}

// A channel of a window pixel (window coordinates); -1 where nothing is
// painted yet.
int channel_at(ui::HWND hwnd, int x, int y, int shift) {
  auto content = ui::window_content(hwnd);
  if (!content) return -1;
  const int s = content->scale();
  const uint32_t argb = content->pixel(x * s, y * s);
  if ((argb >> 24) == 0) return -1;
  return static_cast<int>((argb >> shift) & 0xFF);
}
int red_at(ui::HWND hwnd, int x, int y) { return channel_at(hwnd, x, y, 16); }
int green_at(ui::HWND hwnd, int x, int y) { return channel_at(hwnd, x, y, 8); }
int blue_at(ui::HWND hwnd, int x, int y) { return channel_at(hwnd, x, y, 0); }
// The confirmation's picture is an orange disc (little blue).
bool confirmation_shown(ui::HWND h) { const int b = blue_at(h, 77, 111); return b >= 0 && b < 0x60; }

// The fill is blue (little red), the track and the page pale (much red).
bool filled(ui::HWND h, int x) { const int r = red_at(h, x, FILL_START.y + 4); return r >= 0 && r < 0x90; }
bool pale(ui::HWND h, int x) { return red_at(h, x, FILL_START.y + 4) > 0xC0; }

class DownloadWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1280, 1024});
    window_ = download_window::start({});
    ASSERT_TRUE(window_);
    ASSERT_TRUE(window_->hwnd());
  }

  ui::RECT rect() const {
    ui::RECT r;
    ui::get_window_rect(window_->hwnd(), &r);
    return r;
  }
  ui::POINT at(int x, int y) const { return ui::POINT{rect().left + x, rect().top + y}; }
  bool visible() const { return window_->hwnd() && ui::is_window_visible(window_->hwnd()); }
  std::vector<ui::headless::tray_icon_state> icons() const { return ui::headless::tray_icons(); }

  std::unique_ptr<download_window> window_;
};

TEST_F(DownloadWindow, TheBarGrowsBySegmentsFromTheFraction) {
  // Ends of 4 pixels and segments of 2 on the 390-pixel fill line.
  struct row {
    float fraction;
    int segments;
  };
  const ui::HWND h = window_->hwnd();
  window_->show();
  for (row r : {row{0.4f, 76}, row{0.7f, 133}, row{1.0f, 191}}) {
    SCOPED_TRACE(r.fraction);
    dialog_picture p;
    p.fraction = r.fraction;
    window_->paint(p);
    // The right end follows the last segment; the track shows beyond it.
    const int right_end = FILL_START.x + 4 + 2 * r.segments;
    EXPECT_TRUE(wait_until([&] { return filled(h, right_end + 1) && filled(h, right_end - 1); }));
    if (r.fraction < 1) {
      EXPECT_TRUE(pale(h, right_end + 6));
    }
    EXPECT_TRUE(filled(h, FILL_START.x + 2));
  }
  // Nothing of the bar when the fraction is 0 but the left end.
  window_->paint(dialog_picture{});
  EXPECT_TRUE(wait_until([&] { return pale(h, FILL_START.x + 8); }));
}

TEST_F(DownloadWindow, AWindowBackFromTheTrayShowsNoButtonHovered) {
  // "后台升级" hovered, then hidden while the pointer goes to the tray.
  const ui::HWND h = window_->hwnd();
  window_->show();
  ASSERT_TRUE(wait_until([&] { return visible() && red_at(h, 420, 186) >= 0; }));
  const int normal = red_at(h, 420, 186);
  ui::headless::mouse_move(at(420, 186));
  ASSERT_TRUE(wait_until([&] { return red_at(h, 420, 186) != normal; }));
  window_->hide_to_tray();
  ASSERT_TRUE(wait_until([&] { return !visible() && icons().size() == 1; }));
  ui::headless::mouse_move(ui::POINT{5, 5});
  window_->show_from_tray();
  ASSERT_TRUE(wait_until([&] { return visible(); }));
  EXPECT_TRUE(wait_until([&] { return red_at(h, 420, 186) == normal; }, 2000));
}

TEST_F(DownloadWindow, ConfirmationTrayAndMovingOverTheController) {
  nimbo_test::temp_dir dir;
  scripted_workers workers;
  std::atomic<bool> let_stop{false}, stopping{false};
  workers.on_download = [&](const ProgressCallback& report, const std::atomic<bool>& stop) {
    report(DOWNLOAD_PROGRESS, 100);
    wait_until([&] { return stop.load(); }, 60000);
    stopping = true;
    // Stopping takes until the test lets it: the window answers meanwhile.
    wait_until([&] { return let_stop.load(); }, 60000);
  };
  UpdateJob job;
  job.mode = UPDATE_BEFORE_RUN;
  job.package_url = "https://u/p.zip";
  CDownloadDialog dialog(job, dir.str() + "/package.zip", workers, window_.get(), dir.str() + "/");
  std::atomic<int> result{-1};
  std::thread controller([&] { result = dialog.run(true); });
  // However the test ends, the run ends before the dialog goes.
  struct ending {
    std::function<void()> run;
    ~ending() { run(); }
  } end_run{[&] {
    let_stop = true;
    dialog.post(updater::WM_COMMAND, IDCANCEL);
    if (controller.joinable()) controller.join();
  }};
  const ui::HWND h = window_->hwnd();

  // Shown centred on the work area and topmost, the bar at 40 %.
  ASSERT_TRUE(wait_until([&] { return visible() && filled(h, FILL_START.x + 4 + 2 * 76 - 1); }));
  const ui::RECT area = ui::get_work_area();
  EXPECT_EQ(rect().left, area.left + (area.width() - DIALOG_WIDTH) / 2);
  EXPECT_EQ(rect().top, area.top + (area.height() - DIALOG_HEIGHT) / 2);
  EXPECT_EQ(rect().width(), DIALOG_WIDTH);
  EXPECT_TRUE(ui::get_window_ex_style(h) & ui::WS_EX_TOPMOST);
  EXPECT_EQ(ui::get_window_text(h), DIALOG_TITLE);

  // "关闭": the confirmation replaces the bar; "取消" goes back.
  ui::headless::click(at(518, 51));
  ASSERT_TRUE(wait_until([&] { return dialog.picture().confirming && confirmation_shown(h) && pale(h, 120); }));
  ui::headless::click(at(470, 200));
  ASSERT_TRUE(wait_until([&] { return !dialog.picture().confirming && !confirmation_shown(h) && filled(h, 120); }));

  // "后台升级": hidden, with the icon in the tray; a click on it shows the
  // window again, and the icon stays.
  ui::headless::click(at(430, 190));
  ASSERT_TRUE(wait_until([&] { return !visible() && icons().size() == 1; }));
  EXPECT_EQ(icons()[0].tip, u"云帆Oru升级");
  EXPECT_TRUE(icons()[0].icon && !icons()[0].icon->empty());
  EXPECT_EQ(icons()[0].window, h);
  EXPECT_TRUE(ui::headless::tray_click(h, icons()[0].id, 0, ui::POINT{5, 5}));
  ASSERT_TRUE(wait_until([&] { return visible(); }));
  EXPECT_EQ(icons().size(), 1u);

  // A press on the page moves the window; one on the bar does not.
  const ui::RECT before = rect();
  ui::headless::mouse_move(at(300, 70));
  ui::headless::mouse_button(at(300, 70), 0, true);
  // The move starts from where the pointer is when the window takes the press.
  ASSERT_TRUE(wait_until([&] { return ui::get_capture() == h; }));
  ui::headless::mouse_move(ui::POINT{before.left + 330, before.top + 90});
  ui::headless::mouse_button(ui::POINT{before.left + 330, before.top + 90}, 0, false);
  ASSERT_TRUE(wait_until([&] { return rect().left == before.left + 30 && rect().top == before.top + 20; }));
  const ui::RECT moved = rect();
  ui::headless::mouse_move(at(200, 130));
  ui::headless::mouse_button(at(200, 130), 0, true);
  ui::headless::mouse_move(ui::POINT{moved.left + 260, moved.top + 170});
  ui::headless::mouse_button(ui::POINT{moved.left + 260, moved.top + 170}, 0, false);
  // The window has handled that input once it shows the close button hovered.
  ui::headless::mouse_move(at(518, 51));
  ASSERT_TRUE(wait_until([&] { const int g = green_at(h, 518, 44); return g >= 0 && g < 0x80; }));
  EXPECT_EQ(rect(), moved);

  // "关闭" then "确定": the controller stops the download and waits for it;
  // the window still answers hover in the meantime.
  ui::headless::click(at(510, 45));
  ASSERT_TRUE(wait_until([&] { return confirmation_shown(h); }));
  ui::headless::click(at(300, 195));
  ASSERT_TRUE(wait_until([&] { return stopping.load(); }));
  const int before_hover = red_at(h, 420, 186);
  ui::headless::mouse_move(at(420, 186));
  EXPECT_TRUE(wait_until([&] { return red_at(h, 420, 186) != before_hover; }));
  EXPECT_EQ(result, -1);
  let_stop = true;
  controller.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dialog.state(), STATE_FAILED);
  // The window and its icon are gone.
  EXPECT_TRUE(wait_until([&] { return !window_->hwnd() && icons().empty(); }));
  // Calls after the window went are dropped.
  window_->paint(dialog_picture{});
  window_->show_from_tray();
}

TEST(DownloadWindowStart, AWindowThatCannotBeMadeEndsTheDialogWithFailure) {
  ui::init_headless(ui::SIZE{1280, 1024});
  auto view = download_window::start({.init_backend = nullptr, .create_window = false});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->hwnd(), nullptr);
  nimbo_test::temp_dir dir;
  scripted_workers workers;
  workers.on_download = [](const ProgressCallback&, const std::atomic<bool>& stop) {
    wait_until([&] { return stop.load(); }, 60000);
  };
  UpdateJob job;
  job.mode = UPDATE_BEFORE_RUN;
  job.package_url = "https://u/p.zip";
  bool installed = true;
  EXPECT_EQ(RunDownloadDialog(job, dir.str() + "/package.zip", true, workers, view.get(), dir.str() + "/", &installed),
            0);
  EXPECT_FALSE(installed);
  EXPECT_TRUE(ui::headless::tray_icons().empty());
  // A back end that cannot start gives no view at all: the run stays hidden.
  EXPECT_EQ(download_window::start({.init_backend = [] { return false; }}), nullptr);
}

// The window layer starts only when a dialog attaches or shows; a back end
// that cannot start drops every call, once tried never tried again.
TEST(DownloadWindowStart, TheWindowStartsOnlyWhenADialogShows) {
  ui::init_headless(ui::SIZE{1280, 1024});
  int starts = 0;
  {
    lazy_download_window view({.init_backend = [&] { return ++starts > 0; }});
    view.paint(dialog_picture{});
    view.hide_to_tray();
    view.close();
    view.attach(nullptr);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(view.started(), nullptr);
    view.show();
    view.show();
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(view.started());
    EXPECT_TRUE(view.started()->hwnd());
  }
  lazy_download_window failing({.init_backend = [&] { return ++starts < 0; }});
  failing.show();
  failing.attach(nullptr);
  failing.show();
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(failing.started(), nullptr);
}

// The window's 21 pictures and 2 icons are embedded at the table's sizes,
// each with its 2x twin.
TEST(DownloadWindowStart, ThePicturesAreEmbeddedAtTheirSizes) {
  ui::init_headless(ui::SIZE{1280, 1024});
  EXPECT_EQ(skin_check::expect_manifest_embedded(skin_check::read_table(NIMBO_SKIN_TABLE), NIMBO_UPDATER_MANIFEST), 23);
}

// "后台升级" on a display without a notification area (GTK on an Xvfb of
// its own, in a child of this test program): the icon does not show, so the
// window is minimised rather than hidden, and the icon brings it back. Once
// a notification area takes the icon, the window hides.
TEST(DownloadWindowGtk, HiddenOnlyWhileANotificationAreaShowsTheIcon) {
  if (!getenv("NIMBO_UPDATER_GTK_CHILD")) {
    ui_test::xvfb server;
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(ui_test::run_test_child("DownloadWindowGtk.*", {"NIMBO_UPDATER_GTK_CHILD=1"}))
        << "the child failed; its output is above";
    return;
  }
  auto window = download_window::start({.init_backend = [] { return ui::init_gtk(); }});
  ASSERT_TRUE(window);
  const ui::HWND h = window->hwnd();
  ASSERT_TRUE(h);
  window->show();
  ASSERT_TRUE(wait_until([&] { return ui::is_window_visible(h); }));
  window->hide_to_tray();
  ASSERT_TRUE(wait_until([&] { return ui::headless::tray_icons().size() == 1 && ui::is_iconic(h); }));
  EXPECT_FALSE(ui::tray_icon_shown(h, ui::headless::tray_icons()[0].id));
  // Past the wait for the icon to show, the window is still there to restore.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_TRUE(ui::is_window_visible(h));
  EXPECT_TRUE(ui::is_iconic(h));
  window->show_from_tray();
  EXPECT_TRUE(wait_until([&] { return ui::is_window_visible(h) && !ui::is_iconic(h); }));

  // A notification area comes up as the run goes to the background again:
  // whether it takes the icon before or after, the window ends up hidden.
  auto tray = platform::child_process::spawn({XEMBED_TRAY_HOST, "24"});
  ASSERT_TRUE(tray);
  window->hide_to_tray();
  EXPECT_TRUE(wait_until([&] { return !ui::is_window_visible(h); }, 10000));
  EXPECT_TRUE(ui::tray_icon_shown(h, ui::headless::tray_icons()[0].id));
  platform::terminate_process(tray->pid());
  tray->wait(5000);
  window->close();
  EXPECT_TRUE(wait_until([&] { return !window->hwnd(); }));
}

}  // namespace
