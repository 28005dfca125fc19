// The shutdown after the transfers on Xvfb: switched on from the more
// menu, a download's end brings up the countdown box; its Cancel closes it
// and no power-off reaches the login manager (one of the test's own on a
// private bus, which the client finds as its system bus); the client goes on
// and quits cleanly.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ui/tests/support/fake_logind.h"
#include "tests/e2e/gui_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr char MAIN_TITLE[] = "云帆Oru";
constexpr char COUNTDOWN_TITLE[] = "自动关机";
// The caption's more button, from the window's top right corner.
constexpr int kMoreFromRight = 109;
constexpr int kMoreTop = 12;

using gui_e2e::bytes_of;
using gui_e2e::some_bytes;
using gui_e2e::tap_key;
using gui_e2e::wait_for;

using gui_e2e::colourful_pixels;

// The system bus of the client for the test's time.
class system_bus_env {
 public:
  explicit system_bus_env(const std::string& address) {
    if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~system_bus_env() {
    if (old_.empty()) unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else setenv("DBUS_SYSTEM_BUS_ADDRESS", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

TEST(GuiLimits, CountdownAfterTheLastTransferCancelledPowersNothingOff) {
  ui_test::fake_logind logind;
  ASSERT_TRUE(logind.running()) << "dbus-daemon is required (scripts/deps.sh installs it)";
  system_bus_env bus(logind.address());
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  const std::string bytes = some_bytes(200000);
  // A folder first (its picture shows the listing is there), then the file.
  h.cloud().put_file("/box/a.txt", "a\n");
  h.cloud().put_file("/data.bin", bytes);
  const fs::path chosen = h.use_download_folder();
  ASSERT_FALSE(chosen.empty());
  ASSERT_TRUE(h.seed_stored_account());
  auto client = h.start_client();
  const auto window = h.wait_for_window(MAIN_TITLE);
  ASSERT_TRUE(window) << client->stderr_text();
  ASSERT_TRUE(wait_for([&] { return colourful_pixels(*window, 10, 80, 140, 200) > 500; }, 30000))
      << client->stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const int left = window->rect.left, top = window->rect.top, right = window->rect.right;

  // The more menu (the caption's fourth button from the right): its third
  // entry switches the shutdown after the transfers on.
  ui_test::x_click(right - kMoreFromRight, top + kMoreTop);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  h.screenshot(*window, "limits_more_menu");
  tap_key("Down");
  tap_key("Down");
  tap_key("Down");
  tap_key("Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The item menu's "下载" on the file, the second cell.
  const int item_x = left + 89 + 162, item_y = top + 140;
  ui_test::x_click(item_x, item_y);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(gui_e2e::open_context_menu(item_x, item_y)) << client->stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tap_key("Down");
  tap_key("Down");
  tap_key("Return");
  EXPECT_TRUE(wait_for([&] { return bytes_of(chosen / "data.bin") == bytes; }, 30000)) << client->stderr_text();

  const auto box = h.wait_for_window(COUNTDOWN_TITLE, 30000);
  ASSERT_TRUE(box) << client->stderr_text();
  h.screenshot(*box, "limits_countdown");
  // Cancel: right of the OK button, 45 px above the bottom.
  ui_test::x_click(box->rect.left + 265 + 80 + 12 + 40, box->rect.bottom - 45 + 15);
  EXPECT_TRUE(h.wait_for_no_window(COUNTDOWN_TITLE, 10000));
  // The answer is acted on as the box ends: by now a power-off would have
  // been asked for.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(logind.power_offs().empty());
  EXPECT_FALSE(client->ended()) << "the client goes on";
  ASSERT_TRUE(h.wait_for_window(MAIN_TITLE, 1000));

  ui_test::x_close_window(window->id);
  ASSERT_TRUE(client->wait(20000));
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
}

}  // namespace
