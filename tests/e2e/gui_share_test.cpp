// The share dialog and the avatar on Xvfb: signed in by itself, the
// account's avatar is fetched from the address the service names and shown;
// a file's context menu opens the share dialog, whose create button makes a
// link the service then holds and the dialog shows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "tests/e2e/gui_harness.h"
#include "tests/support/wait.h"

namespace {

constexpr char MAIN_TITLE[] = "云帆Oru";
constexpr char SHARE_TITLE[] = "链接分享";

using gui_e2e::wait_for;

// Pixels of the rectangle (window coordinates) in the colours of the
// service's avatar (a gradient from blue to yellow), not the skin's head.
long avatar_pixels(const ui::bitmap& shot, const ui::RECT& box) {
  long n = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) {
      const uint32_t p = shot.pixel(x, y);
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      n += (b > r + 60) || (r > b + 80 && g > b + 60);
    }
  return n;
}

TEST(GuiShare, TheAvatarShowsAndAShareShowsItsLinkHeldByTheService) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  h.cloud().put_file("/welcome.txt", "hello\n");
  ASSERT_TRUE(h.seed_stored_account());
  auto client = h.start_client();
  const auto window = h.wait_for_window(MAIN_TITLE);
  ASSERT_TRUE(window) << client->stderr_text();
  auto requested = [&](const std::string& path) {
    for (const auto& r : h.cloud().requests())
      if (r.path.rfind(path, 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(wait_for([&] { return requested("/2/metadata/basic"); }, 30000)) << client->stderr_text();

  // The avatar: asked for on the storage listener, then drawn in its box.
  EXPECT_TRUE(wait_for([&] { return requested("/avatar.png"); }, 30000)) << client->stderr_text();
  EXPECT_TRUE(wait_for(
      [&] {
        auto shot = ui_test::x_screenshot(window->rect);
        return shot && avatar_pixels(*shot, ui::RECT{14, 15, 60, 61}) > 200;
      },
      20000));
  h.screenshot(*window, "share_avatar");

  // The file's context menu (the item's first cell), its fourth row "分享":
  // 打开, a separator, 下载, 分享.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int cx = window->rect.left + 70, cy = window->rect.top + 130;
  ui_test::x_click(cx, cy);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::optional<ui_test::x_window> menu = gui_e2e::open_context_menu(cx, cy);
  ASSERT_TRUE(menu) << client->stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ui_test::x_click(menu->rect.left + 40, menu->rect.top + 71);

  const auto dialog = h.wait_for_window(SHARE_TITLE, 20000);
  ASSERT_TRUE(dialog) << client->stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  h.screenshot(*dialog, "share_dialog_private");
  // The create button, centred at (259, 156) of the 518 x 257 dialog.
  ui_test::x_click(dialog->rect.left + 259, dialog->rect.top + 156);
  EXPECT_TRUE(wait_for([&] { return !h.cloud().shared_ref("/welcome.txt").empty(); }, 20000))
      << client->stderr_text();
  // The link page: the link's text in its box.
  EXPECT_TRUE(wait_for(
      [&] {
        auto shot = ui_test::x_screenshot(dialog->rect);
        if (!shot) return false;
        long dark = 0;
        for (int y = 72; y < 92; ++y)
          for (int x = 40; x < 400; ++x) {
            const uint32_t p = shot->pixel(x, y);
            dark += ((p >> 16) & 0xFF) < 110 && ((p >> 8) & 0xFF) < 110 && (p & 0xFF) < 110;
          }
        return dark > 30;
      },
      20000))
      << client->stderr_text();
  h.screenshot(*dialog, "share_dialog_link");
  // OK closes it.
  ui_test::x_click(dialog->rect.left + 518 - 60, dialog->rect.top + 257 - 30);
  EXPECT_TRUE(h.wait_for_no_window(SHARE_TITLE, 10000));

  ui_test::x_close_window(window->id);
  ASSERT_TRUE(client->wait(20000));
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
}

}  // namespace
