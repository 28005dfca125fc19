// The help balloon on the headless back end with the staged skin: its size
// and anchoring, one balloon at a time, presses that close it (consumed on
// the balloon, passed on elsewhere), its picture, and the nine-part frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/kit/fonts.h"
#include "client/views/tests/widget_test_env.h"
#include "client/views/tool_tip.h"
#include "platform/ui/dc.h"
#include "platform/ui/message_queue.h"
#include "tests/support/temp_dir.h"

using namespace client;

namespace {

// Opens help balloons with CNToolTipWnd::Show and judges them by their window rectangle, their
// pixels and two globals: g_currentToolTip for the open balloon and g_toolTipHook for its press
// filter. Both are set while a balloon is open, replaced by the next Show and cleared by WM_CLOSE.
// As this state outlives a test, TearDown closes a balloon left open and pumps messages before
// taking the UI down. The last test needs no balloon and checks the nine-part frame drawing by
// itself.
class tool_tip : public ::testing::Test {
 protected:
  void SetUp() override { widget_test::set_up_ui(); }
  void TearDown() override {
    if (g_currentToolTip) ui::send_message(g_currentToolTip->hwnd(), ui::WM_CLOSE, 0, 0);
    ui_test::pump_pending();
    widget_test::tear_down_ui();
  }

