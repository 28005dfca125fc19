// The window routines of the client: the rounded border's pixels, the
// folder chooser's remembered folder, the window class and the Ctrl test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/kit/window_support.h"
#include "platform/ui/backend.h"
#include "platform/ui/controls.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

using namespace client;

namespace {

// Puts each test on a headless 1024x768 screen. TearDown clears the chooser because the one a test
// installs captures that test's locals by reference and must not outlive them.
class kit_window_support : public ::testing::Test {
 protected:
  void SetUp() override { ui::init_headless(ui::SIZE{1024, 768}); }
  void TearDown() override { ui::set_headless_chooser(nullptr); }
};

// '#' outline, 'o' fill, '.' untouched.
std::vector<std::string> picture(const ui::bitmap& b) {
  std::vector<std::string> rows;
  for (int y = 0; y < b.height(); ++y) {
    std::string row;
    for (int x = 0; x < b.width(); ++x) {
      uint32_t v = b.pixel(x, y);
      // Whole 32-bit values are compared, alpha included, so a blended or half-transparent pixel
      // shows as '?' and fails the comparison.
      row += v == 0 ? '.' : v == 0xFFFF0000u ? '#' : v == 0xFF0000FFu ? 'o' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST_F(kit_window_support, RoundedBorderBevelsEachCorner) {
  ui::memory_dc d(10, 8);
  // Right and bottom are exclusive: {1, 1, 9, 8} covers columns 1 to 8 and rows 1 to 7. Row 0 and
  // columns 0 and 9 stay '.', which proves that nothing is drawn outside the rectangle.
  draw_rounded_border(&d, ui::RGB(255, 0, 0), ui::RECT{1, 1, 9, 8}, ui::RGB(0, 0, 255), true);
  EXPECT_EQ(picture(d.bitmap()), (std::vector<std::string>{
                                     "..........",
                                     "...####...",
                                     "..##oo##..",
                                     ".##oooo##.",
                                     ".#oooooo#.",
                                     ".##oooo##.",
                                     "..##oo##..",
                                     "...####...",
                                 }));
  ui::memory_dc outline_only(6, 6);
  // With the last argument false the inside must keep its untouched pixels, even though a fill
  // colour is passed.
  draw_rounded_border(&outline_only, ui::RGB(255, 0, 0), ui::RECT{0, 0, 6, 6}, ui::RGB(0, 0, 255), false);
  EXPECT_EQ(picture(outline_only.bitmap()), (std::vector<std::string>{
                                                "..##..",
                                                ".####.",
                                                "##..##",
                                                "##..##",
                                                ".####.",
                                                "..##..",
                                            }));
}

TEST_F(kit_window_support, FolderChooserRemembersTheLastFolder) {
  std::vector<ui::chooser_options> asked;
  std::vector<std::vector<std::u16string>> answers = {{u"/data/a"}, {}, {u"/data/c"}};
  ui::set_headless_chooser([&](const ui::chooser_options& o) {
    asked.push_back(o);
    // The call count picks the answer: the first call has pushed one entry and reads index 0. An
    // empty list stands for a cancelled dialog, and a fourth call would read past the end.
    auto a = answers[asked.size() - 1];
    return a;
  });
  EXPECT_EQ(browse_for_folder(u"", u"/start", nullptr, u"Pick"), u"/data/a");
  EXPECT_EQ(browse_for_folder(u"", u"", nullptr, u"Pick"), u"");  // cancelled
  EXPECT_EQ(browse_for_folder(u"", u"", nullptr, u"Again"), u"/data/c");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].initial_folder, u"/start");
  EXPECT_EQ(asked[0].mode, ui::chooser_mode::select_folder);
  EXPECT_EQ(asked[0].title, u"Pick");
  EXPECT_EQ(asked[1].initial_folder, u"/data/a");
  // The cancelled second call must not replace the remembered folder, so the third one still
  // starts in /data/a.
  EXPECT_EQ(asked[2].initial_folder, u"/data/a");
}

TEST_F(kit_window_support, WindowClassAndCtrlState) {
  register_window_class(u"KitSupportClass");
  register_window_class(u"KitSupportClass");  // accepted again
  EXPECT_TRUE(ui::is_class_registered(u"KitSupportClass"));
  EXPECT_THROW(register_window_class(u""), resource_exception);

  struct keys : ui::window_base {
    std::vector<bool> ctrl_at_key;
    ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
      // The Ctrl key's own key-down is left out, so the three presses of 'A' give exactly three
      // entries.
      if (msg == ui::WM_KEYDOWN && wp != ui::VK_CONTROL) ctrl_at_key.push_back(is_ctrl_down());
      return window_base::on_message(msg, wp, lp);
    }
  } w;
  ASSERT_TRUE(w.create(u"KitSupportClass", 0, ui::WS_POPUP | ui::WS_VISIBLE, ui::make_rect(0, 0, 50, 50), nullptr));
  ui::set_active_window(w.hwnd());
  ui::set_focus(w.hwnd());
  ui::headless::press_key('A');
  // Ctrl is down only around the second press. All the input is given before the pump below, so a
  // state read after the last call would be up and the expected `true` would be lost.
  ui::headless::key(ui::VK_CONTROL, true);
  ui::headless::press_key('A');
  ui::headless::key(ui::VK_CONTROL, false);
  ui::headless::press_key('A');
  ASSERT_TRUE(ui_test::pump_until([&] { return w.ctrl_at_key.size() == 3; }));
  EXPECT_EQ(w.ctrl_at_key, (std::vector<bool>{false, true, false}));
  w.destroy();
}
