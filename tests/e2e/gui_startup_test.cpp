// The client program on Xvfb: a start with a stored account shows the main
// window; closing it ends the program cleanly; a second start is refused and
// brings the first one's window to the front.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/gui_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr char MAIN_TITLE[] = "云帆Oru";

std::vector<std::string> log_lines(const fs::path& file) {
  const std::string bytes = nimbo_test::read_file(file);
  std::string line;
  std::vector<std::string> lines;
  // The start-up's lines are ASCII: every other byte of the UTF-16 text.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] == '\r') continue;
    if (bytes[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(bytes[i]);
    }
  }
  return lines;
}

TEST(GuiStartup, AStoredAccountOpensTheMainWindowAndClosingItQuits) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.seed_stored_account());
  auto client = h.start_client();
  ASSERT_TRUE(client);
  const auto window = h.wait_for_window(MAIN_TITLE);
  ASSERT_TRUE(window) << client->stderr_text();
  EXPECT_EQ(window->rect.width(), 870);
  EXPECT_EQ(window->rect.height(), 620);
  // Centred on the 1280 x 1024 screen of the harness's server.
  EXPECT_EQ(window->rect.left, (1280 - 870) / 2);
  EXPECT_EQ(window->rect.top, (1024 - 620) / 2);
  const std::vector<std::string> lines = log_lines(h.install() / "Log" / "Log.txt");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "InitVersion Begin");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "LoginInLogicProc End"), lines.end());

  // The main window is painted: its caption band's blue.
  bool painted = false;
  for (int i = 0; i < 250 && !painted; ++i) {
    auto pixels = ui_test::x_screenshot(window->rect);
    painted = pixels && (pixels->pixel(300, 20) & 0xFFFFFF) == 0x3CA6EEu;
    if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const fs::path shot = h.screenshot(*window, "main_window");
  EXPECT_TRUE(painted) << shot;

  ui_test::x_close_window(window->id);
  ASSERT_TRUE(client->wait(10000));
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
}

TEST(GuiStartup, ASecondStartIsRefusedAndRestoresTheFirst) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.seed_stored_account());
  auto first = h.start_client();
  const auto window = h.wait_for_window(MAIN_TITLE);
  ASSERT_TRUE(window) << first->stderr_text();

  ui_test::x_unfocus();
  ASSERT_NE(ui_test::x_focus_window(), window->id);
  auto second = h.start_client({"--whatever"});
  ASSERT_TRUE(second->wait(20000));
  EXPECT_EQ(second->exit_code(), 0) << second->stderr_text();
  EXPECT_FALSE(second->sanitizer_report()) << second->stderr_text();
  // The first instance brings its window to the front and takes the focus.
  bool focused = false;
  for (int i = 0; i < 500 && !focused; ++i) {
    focused = ui_test::x_focus_window() == window->id;
    if (!focused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(focused);
  // Only one main window.
  int mains = 0;
  for (const auto& w : ui_test::x_top_level_windows()) mains += w.viewable && w.title == MAIN_TITLE;
  EXPECT_EQ(mains, 1);

  ui_test::x_close_window(window->id);
  ASSERT_TRUE(first->wait(10000));
  EXPECT_EQ(first->exit_code(), 0) << first->stderr_text();
  EXPECT_FALSE(first->sanitizer_report()) << first->stderr_text();
}

TEST(GuiStartup, StopsWithExitCode1WithoutItsHostOrADisplay) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  fs::remove(h.install() / "kdm.so");
  auto client = h.start_client();
  // The message names what did not load.
  const auto box = h.wait_for_window("Nimbo");
  ASSERT_TRUE(box) << client->stderr_text();
  h.screenshot(*box, "no_host_message");
  ui_test::x_close_window(box->id);
  ASSERT_TRUE(client->wait(10000));
  EXPECT_EQ(client->exit_code(), 1);
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
  const std::vector<std::string> lines = log_lines(h.install() / "Log" / "Log.txt");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "InitProc Failed");
  EXPECT_NE(lines[lines.size() - 2].find("kdm.so"), std::string::npos) << lines[lines.size() - 2];

  const std::string display = getenv("DISPLAY");
  unsetenv("DISPLAY");
  auto headless = h.start_client();
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(headless->wait(20000));
  EXPECT_EQ(headless->exit_code(), 1);
  EXPECT_NE(headless->stderr_text().find("Nimbo_Oru: no display"), std::string::npos) << headless->stderr_text();
}

}  // namespace
