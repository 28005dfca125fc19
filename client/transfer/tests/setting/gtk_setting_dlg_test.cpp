// The settings dialog on the GTK back end under an Xvfb server of the
// test's own, its tabs chosen with the X server's pointer as a user would;
// the screen must show what the dialog drew. The four tabs are written to
// the temp folder for a look.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/transfer/setting_dlg.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

using namespace client;
namespace fs = std::filesystem;

namespace {

// Shared by both tests of the suite: made in SetUpTestSuite and dropped in TearDownTestSuite.
std::unique_ptr<ui_test::xvfb> g_server;

std::u16string u(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }

class gtk_setting_dlg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = std::make_unique<ui_test::xvfb>(1280, 1024);
    // GTK needs a display to open, so the server is checked before ui::init_gtk() is called.
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(ui::init_gtk());
    InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  }
  static void TearDownTestSuite() { g_server.reset(); }

  // The condition is never true, so the messages are pumped for the whole of `ms` and the result
  // is dropped; this gives the dialog a fixed time to draw.
  static void settle(uint32_t ms = 300) { ui_test::pump_until([] { return false; }, ms); }

  // The ASSERTs here leave only this helper, so the calling test goes on to its next tab. A
  // picture that differs from the screen is reported but still written, to be looked at.
  void shoot(ui::HWND hwnd, const std::string& name) {
    std::unique_ptr<ui::bitmap> shot;
    const long different = ui_test::wait_screen_shows_window(hwnd, &shot);
    ASSERT_TRUE(shot);
    EXPECT_EQ(different, 0) << name;
    const auto path = fs::temp_directory_path() / (name + ".png");
    ASSERT_TRUE(shot->write_png(path.string()));
    std::cout << "settings dialog screenshot: " << path.string() << std::endl;
  }
};

TEST_F(gtk_setting_dlg, TheFourTabsChosenWithThePointer) {
  nimbo_test::temp_dir dir;
  nimbo_test::use_private_user_folders(dir.path() / "user");
  fs::create_directories(dir / "下载");
  fs::create_directories(dir / "cache/FileCacho");
  for (const char* name : {"a.jpg", "b.doc", "c.zip"}) {
    const int fd = ::open((dir / "cache/FileCacho" / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Sparse files of 3 MiB each (3 << 20 = 3145728 bytes), so the cache tab has something to
    // count.
    ASSERT_EQ(::ftruncate(fd, 3 << 20), 0);
    ::close(fd);
  }
  SettingValues values{u(dir / "cache"), u(dir / "下载"), u"1048", u""};
  CSettingDlg dlg(values);
  ASSERT_TRUE(dlg.Create(nullptr));
  ui::show_window(dlg.hwnd(), ui::SW_SHOW);
  ASSERT_TRUE(ui_test::pump_until([&] { return !dlg.counting() && !dlg.status_text().empty(); }));
  settle(500);

  const char* names[] = {"setting_dlg_general", "setting_dlg_network", "setting_dlg_download", "setting_dlg_cache"};
  // Tab 0 comes last: tab 3 is current by then, so the wait for current_tab() == 0 can be met only
  // by the click. `names` is indexed by tab, not by the order of the loop.
  for (int tab : {1, 2, 3, 0}) {
    const ui::RECT r = dlg.tabs().GetAt(tab)->rect;
    ui::POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // The tab's rectangle is in client coordinates, while the X pointer is moved in screen
    // coordinates.
    ui::client_to_screen(dlg.hwnd(), &at);
    ui_test::x_move(at.x, at.y);
    settle(100);
    ui_test::x_click(at.x, at.y);
    ASSERT_TRUE(ui_test::pump_until([&] { return dlg.current_tab() == tab; })) << tab;
    // The pointer off the dialog, so no item shows its hover state.
    ui_test::x_move(5, 5);
    settle(300);
    shoot(dlg.hwnd(), names[tab]);
  }
}

TEST_F(gtk_setting_dlg, ASliderDraggedAndOkGiveTheNewLimits) {
  nimbo_test::temp_dir dir;
  nimbo_test::use_private_user_folders(dir.path() / "user");
  fs::create_directories(dir / "down");
  fs::create_directories(dir / "cache");
  CSettingDlg dlg(SettingValues{u(dir / "cache"), u(dir / "down"), u"", u""});
  auto screen = [&](ui::POINT p) {
    ui::client_to_screen(dlg.hwnd(), &p);
    return p;
  };
  auto centre = [](const ui::RECT& r) { return ui::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
  // Set by one step and read by later ones, so it lives outside the lambdas, which capture it by
  // reference.
  ui::POINT thumb;
  // DoModal() does not return until the dialog closes, so the steps are handed to a timer
  // beforehand and run inside the modal loop. The last one presses OK and so ends it.
  ui_test::run_steps_from_timer(
      {[] {},
       [&] {
         const ui::POINT tab = screen(centre(dlg.tabs().GetAt(1)->rect));
         ui_test::x_click(tab.x, tab.y);
       },
       [&] {
         // The download slider's thumb, from "no limit" to the far left.
         thumb = screen(centre(dlg.slider(1)->thumb));
         // Both later moves are measured from this first centre, not from where the thumb has got
         // to. The second, 400 pixels to the left, ends the drag at the lowest position.
         ui_test::x_move(thumb.x, thumb.y);
         ui_test::x_button(1, true);
       },
       [&] { ui_test::x_move(thumb.x - 120, thumb.y); },
       [&] { ui_test::x_move(thumb.x - 400, thumb.y); },
       [&] { ui_test::x_button(1, false); },
       [&] {
         const ui::POINT ok = screen(centre(dlg.buttons().FindButton(ui::IDOK)->rect));
         ui_test::x_click(ok.x, ok.y);
       }},
      300);
  EXPECT_EQ(dlg.DoModal(nullptr), ui::IDOK);
  // Slider position 1 gives "69". The upload slider was not touched, so its limit stays empty,
  // which means no limit.
  EXPECT_EQ(dlg.values().download_limit, u"69");
  EXPECT_EQ(dlg.values().upload_limit, u"");
}

}  // namespace
