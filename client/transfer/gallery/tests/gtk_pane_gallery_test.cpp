// The pane gallery on the GTK back end under an Xvfb server of the test's
// own, driven with the X server's pointer (XTest) as a user would: a row's
// buttons pause and cancel its transfer, the second tab shows the finished
// rows. What the screen shows must be what the window drew; both tabs are
// written to the temp folder for a look.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "client/kit/gdi_obj.h"
#include "client/transfer/gallery/pane_gallery.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"

using namespace pane_gallery;
using namespace client;

namespace {

std::unique_ptr<ui_test::xvfb> g_server;

class gtk_pane_gallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = std::make_unique<ui_test::xvfb>(1280, 1024);
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(ui::init_gtk());
    // The skin staged beside the programs.
    InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  }
  static void TearDownTestSuite() { g_server.reset(); }

  void SetUp() override {
    ASSERT_STREQ(ui::backend_name(), "gtk");
    right_part_parts parts;
    parts.frame = &owner;
    parts.speeds = &owner.speeds();
    const auto& l = kLayout;
    window = std::make_unique<pane_window>(ui::make_rect(l.origin.x, l.origin.y, l.window.cx, l.window.cy), parts,
                                           false);
    owner.Fill(window->pane());
    settle(500);
  }
  void TearDown() override { window.reset(); }

  static void settle(uint32_t ms = 300) { ui_test::pump_until([] { return false; }, ms); }
  ui::POINT screen(ui::POINT client) {
    ui::client_to_screen(window->hwnd(), &client);
    return client;
  }
  // The centre of running row `index`'s button (0 state, 1 cancel).
  ui::POINT row_button(int index, int button) {
    ui::RECT row, view;
    window->pane().running().GetCurrentMode()->GetItemWindowRect(&row, index);
    window->pane().running().GetViewRect(&view);
    return screen(ui::POINT{row.left + view.width() - (button == 0 ? 55 : 27) + 13, row.top + 21});
  }
  void hover_and_click(int index, int button) {
    ui::RECT row;
    window->pane().running().GetCurrentMode()->GetItemWindowRect(&row, index);
    const ui::POINT inside = screen(ui::POINT{row.left + 80, row.top + 20});
    ui_test::x_move(inside.x, inside.y);
    settle(100);
    const ui::POINT at = row_button(index, button);
    ui_test::x_move(at.x, at.y);
    settle(100);
    ui_test::x_click(at.x, at.y);
    settle(200);
  }

  // The screen agrees with what the window drew; written for a look.
  void shoot(const std::string& name) {
    std::unique_ptr<ui::bitmap> shot;
    const long different = ui_test::wait_screen_shows_window(window->hwnd(), &shot);
    ASSERT_TRUE(shot);
    EXPECT_EQ(different, 0) << name;
    const auto path = std::filesystem::temp_directory_path() / (name + ".png");
    ASSERT_TRUE(shot->write_png(path.string()));
    std::cout << "pane gallery screenshot: " << path.string() << std::endl;
  }

  sample_owner owner;
  std::unique_ptr<pane_window> window;
};

TEST_F(gtk_pane_gallery, ARowsButtonsPauseAndCancelItsTransfer) {
  CRightPartWnd& pane = window->pane();
  const int rows = pane.running().GetItemCount();
  ASSERT_EQ(pane.RecordAt(1)->status(), TASK_RUNNING);
  hover_and_click(1, 0);
  EXPECT_EQ(pane.RecordAt(1)->status(), TASK_PAUSED);
  shoot("pane_gallery_running");

  const std::u16string first = pane.running().GetItemText(0);
  hover_and_click(0, 1);
  EXPECT_EQ(pane.running().GetItemCount(), rows - 1);
  EXPECT_NE(pane.running().GetItemText(0), first);
}

TEST_F(gtk_pane_gallery, TheSecondTabShowsTheFinishedRows) {
  const ui::RECT tab = window->pane().buttons.GetAt(1)->rect;
  const ui::POINT at = screen(ui::POINT{(tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2});
  ui_test::x_move(at.x, at.y);
  settle(100);
  ui_test::x_click(at.x, at.y);
  ASSERT_TRUE(ui_test::pump_until([&] { return !window->pane().running_tab(); }));
  EXPECT_GT(window->pane().finished().GetItemCount(), 0);
  shoot("pane_gallery_finished");
}

}  // namespace
