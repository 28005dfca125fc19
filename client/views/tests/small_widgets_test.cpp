// The text button, the fly ball and the slider with the staged skin: the
// ball's moves and the owner's repaints, the slider's dragging and position,
// and the pixels both widgets draw.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/kit/fonts.h"
#include "client/views/small_widgets.h"
#include "client/views/tests/widget_test_env.h"
#include "platform/ui/dc.h"

using namespace client;

namespace {

class small_widgets : public ::testing::Test {
 protected:
  void SetUp() override { widget_test::set_up_ui(); }
  void TearDown() override { widget_test::tear_down_ui(); }

  // What the owner was asked to repaint since the last call.
  static ui::RECT take_update(ui::HWND owner) {
    ui::RECT r{};
    ui::get_update_rect(owner, &r);
    ui::validate_rect(owner, nullptr);
    return r;
  }

  static void save(const ui::bitmap& b, const char* name) {
    b.write_png((std::filesystem::temp_directory_path() / name).string());
  }
};

TEST_F(small_widgets, FlyBallFliesInSeventeenMovesAndNeverStandsStillOnAnAxis) {
  widget_test::logging_window owner(ui::make_rect(0, 0, 800, 600));
  struct row {
    ui::POINT start, target;
    int dx, dy, rx, ry;
    ui::POINT end_centre;
  };
  const row rows[] = {
      // Straight above: 1 px right per move; level: 1 px up per move.
      {{100, 300}, {100, 220}, 1, -5, 0, 0, {116, 220}},
      {{100, 300}, {420, 300}, 20, -1, 0, 0, {420, 284}},
      // Truncation toward zero, the remainder in the last move.
      {{300, 100}, {263, 150}, -2, 3, -5, 2, {263, 150}},
      {{300, 100}, {300, 100}, 1, -1, 0, 0, {316, 84}},
  };
  for (const row& r : rows) {
    CFlyBall ball(owner.hwnd());
    ASSERT_NE(ball.ball, nullptr);
    const int w = ball.ball->GetWidth(), h = ball.ball->GetHeight();
    ASSERT_GT(w, 0);
    ball.Start(r.start, r.target);
    EXPECT_EQ(ball.rect, ui::make_rect(r.start.x - w / 2, r.start.y - h / 2, w, h));
    EXPECT_EQ((std::vector<int>{ball.dx, ball.dy, ball.rx, ball.ry}), (std::vector<int>{r.dx, r.dy, r.rx, r.ry}));
    take_update(owner.hwnd());
    int moves = 0;
    while (!ball.Step()) {
      ++moves;
      ASSERT_LE(moves, 17);
      if (moves == 1) {
        const ui::RECT first = ui::make_rect(r.start.x - w / 2, r.start.y - h / 2, w, h);
        EXPECT_EQ(take_update(owner.hwnd()), ui::union_rect(first, ui::offset_rect(first, r.dx, r.dy)));
      }
    }
    EXPECT_EQ(moves, 17);
    const ui::RECT end = ball.rect;
    EXPECT_EQ((ui::POINT{end.left + w / 2, end.top + h / 2}), r.end_centre);
    take_update(owner.hwnd());
    EXPECT_TRUE(ball.Step()) << "done stays done";
    EXPECT_EQ(ball.rect, end);
    EXPECT_TRUE(take_update(owner.hwnd()).empty());
  }
}

TEST_F(small_widgets, SliderDragsWithinItsTrackAndGivesHundredOnlyAtTheRightEnd) {
  widget_test::logging_window owner(ui::make_rect(0, 0, 400, 200));
  CSliderBar slider(owner.hwnd());
  ASSERT_NE(slider.thumb_picture, nullptr);
  const int tw = slider.thumb_picture->GetWidth(), th = slider.thumb_picture->GetHeight();
  ASSERT_GT(tw, 0);
  slider.track = ui::RECT{20, 40, 260, 58};
  const int span = slider.track.width() - tw;
  auto place = [&](int left) { slider.thumb = ui::make_rect(slider.track.left + left, 40, tw, th); };

  struct row {
    int left;  // thumb left from the track's left
    int pos;
  };
  // (left * 100 / span + 0.6) truncated; 0.6 lifts 1 px to 1 where 0.5 would not.
  const row rows[] = {
      {0, 0},
      {1, static_cast<int>(100.0 / span + 0.6)},
      {2, static_cast<int>(200.0 / span + 0.6)},
      {span / 2, static_cast<int>(span / 2 * 100.0 / span + 0.6)},
      {span - 1, 99},  // one pixel short of the end
      {span, 100},
  };
  EXPECT_EQ(rows[1].pos, 1);
  EXPECT_LT(100.0 / span, 0.5);
  for (const row& r : rows) {
    place(r.left);
    EXPECT_EQ(slider.GetPos(), r.pos) << r.left;
  }
  // A short track, where one pixel short computes below 100 on its own.
  slider.track = ui::RECT{20, 40, 20 + tw + 100, 58};
  place(99);
  EXPECT_EQ(slider.GetPos(), 99);
  place(50);
  EXPECT_EQ(slider.GetPos(), 50);

  // Dragging: nothing without the flag; moves follow the pointer, the thumb
  // stops flush with either end and keeps the picture's width.
  slider.track = ui::RECT{20, 40, 260, 58};
  place(10);
  slider.last = ui::POINT{50, 45};
  take_update(owner.hwnd());
  EXPECT_FALSE(slider.OnMouseMove(ui::POINT{80, 45}));
  EXPECT_EQ(slider.thumb.left, 30);
  EXPECT_TRUE(take_update(owner.hwnd()).empty());
  slider.dragging = 1;
  EXPECT_TRUE(slider.OnMouseMove(ui::POINT{80, 47}));
  EXPECT_EQ(slider.thumb, ui::make_rect(60, 40, tw, th));
  EXPECT_EQ(slider.last, (ui::POINT{80, 47}));
  EXPECT_EQ(take_update(owner.hwnd()), (ui::RECT{15, 40, 265, 58}));
  EXPECT_TRUE(slider.OnMouseMove(ui::POINT{500, 47}));
  EXPECT_EQ(slider.thumb, (ui::RECT{260 - tw, 40, 260, 40 + th}));
  EXPECT_EQ(slider.GetPos(), 100);
  EXPECT_TRUE(slider.OnMouseMove(ui::POINT{-400, 47}));
  EXPECT_EQ(slider.thumb, (ui::RECT{20, 40, 20 + tw, 40 + th}));
  EXPECT_EQ(slider.GetPos(), 0);
}

TEST_F(small_widgets, SliderAndTextButtonDrawTheirPicturesAndColours) {
  // Slider: the track picture in its own size, centred in the track; the
  // thumb picture in the thumb rectangle.
  CSliderBar slider(nullptr);
  ASSERT_GT(slider.track_picture->GetWidth(), 0);
  const int bw = slider.track_picture->GetWidth(), bh = slider.track_picture->GetHeight();
  const int tw = slider.thumb_picture->GetWidth(), th = slider.thumb_picture->GetHeight();
  ui::memory_dc canvas(bw + 20, 40, 1);
  canvas.fill_rect(ui::RECT{0, 0, bw + 20, 40}, ui::RGB(255, 255, 255));
  slider.track = ui::RECT{10, 10, 10 + bw, 10 + th};
  slider.thumb = ui::make_rect(10 + (bw - tw) / 3, 10, tw, th);
  slider.Draw(&canvas);
  save(canvas.bitmap(), "views_slider.png");
  const int bar_top = 10 + (th - bh) / 2;
  EXPECT_EQ(widget_test::pixel_rgb(canvas.bitmap().pixel(bw, bar_top + bh / 2)), 0xE4EAEFu) << "inside the track";
  EXPECT_EQ(widget_test::pixel_rgb(canvas.bitmap().pixel(bw, bar_top - 1)), 0xFFFFFFu) << "above the track";
  EXPECT_EQ(widget_test::pixel_rgb(canvas.bitmap().pixel(slider.thumb.left + 1, 20)), 0xFFFFFFu) << "thumb body";
  EXPECT_EQ(widget_test::pixel_rgb(canvas.bitmap().pixel(slider.thumb.left + 4, 10 + 6)), 0x2FA9F8u) << "thumb grip";

  // Text button: plain and hot, a text centred on one line.
  ui::memory_dc buttons(260, 70, 1);
  buttons.fill_rect(ui::RECT{0, 0, 260, 70}, ui::RGB(200, 200, 200));
  buttons.select_font(EnsureUiFont());
  CTextButton plain(ui::RECT{3, 2, 257, 35}, u"注销 Log out", 1010);
  CTextButton hot(ui::RECT{3, 35, 257, 68}, u"退出 Quit", 2);
  EXPECT_EQ(plain.flags, KBF_VISIBLE | KBF_FIRES_ON_RELEASE);
  EXPECT_EQ(plain.command_id, 1010u);
  plain.Draw(&buttons, KBS_NORMAL);
  hot.Draw(&buttons, KBS_HOVER);
  save(buttons.bitmap(), "views_text_button.png");
  auto at = [&](int x, int y) { return widget_test::pixel_rgb(buttons.bitmap().pixel(x, y)); };
  EXPECT_EQ(at(4, 3), 0xFFFFFFu);
  // 33 rows take 64 bands: the bottom row shows the second band.
  EXPECT_EQ(at(4, 67), widget_test::rgb_of(ui::RGB(46, 172, 254))) << "gradient bottom";
  EXPECT_EQ(at(4, 35), widget_test::rgb_of(ui::RGB(46, 165, 243))) << "gradient top";
  EXPECT_EQ(at(2, 3), 0xC8C8C8u) << "nothing outside";
  // The texts' ink: blue on white, white on blue, centred in each button.
  auto ink_box = [&](int top, int bottom, auto is_ink) {
    ui::RECT box{1000, 1000, -1, -1};
    for (int y = top; y < bottom; ++y)
      for (int x = 3; x < 257; ++x)
        if (is_ink(at(x, y))) box = ui::RECT{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
    return box;
  };
  const ui::RECT blue = ink_box(2, 35, [](uint32_t p) { return (p >> 16) < 0xC0; });
  const ui::RECT white = ink_box(35, 68, [](uint32_t p) { return (p >> 16) > 0xC0; });
  for (const ui::RECT& ink : {blue, white}) {
    ASSERT_FALSE(ink.empty());
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 130, 3);
    EXPECT_GT(ink.width(), 40);
  }
  EXPECT_NEAR((blue.top + blue.bottom) / 2.0, 18.5, 3);
  EXPECT_NEAR((white.top + white.bottom) / 2.0, 51.5, 3);
}

}  // namespace