  static ui::RECT rect_of(ui::HWND h) {
    ui::RECT r;
    ui::get_window_rect(h, &r);
    return r;
  }
};

TEST_F(tool_tip, SizeComesFromTheWrappedTextAndTheBottomRightCornerSitsAtThePoint) {
  // The arguments around the text are the right edge and the bottom edge, so the balloon extends
  // up and to the left from that point.
  CNToolTipWnd::Show(500, u"", 400);
  ASSERT_NE(g_currentToolTip, nullptr);
  EXPECT_EQ(rect_of(g_currentToolTip->hwnd()), (ui::RECT{500 - 208, 400 - 300, 500, 400})) << "empty text: 208 x 300";
  EXPECT_TRUE(ui::is_window_visible(g_currentToolTip->hwnd()));
  EXPECT_NE(ui::get_window_ex_style(g_currentToolTip->hwnd()) & ui::WS_EX_TOOLWINDOW, 0u);

  // One line, then a text that wraps in the 200-px text width.
  ui::memory_dc probe(1, 1);
  probe.select_font(EnsureUiFont());
  const int line = probe.line_height();
  struct row {
    std::u16string text;
    int lines;
  };
  const row rows[] = {
      {u"Public", 1},
      {u"此类文件夹内的内容均为公开，移出文件夹后可取消分享", 2},
      {u"此类文件夹内的内容均为公开，移出文件夹后可取消分享 and then a few more words that need a third line", 3},
  };
  // Nothing is closed between rows: each Show replaces the balloon of the row before.
  for (const row& r : rows) {
    CNToolTipWnd::Show(300, r.text, 250);
    ASSERT_NE(g_currentToolTip, nullptr);
    const ui::RECT at = rect_of(g_currentToolTip->hwnd());
    EXPECT_EQ(at.right, 300);
    EXPECT_EQ(at.bottom, 250);
    EXPECT_EQ(at.width(), 208);
    // The two bounds pin the number of lines without fixing the exact height; 8 is the 4-px inset
    // above and below. With a line height of 15, say, two lines must give 38 to 52.
    EXPECT_GE(at.height(), r.lines * line + 8) << platform::utf16_to_utf8(r.text);
    EXPECT_LT(at.height(), (r.lines + 1) * line + 8) << platform::utf16_to_utf8(r.text);
  }
}

TEST_F(tool_tip, ASecondTipClosesTheFirst) {
  CNToolTipWnd::Show(400, u"first", 300);
  CNToolTipWnd* first = g_currentToolTip;
  ASSERT_NE(first, nullptr);
  // Handle and hook id are copied now because the next Show closes this balloon, after which first
  // must not be used.
  const ui::HWND first_window = first->hwnd();
  const int first_hook = g_toolTipHook;
  EXPECT_NE(first_hook, 0);

  CNToolTipWnd::Show(600, u"second", 500);
  ASSERT_NE(g_currentToolTip, nullptr);
  EXPECT_FALSE(ui::is_window(first_window));
  EXPECT_EQ(rect_of(g_currentToolTip->hwnd()).right, 600);
  EXPECT_NE(g_toolTipHook, 0);
  EXPECT_NE(g_toolTipHook, first_hook);

  // send_message returns only after the window has handled the close, so both globals can be
  // checked without pumping.
  ui::send_message(g_currentToolTip->hwnd(), ui::WM_CLOSE, 0, 0);
  EXPECT_EQ(g_currentToolTip, nullptr);
  EXPECT_EQ(g_toolTipHook, 0);
}

TEST_F(tool_tip, APressClosesTheTipAndOnlyAPressOnItGoesNoFurther) {
  struct row {
    const char* name;
    ui::POINT at;
    int button;
    std::vector<std::string> below_sees;
  };
  // The tip covers (292, 100)-(500, 400) over a window covering the screen.
  const row rows[] = {
      {"left on the tip", {400, 250}, 0, {}},
      {"right on the tip", {300, 390}, 1, {}},
      {"left beside the tip", {100, 250}, 0, {"left down"}},
      {"right below the tip", {400, 450}, 1, {"right down"}},
  };
  // A filter installed before the tip's sees what the tip's lets through.
  int passed_on = 0;
  const int spy = ui::add_pretranslate_hook([&](ui::MSG& m) {
    passed_on += m.message == ui::WM_LBUTTONDOWN || m.message == ui::WM_RBUTTONDOWN;
    return false;
  });
  for (const row& r : rows) {
    // Made before the tip so that the tip lies above it, and anew for each row so that its log
    // starts empty.
    widget_test::logging_window below(ui::make_rect(0, 0, 1024, 768));
    passed_on = 0;
    CNToolTipWnd::Show(500, u"", 400);
    ASSERT_NE(g_currentToolTip, nullptr);
    const ui::HWND tip = g_currentToolTip->hwnd();
    ui_test::pump_pending();
    ASSERT_EQ(ui::window_from_point(ui::POINT{400, 250}), tip) << "the tip lies on top";

    // Only the press comes before the checks, as the tip has to close on button down. The release
    // follows them, so that the next press starts with the button up.
    ui::headless::mouse_button(r.at, r.button, true);
    ui_test::pump_pending();
    EXPECT_FALSE(ui::is_window(tip)) << r.name;
    EXPECT_EQ(g_currentToolTip, nullptr) << r.name;
    EXPECT_EQ(below.log, r.below_sees) << r.name;
    EXPECT_EQ(passed_on, r.below_sees.empty() ? 0 : 1) << r.name;
    ui::headless::mouse_button(r.at, r.button, false);
    ui_test::pump_pending();

    // With no tip open, presses pass untouched.
    below.log.clear();
    // This point was inside the closed tip, so the press also shows that neither its window nor
    // its filter is left to take it.
    ui::headless::mouse_button(ui::POINT{400, 250}, 0, true);
    ui::headless::mouse_button(ui::POINT{400, 250}, 0, false);
    ui_test::pump_pending();
    EXPECT_EQ(below.log, std::vector<std::string>{"left down"}) << r.name;
  }
  // The hook refers to the local passed_on and must be gone before the test returns.
  ui::remove_pretranslate_hook(spy);
}

TEST_F(tool_tip, ShowsWhiteWrappedTextInTheFrameAtEachScale) {
  const std::u16string text = u"此类文件夹内的内容均为公开，移出文件夹后可取消分享";
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    ui::init_headless(ui::SIZE{1024, 768}, scale);
    CNToolTipWnd::Show(600, text, 400);
    ASSERT_NE(g_currentToolTip, nullptr);
    auto shown = ui::window_content(g_currentToolTip->hwnd());
    ASSERT_NE(shown, nullptr);
    const ui::RECT at = rect_of(g_currentToolTip->hwnd());
    // Window rectangles stay in logical units while the picture is in device pixels: a width of
    // 208 gives 416 at scale 2.
    ASSERT_EQ(shown->width(), at.width() * scale);
    ASSERT_EQ(shown->height(), at.height() * scale);
    shown->write_png((std::filesystem::temp_directory_path() / ("views_tool_tip@" + std::to_string(scale) + "x.png")).string());

    // The frame's dark outline at the top-left and its body, opaque enough
    // to read; light text only inside the 4-px inset, on both lines.
    EXPECT_EQ(widget_test::pixel_rgb(shown->pixel(0, 0)), 0x1A2631u);
    // The top byte is alpha, so the body must be at least 224 of 255 opaque.
    EXPECT_GE(shown->pixel(3 * scale, shown->height() / 2) >> 24, 0xE0u);
    const int inset = 4 * scale;
    int light_rows = 0;
    for (int y = 0; y < shown->height(); ++y) {
      bool light = false;
      for (int x = 0; x < shown->width(); ++x) {
        const uint32_t p = shown->pixel(x, y);
        if (((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) > 0xA0) {
          EXPECT_TRUE(x >= inset && x < shown->width() - inset && y >= inset && y < shown->height() - inset)
              << x << "," << y;
          light = true;
        }
      }
      // A row counts once however many light pixels it has; more than 12 such rows are needed at
      // scale 1 and more than 24 at scale 2.
      light_rows += light;
    }
    EXPECT_GT(light_rows, 12 * scale) << "two lines of glyphs";
    // Closed before init_headless sets up the screen again for the next scale.
    ui::send_message(g_currentToolTip->hwnd(), ui::WM_CLOSE, 0, 0);
  }
  ui::init_headless(ui::SIZE{1024, 768});
}

TEST(draw_image_frame, CornersStayAndEdgesStretchAlongTheirSides) {
  // A 6 x 6 picture: columns 0 | 1..3 | 4..5 and rows likewise, one colour per part.
  ui::memory_dc src(6, 6, 1);
  // Red tells the column and green the row, so the nine parts all differ: column 2, row 1 gives
  // 0xFFC07040.
  auto part_colour = [](int col, int row) { return static_cast<uint32_t>(0xFF000000u | (col * 0x50 + 0x20) << 16 | (row * 0x50 + 0x20) << 8 | 0x40); };
  // The parts are 1, 3 and 2 px wide; with unequal corners, mixing up the two sides would show.
  auto part_of = [](int v) { return v == 0 ? 0 : v <= 3 ? 1 : 2; };
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) src.bitmap().set_pixel(x, y, part_colour(part_of(x), part_of(y)));
  nimbo_test::temp_dir dir;
  const auto file = dir.path() / "frame.png";
  src.bitmap().write_png(file.string());
  CGdiObj picture(platform::utf8_to_utf16(file.string()));
  ASSERT_EQ(picture.GetWidth(), 6);

