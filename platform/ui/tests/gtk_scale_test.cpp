// The GTK back end on a scaled screen (GDK_SCALE=2) under an Xvfb server of
// its own: a window keeps its logical size and covers twice as many screen
// pixels each way, shows its surface one to one, a skin picture of the 2x set
// reaches the screen with its own pixels and one of the 1x set doubled, and a
// 2x cursor shows at full size. GTK starts once per process, so the scaled
// case runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/dc.h"
#include "platform/ui/image.h"
#include "platform/ui/resources.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"
#include "tests/support/temp_dir.h"

using namespace ui;

namespace {

struct picture_window : window_base {
  image_ptr crisp, doubled;
  explicit picture_window(const RECT& r, cursor c) {
    register_class(window_class{u"ui_gtk_scaled", nullptr, 0, std::move(c), 0xFFFFFFFF});
    create(u"ui_gtk_scaled", 0, WS_POPUP, r, nullptr, u"scaled");
  }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_PAINT) {
      paint_dc d(hwnd());
      RECT c;
      get_client_rect(hwnd(), &c);
      d.fill_rect(c, RGB(250, 250, 240));
      d.fill_rect(RECT{0, 0, c.right, 1}, RGB(36, 102, 169));
      crisp->draw_at(d, 10, 10);
      doubled->draw_at(d, 60, 10);
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

// Opaque pixels that all differ from their neighbours, so smoothing shows.
std::unique_ptr<bitmap> pattern(int w, int h, uint32_t seed) {
  auto b = std::make_unique<bitmap>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t r = (static_cast<uint32_t>(x) * 37 + seed) & 0xFF, g = (static_cast<uint32_t>(y) * 53 + seed * 3) & 0xFF;
      b->set_pixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | ((x + y) % 2 ? 0xFFu : 0x00u));
    }
  return b;
}

// The device pixels of `shot` from `at` against `picture` with `per` device
// pixels a picture pixel each way; answers how many differ.
long differing(const bitmap& shot, POINT at, const bitmap& picture, int per) {
  long bad = 0;
  for (int y = 0; y < picture.height() * per; ++y)
    for (int x = 0; x < picture.width() * per; ++x) {
      uint32_t p = shot.pixel(at.x + x, at.y + y), q = picture.pixel(x / per, y / per);
      for (int s = 0; s < 24; s += 8)
        if (std::abs(static_cast<int>((p >> s) & 0xFF) - static_cast<int>((q >> s) & 0xFF)) > 2) {
          ++bad;
          break;
        }
    }
  return bad;
}

}  // namespace

// Run as a child by the test below, with GDK_SCALE=2.
TEST(ui_gtk_scaled_child, AWindowAndItsPicturesOnAScaledScreen) {
  if (!std::getenv("NIMBO_UI_SCALED_CHILD")) GTEST_SKIP() << "only run as the scaled test's child";
  ui_test::xvfb server(1024, 768);
  ASSERT_TRUE(server.running()) << "Xvfb is required (scripts/deps.sh installs it)";
  ASSERT_TRUE(init_gtk());
  ASSERT_EQ(ui_scale(), 2);
  EXPECT_EQ(get_system_metrics(SM_CXSCREEN), 512) << "screen metrics are logical";

  nimbo_test::temp_dir dir;
  auto one = pattern(20, 14, 1), two = pattern(40, 28, 2);
  for (const char* set : {"default/Btn", "default@2x/Btn", "plain/Btn"})
    std::filesystem::create_directories(dir.path() / set);
  one->write_png((dir.path() / "default/Btn/ok.png").string());
  two->write_png((dir.path() / "default@2x/Btn/ok.png").string());
  one->write_png((dir.path() / "plain/Btn/ok.png").string());

  // The resource cursor (32 x 32, hot spot (15, 7)) as the 2x one.
  auto cur = find_resource("CURSOR", "col_resize");
  ASSERT_FALSE(cur.empty());
  static const resource_entry entries[] = {{"CURSOR", "col_resize@2x", cur.data(), cur.size()}};
  register_resources(entries);

  picture_window w(make_rect(40, 30, 200, 100), load_cursor_resource("col_resize"));
  w.crisp = load_skin_image(dir.path() / "default", u"Btn/ok.png");
  w.doubled = load_skin_image(dir.path() / "plain", u"Btn/ok.png");
  ASSERT_EQ(w.crisp->scale(), 2);
  ASSERT_EQ(w.doubled->scale(), 1);
  show_window(w.hwnd(), SW_SHOWNA);
  RECT r;
  get_window_rect(w.hwnd(), &r);
  EXPECT_EQ(r, make_rect(40, 30, 200, 100));

  // The window on screen: 400 x 200 device pixels at (80, 60), its surface one to one.
  std::unique_ptr<bitmap> shot, content;
  ui_test::pump_until(
      [&] {
        content = window_content(w.hwnd());
        shot = ui_test::screenshot(make_rect(40, 30, 200, 100));
        return shot && ui_test::count_different(*shot, *content, 2) == 0;
      },
      20000);
  ASSERT_TRUE(shot && content);
  ASSERT_EQ(content->width(), 400);
  ASSERT_EQ(content->height(), 200);
  ASSERT_EQ(shot->width(), 400);
  EXPECT_TRUE(ui_test::matches_reference(*shot, *content, 2, 0, "gtk_scaled_surface"));
  // Just outside on the right and below: no longer the window.
  auto around = ui_test::screenshot(make_rect(38, 28, 204, 104));
  ASSERT_TRUE(around);
  EXPECT_EQ(around->pixel(4, 4), 0xFF2466A9u) << "the window's first device row";
  EXPECT_EQ(around->pixel(403, 203), 0xFFFAFAF0u) << "its last device pixel";
  EXPECT_NE(around->pixel(404, 203) & 0xFFFFFF, 0xFAFAF0u);
  EXPECT_NE(around->pixel(403, 204) & 0xFFFFFF, 0xFAFAF0u);

  // The 2x picture with its own pixels; the 1x one doubled.
  EXPECT_EQ(differing(*shot, POINT{20, 20}, *two, 1), 0) << "the 2x picture is crisp";
  EXPECT_EQ(differing(*shot, POINT{120, 20}, *one, 2), 0) << "the 1x picture is doubled";
  EXPECT_GT(differing(*shot, POINT{20, 20}, *one, 2), 0) << "and the two differ";

  // The 2x cursor at its full 32 pixels, the hot spot where its picture has it.
  ui_test::x_move(200, 150);
  std::optional<ui_test::x_cursor_shape> shown;
  EXPECT_TRUE(ui_test::pump_until([&] {
    shown = ui_test::x_cursor();
    return shown && shown->width == 32;
  }, 20000));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->hot_spot.x, 14);
  EXPECT_EQ(shown->hot_spot.y, 6);
  EXPECT_EQ(shown->pixel(2, 2), 0xFFFF0000u);
  EXPECT_EQ(shown->pixel(20, 2) >> 24, 0u);
}

TEST(ui_gtk_scaled, AScaledScreenShowsWindowsAndPicturesAtTwiceTheirSize) {
  EXPECT_TRUE(ui_test::run_test_child("ui_gtk_scaled_child.*",
                                      {"NIMBO_UI_SCALED_CHILD=1", "GDK_SCALE=2", "GSETTINGS_BACKEND=memory"}))
      << "the scaled child failed; its output is above";
}
