// The floating drop window on Xvfb: it appears at the top right of the
// screen; while a download runs slowly it shows the progress and the speed,
// and resting the pointer on it opens the task tip with the running
// transfer, which goes when the pointer leaves; two files dragged onto it
// from another program land in the service's root; closing quits cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/gui_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr char MAIN_TITLE[] = "云帆Oru";

using gui_e2e::bytes_of;
using gui_e2e::changed_pixels;
using gui_e2e::some_bytes;
using gui_e2e::tap_key;
using gui_e2e::wait_for;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The viewable top-level window exactly over `rect` (the floating window
// and its tip have no title).
std::optional<ui_test::x_window> window_at(const ui::RECT& rect) {
  for (const ui_test::x_window& w : ui_test::x_top_level_windows())
    if (w.viewable && w.rect == rect) return w;
  return std::nullopt;
}

TEST(GuiFloat, ShowsARunningDownloadWithItsTipAndTakesDroppedFiles) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  const std::string big = some_bytes(1500000);
  h.cloud().put_file("/big.bin", big);
  const fs::path chosen = h.use_download_folder();
  ASSERT_FALSE(chosen.empty());
  ASSERT_TRUE(h.seed_stored_account());
  auto client = h.start_client();
  const auto window = h.wait_for_window(MAIN_TITLE);
  ASSERT_TRUE(window) << client->stderr_text();
  auto diagnose = [&] {
    std::string text;
    for (const auto& r : h.cloud().requests()) text += r.method + " " + r.path + " " + r.param("path") + "\n";
    return text + client->stderr_text();
  };

  // At the top right: 72 x 72, 150 px from the right edge, 60 from the top.
  const int width = 1280;  // the harness's screen
  const ui::RECT float_rect{width - 222, 60, width - 150, 132};
  std::optional<ui_test::x_window> floating;
  ASSERT_TRUE(wait_for([&] { return (floating = window_at(float_rect)).has_value(); }, 30000)) << diagnose();
  h.screenshot(*floating, "float_idle");
  const auto idle = ui_test::x_screenshot(float_rect);
  ASSERT_NE(idle, nullptr);
  const int cx = (float_rect.left + float_rect.right) / 2, cy = (float_rect.top + float_rect.bottom) / 2;

  // A slow download of the only item with the item menu's "下载", once
  // the root is listed.
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& r : h.cloud().requests())
          if (r.path.rfind("/2/metadata/basic", 0) == 0) return true;
        return false;
      },
      30000));
  h.cloud().set_throttle(60000);
  pause(800);
  const int item_x = window->rect.left + 89, item_y = window->rect.top + 140;
  ui_test::x_click(item_x, item_y);
  pause(300);
  ASSERT_TRUE(gui_e2e::open_context_menu(item_x, item_y)) << diagnose();
  pause(300);
  tap_key("Down");
  tap_key("Down");
  tap_key("Return");

  // The fill and the speed text replace the logo.
  ASSERT_TRUE(wait_for(
      [&] {
        auto now = ui_test::x_screenshot(float_rect);
        return now && changed_pixels(*idle, *now, 0, 0, now->width(), now->height()) > 500;
      },
      20000))
      << diagnose();
  pause(1500);
  h.screenshot(*floating, "float_busy");

  // Resting on it opens the tip below it with the running row.
  ui_test::x_move(cx, cy);
  pause(100);
  ui_test::x_move(cx + 1, cy);
  const ui::RECT tip_rect{cx - 109, float_rect.bottom - 12, cx + 111, float_rect.bottom + 200};
  std::optional<ui_test::x_window> tip;
  ASSERT_TRUE(wait_for([&] { return (tip = window_at(tip_rect)).has_value(); }, 10000)) << diagnose();
  h.screenshot(*tip, "task_tip");
  // Leaving both closes it.
  ui_test::x_move(window->rect.left + 300, window->rect.top + 400);
  EXPECT_TRUE(wait_for([&] { return !window_at(tip_rect).has_value(); }, 10000));

  h.cloud().set_throttle(0);
  EXPECT_TRUE(wait_for([&] { return bytes_of(chosen / "big.bin") == big; }, 60000)) << diagnose();
  // Idle again once the transfer ended.
  EXPECT_TRUE(wait_for(
      [&] {
        auto now = ui_test::x_screenshot(float_rect);
        return now && changed_pixels(*idle, *now, 0, 0, now->width(), now->height()) == 0;
      },
      10000));

  // Two files dragged from another program onto it.
  const fs::path local = h.folder() / "local";
  fs::create_directories(local);
  std::ofstream(local / "one.txt", std::ios::binary) << "first dropped\n";
  std::ofstream(local / "two.txt", std::ios::binary) << "second dropped\n";
  {
    auto source = h.start_dnd_peer({"drag-source", "1100", "400", (local / "one.txt").string(),
                                    (local / "two.txt").string()});
    ASSERT_TRUE(source->wait_line("ready"));
    pause(500);
    gui_e2e::drag_with_pointer(1150, 450, cx, cy);
    EXPECT_TRUE(wait_for(
        [&] {
          return h.cloud().read_file("/one.txt") == "first dropped\n" &&
                 h.cloud().read_file("/two.txt") == "second dropped\n";
        },
        30000))
        << diagnose() << source->text();
  }

  ui_test::x_close_window(window->id);
  ASSERT_TRUE(client->wait(20000));
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
}

}  // namespace
