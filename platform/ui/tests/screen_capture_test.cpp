// The screen copy of the headless back end: its visible windows over black.
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/backend.h"
#include "platform/ui/dc.h"
#include "platform/ui/screen_capture.h"
#include "platform/ui/window.h"

namespace {

// Captures a fixed area with one painted window, then again with a hidden second window, and reads
// single pixels to tell window from background.
TEST(ScreenCapture, TheHeadlessScreenIsItsWindowsOverBlack) {
  ui::init_headless(ui::SIZE{640, 480});
  ui::window_class cls;
  cls.name = u"CaptureTestWindow";
  cls.background = ui::RGB(200, 30, 30);
  ASSERT_TRUE(ui::register_class(cls));
  ui::HWND a = ui::create_window_ex(0, cls.name, u"", ui::WS_POPUP | ui::WS_VISIBLE, 10, 10, 100, 50, nullptr);
  ASSERT_TRUE(a);
  ui::redraw_window(a);
  std::unique_ptr<ui::bitmap> shot = ui::capture_screen(ui::RECT{0, 0, 200, 100});
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), 200);
  // Red 200 is C8 and 30 is 1E, with full alpha in front.
  EXPECT_EQ(shot->pixel(20, 20), 0xFFC81E1Eu);
  EXPECT_EQ(shot->pixel(150, 80), 0xFF000000u);
  ui::HWND b = ui::create_window_ex(0, cls.name, u"", ui::WS_POPUP, 50, 50, 100, 50, nullptr);
  ASSERT_TRUE(b);  // hidden: not on the screen
  shot = ui::capture_screen(ui::RECT{0, 0, 200, 100});
  // The point (120, 80) lies inside b, which spans x 50 to 149, but right of a, which ends at x
  // 109.
  EXPECT_EQ(shot->pixel(120, 80), 0xFF000000u);
  EXPECT_FALSE(ui::capture_screen(ui::RECT{}));
  ui::destroy_window(b);
  ui::destroy_window(a);
}

}  // namespace