  ui::memory_dc out(40, 30, 1);
  // The target is 30 x 20 and the corners keep their size: x 5 is the left part, 6 to 32 the
  // stretched middle, 33 and 34 the right; y 4 is the top, 5 to 21 the middle, 22 and 23 the
  // bottom. The probes sit on both sides of these borders.
  DrawImageFrame(ui::RECT{5, 4, 35, 24}, &out, &picture);
  struct probe {
    int x, y, col, row;
  };
  const probe probes[] = {
      {5, 4, 0, 0},   {6, 4, 1, 0},   {32, 4, 1, 0},  {33, 4, 2, 0},  {34, 5, 2, 1},  {5, 5, 0, 1},
      {5, 21, 0, 1},  {5, 22, 0, 2},  {6, 23, 1, 2},  {33, 22, 2, 2}, {34, 23, 2, 2}, {20, 14, 1, 1},
      {6, 5, 1, 1},   {32, 21, 1, 1}, {34, 21, 2, 1}, {20, 22, 1, 2},
  };
  for (const probe& p : probes)
    EXPECT_EQ(out.bitmap().pixel(p.x, p.y), part_colour(p.col, p.row)) << p.x << "," << p.y;
  EXPECT_EQ(out.bitmap().pixel(4, 4), 0u) << "nothing outside";
  // Right and bottom edges are exclusive, so this is the first pixel past the corner.
  EXPECT_EQ(out.bitmap().pixel(35, 24), 0u);
}

}  // namespace
