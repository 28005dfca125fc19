// The client's tray icon on Xvfb, docked into the tests' own XEmbed tray:
// the caption's close button hides the window and a left click on the icon
// brings it back; the icon's menu shows the version and its exit ends the
// client cleanly; its log-out starts the client again at the sign-in page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/text.h"
#include "tests/e2e/gui_harness.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr char TITLE[] = "云帆Oru";
constexpr int MAIN_WIDTH = 870;
constexpr int DIALOG_WIDTH = 788;
// The tray menu's rows: the version line, 打开云帆, a separator, 反馈, 注销, a
// separator, 开机自动启动, a separator, 退出 (24 px a row, 9 a separator,
// 2 px above the first).
constexpr int kRowHeights[] = {24, 24, 9, 24, 24, 9, 24, 9, 24};
constexpr int kLogoutRow = 4;
constexpr int kExitRow = 8;

using gui_e2e::wait_for;

int row_centre(int row) {
  int y = 2;
  for (int i = 0; i < row; ++i) y += kRowHeights[i];
  return y + kRowHeights[row] / 2;
}

std::optional<ui_test::x_window> viewable_sized(int width, int height = -1) {
  for (const auto& w : ui_test::x_top_level_windows())
    if (w.viewable && w.rect.width() == width && (height < 0 || w.rect.height() == height)) return w;
  return std::nullopt;
}

std::optional<ui_test::x_window> wait_for_main(uint32_t timeout_ms = 60000) {
  return gui_e2e::wait_for_window_sized(TITLE, MAIN_WIDTH, timeout_ms);
}

// Coloured pixels of a screen rectangle: not white, grey or black.
long ink(const ui::RECT& r) { return gui_e2e::colourful_pixels(r); }


// The tray host docked an icon: its slot on the screen.
std::optional<ui::RECT> docked_slot(const gui_e2e::child& tray) {
  std::istringstream lines(tray.stderr_text());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("dock ", 0) != 0) continue;
    std::istringstream in(line.substr(5));
    unsigned long window = 0;
    int x = 0, y = 0, w = 0, h = 0;
    if (in >> window >> x >> y >> w >> h) return ui::make_rect(x, y, w, h);
  }
  return std::nullopt;
}

class GuiTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.seed_stored_account());
    tray = h.start({XEMBED_TRAY_HOST, "24"}, "tray");
    ASSERT_TRUE(tray);
    ASSERT_TRUE(wait_for([&] { return tray->stderr_text().find("ready") != std::string::npos; }, 10000));
    client = h.start_client();
    main = wait_for_main();
    ASSERT_TRUE(main) << client->stderr_text();
    ASSERT_TRUE(wait_for([&] { return docked_slot(*tray).has_value(); }, 20000)) << tray->stderr_text();
    slot = *docked_slot(*tray);
    centre = ui::POINT{slot.left + slot.width() / 2, slot.top + slot.height() / 2};
  }

  // Right-clicks the icon and answers the menu window that opened.
  std::optional<ui_test::x_window> open_tray_menu() {
    // Taller than the icon's tip.
    return gui_e2e::open_context_menu(centre.x, centre.y, 151);
  }

  gui_e2e::harness h;
  std::unique_ptr<gui_e2e::child> tray;
  std::unique_ptr<gui_e2e::child> client;
  std::optional<ui_test::x_window> main;
  ui::RECT slot{};
  ui::POINT centre{};
};

TEST_F(GuiTray, TheIconBringsTheWindowBackAndItsMenuExits) {
  // The online face is drawn in the tray's slot.
  EXPECT_TRUE(wait_for([&] { return ink(slot) > 20; }, 10000));
  h.screenshot(ui_test::x_window{0, "tray", ui::make_rect(0, 0, 24 * 8, 24), true}, "tray_icon");

  // The caption's close button hides the window; the client keeps running.
  ui_test::x_click(main->rect.right - 15, main->rect.top + 13);
  ASSERT_TRUE(wait_for([&] { return !wait_for_main(0); }, 10000)) << client->stderr_text();
  EXPECT_FALSE(client->wait(0));

  // A left click on the icon asks for the window (command 32814).
  ui_test::x_click(centre.x, centre.y);
  ASSERT_TRUE(wait_for([&] { return wait_for_main(0).has_value(); }, 20000)) << client->stderr_text();

  // The menu: the version line above the tray popup.
  const auto menu = open_tray_menu();
  ASSERT_TRUE(menu) << client->stderr_text();
  const auto shot = h.screenshot(*menu, "tray_menu");
  std::printf("screenshot: %s\n", shot.c_str());
  ui_test::x_click(menu->rect.left + 40, menu->rect.top + row_centre(kExitRow));
  ASSERT_TRUE(client->wait(30000)) << client->stderr_text();
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
  EXPECT_TRUE(wait_for([&] { return tray->stderr_text().find("undock") != std::string::npos; }, 10000));
}

TEST_F(GuiTray, LogOutStartsTheClientAgainAtTheSignInPage) {
  const auto menu = open_tray_menu();
  ASSERT_TRUE(menu) << client->stderr_text();
  ui_test::x_click(menu->rect.left + 40, menu->rect.top + row_centre(kLogoutRow));
  // The question; its OK button.
  std::optional<ui_test::x_window> box;
  ASSERT_TRUE(wait_for([&] { return (box = viewable_sized(520, 210)).has_value(); }, 20000)) << client->stderr_text();
  h.screenshot(*box, "logout_question");
  ui_test::x_click(box->rect.left + 295, box->rect.top + 180);
  ASSERT_TRUE(client->wait(30000)) << client->stderr_text();
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();

  // The new instance signs in from the page: the account was forgotten.
  std::optional<ui_test::x_window> dialog;
  EXPECT_TRUE(wait_for([&] { return (dialog = viewable_sized(DIALOG_WIDTH)).has_value(); }, 60000))
      << client->stderr_text();
  // It asks the service for the sign-in page.
  EXPECT_TRUE(wait_for(
      [&] {
        for (const auto& r : h.cloud().requests())
          if (r.path == "/oauth2/authorize") return true;
        return false;
      },
      60000));
  // The page's first field has the keyboard once the page is shown.
  EXPECT_TRUE(wait_for([] { return ui_test::x_focus_window() != 0; }, 30000));
  const std::string program = (h.install() / "Nimbo_Oru").string();
  pid_t again = 0;
  for (const auto& p : platform::list_processes())
    if (p.exe == program) again = p.pid;
  EXPECT_NE(again, 0);
  if (dialog) {
    h.screenshot(*dialog, "sign_in_after_logout");
    ui_test::x_close_window(dialog->id);
  }
  if (again) {
    EXPECT_TRUE(wait_for([&] { return !platform::process_running(again); }, 30000));
    if (platform::process_running(again)) platform::terminate_process(again);
  }
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
}

}  // namespace
