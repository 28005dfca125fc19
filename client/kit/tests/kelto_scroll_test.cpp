// The windowless scroll bar: its range and thumb mapping, thumb drags, page
// clicks, arrows reporting at release, and what it draws, inside a headless
// host window and a content that logs what it is asked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/kit/kelto_scroll.h"
#include "client/kit/tests/window_test_cells.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

using namespace client;

namespace {

// Cell colours of the test pictures: which cell the bar drew shows in them.
ui::COLORREF background_cell(int c) { return c == 0 ? ui::RGB(220, 220, 220) : ui::RGB(255, 0, 255); }
ui::COLORREF arrow_cell(int c) { return ui::RGB(20 + 20 * c, 0, 0); }
ui::COLORREF body_cell(int c) { return ui::RGB(0, 60 + 40 * c, 0); }
ui::COLORREF grip_cell(int c) { return ui::RGB(0, 0, 60 + 40 * c); }

void register_scroll_pictures() {
  static bool done = false;
  if (done) return;
  done = true;
  for (bool h : {true, false}) {
    auto strip = [h](int cells, int side, ui::COLORREF (*colour)(int)) {
      return h ? kit_cells::png(cells, 1, side, side, [=](int c, int) { return colour(c); })
               : kit_cells::png(1, cells, side, side, [=](int, int r) { return colour(r); });
    };
    const int base = h ? 1009 : 1013;
    kit_test::add_resource("PNG", std::to_string(base), strip(4, 17, background_cell));
    kit_test::add_resource("PNG", std::to_string(base + 1), strip(8, 17, arrow_cell));
    kit_test::add_resource("PNG", std::to_string(base + 2), strip(4, 17, body_cell));
    kit_test::add_resource("PNG", std::to_string(base + 3), strip(4, 11, grip_cell));
  }
}

struct host_window : ui::window_base, IKeltoButtonMsg {
  std::vector<UINT> commands;
  host_window() {
    ui::register_class(ui::window_class{u"kit_scroll_host", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"kit_scroll_host", 0, ui::WS_POPUP | ui::WS_VISIBLE, ui::make_rect(100, 100, 600, 400), nullptr);
  }
  void InvalidateRect(const ui::RECT* r) override { ui::invalidate_rect(hwnd(), r, false); }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == ui::WM_COMMAND) commands.push_back(static_cast<UINT>(ui::LOWORD(wp)));
    return window_base::on_message(msg, wp, lp);
  }
};

struct content : IScrollBase {
  ui::RECT hbar = ui::make_rect(10, 350, 300, 17);
  ui::RECT vbar = ui::make_rect(500, 20, 17, 300);
  std::vector<std::string> log;
  ui::RECT last_invalid{};
  void OnHScroll(int p) override { log.push_back("h " + std::to_string(p)); }
  void OnVScroll(int p) override { log.push_back("v " + std::to_string(p)); }
  void GetScrollBarRect(bool horizontal, ui::RECT* out) override { *out = horizontal ? hbar : vbar; }
  void OnScrollPage(bool horizontal, bool forward) override {
    log.push_back(std::string("page ") + (horizontal ? "h " : "v ") + (forward ? "forward" : "back"));
  }
  void InvalidateRect(const ui::RECT* r) override { last_invalid = *r; }
};

class kelto_scroll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::init_headless(); }
  void SetUp() override { register_scroll_pictures(); }

  // A shown bar of 300 px ranged for `overflow`.
  std::unique_ptr<CKeltoScroll> bar(bool horizontal, int overflow) {
    auto b = std::make_unique<CKeltoScroll>(horizontal, host.hwnd(), &body, &host);
    b->SetVisible(nullptr, true, false);
    b->SetRange(overflow);
    b->SetScrollPos(0);
    b->Layout();
    return b;
  }

  host_window host;
  content body;
};

TEST_F(kelto_scroll, RangeAndMappingOfOneToOneAndScaledBars) {
  struct row {
    int length, overflow;
    int thumb, ratio, remainder;
  };
  const row rows[] = {
      {300, 100, 166, 1, 0},   // one to one
      {300, 0, 266, 1, 0},     // nothing hidden: the whole track
      {300, 234, 32, 1, 0},    // exactly the shortest thumb
      {300, 1000, 32, 4, 64},  // scaled: 234 px of track excess
      {60, 100, -74, 1, 0},    // too short to scale
  };
  for (const row& r : rows) {
    body.vbar = ui::make_rect(500, 20, 17, r.length);
    auto b = bar(false, r.overflow);
    EXPECT_EQ(b->bar_length(), r.length);
    EXPECT_EQ(b->thumb_length(), r.thumb) << r.length << "/" << r.overflow;
    EXPECT_EQ(b->ratio(), r.ratio) << r.length << "/" << r.overflow;
    EXPECT_EQ(b->remainder(), r.remainder) << r.length << "/" << r.overflow;
  }

  body.vbar = ui::make_rect(500, 20, 17, 300);
  auto scaled = bar(false, 1000);
  const std::pair<int, int> thumb_to_content[] = {{0, 0}, {1, 5}, {64, 320}, {65, 324}, {234, 1000}};
  for (auto [p, c] : thumb_to_content) EXPECT_EQ(scaled->ThumbToContent(p), c) << p;
  const std::pair<int, int> content_to_thumb[] = {{-5, 0}, {0, 0}, {320, 64}, {324, 65}, {330, 66}, {1000, 234}};
  for (auto [c, p] : content_to_thumb) EXPECT_EQ(scaled->ContentToThumb(c), p) << c;
  // Past the end the thumb stops at the track's end.
  scaled->SetScrollPos(5000);
  EXPECT_EQ(scaled->position(), 300 - 32 - 34);
  EXPECT_TRUE(body.log.empty()) << "SetScrollPos notifies nobody";

  // A horizontal bar pulls its thumb back into a shorter track.
  auto h = bar(true, 100);
  h->SetScrollPos(100);
  EXPECT_EQ(h->position(), 100);
  body.hbar = ui::make_rect(10, 350, 200, 17);
  h->SetRange(100);
  EXPECT_EQ(h->thumb_length(), 66);
  EXPECT_EQ(h->position(), 200 - 66 - 34);
}

TEST_F(kelto_scroll, DraggingTheThumbScrollsOneToOneUntilReleasedOrHidden) {
  auto b = bar(false, 100);
  ASSERT_EQ(b->thumb_length(), 166);
  ui::POINT grab{508, 20 + 17 + 50};
  EXPECT_TRUE(b->OnLButtonDown(grab));
  EXPECT_TRUE(b->dragging());
  EXPECT_EQ(ui::get_capture(), host.hwnd());
  b->OnMouseMove(ui::POINT{508, grab.y + 10});
  EXPECT_EQ(b->position(), 10);
  b->OnMouseMove(ui::POINT{508, grab.y + 500});  // stops at the end
  EXPECT_EQ(b->position(), 100);
  EXPECT_EQ(body.log, (std::vector<std::string>{"v 10", "v 100"}));
  b->OnLButtonUp(ui::POINT{508, grab.y + 500});
  EXPECT_FALSE(b->dragging());
  EXPECT_EQ(ui::get_capture(), nullptr);

  // Hiding the bar in the middle of a drag ends it; a hidden bar takes no input.
  b->SetScrollPos(0);
  b->Layout();
  ASSERT_TRUE(b->OnLButtonDown(grab));
  b->SetVisible(nullptr, false, true);
  EXPECT_FALSE(b->dragging());
  EXPECT_FALSE(b->OnMouseMove(ui::POINT{508, grab.y + 20}));
  EXPECT_FALSE(b->OnLButtonDown(grab));
  EXPECT_EQ(b->position(), 0);

  // Without an owner window there is no drag.
  CKeltoScroll ownerless(false, nullptr, &body, nullptr);
  ownerless.SetVisible(nullptr, true, false);
  ownerless.SetRange(100);
  ownerless.Layout();
  EXPECT_TRUE(ownerless.OnLButtonDown(grab));
  EXPECT_FALSE(ownerless.dragging());
}

TEST_F(kelto_scroll, PageClicksJumpOnOneToOneBarsAndStepOnScaledOnes) {
  struct row {
    bool horizontal;
    int overflow;
    int start;        // content position before the click
    bool after;       // below / right of the thumb
    std::vector<std::string> log;
    int position;     // thumb position after
  };
  const row rows[] = {
      {false, 100, 50, true, {"v 100"}, 100},                 // one to one: to the end
      {false, 100, 50, false, {"v 0"}, 0},                    // ... and to the start
      {false, 1000, 500, true, {"page v forward"}, 109},      // scaled: the content pages
      {false, 1000, 500, false, {"page v back"}, 109},
      {true, 100, 50, true, {"h 100"}, 100},
      {true, 100, 50, false, {"h 0"}, 0},
      {true, 1000, 500, true, {"h 516"}, 113},                // scaled: the ratio in thumb pixels
      {true, 1000, 500, false, {"h 484"}, 105},
  };
  for (const row& r : rows) {
    body.log.clear();
    auto b = bar(r.horizontal, r.overflow);
    b->SetScrollPos(r.start);
    b->Layout();
    const ui::RECT t = b->thumb()->rect;
    ui::POINT pt = r.horizontal ? ui::POINT{r.after ? t.right + 5 : t.left - 5, 355}
                                : ui::POINT{505, r.after ? t.bottom + 5 : t.top - 5};
    EXPECT_TRUE(b->OnLButtonDown(pt));
    b->OnLButtonUp(pt);
    EXPECT_EQ(body.log, r.log) << r.horizontal << " " << r.overflow << " " << r.after;
    EXPECT_EQ(b->position(), r.position) << r.horizontal << " " << r.overflow << " " << r.after;
    EXPECT_FALSE(b->dragging());
  }
}

TEST_F(kelto_scroll, ArrowsReportTheirCommandsAtReleaseOnly) {
  struct row {
    bool horizontal;
    bool second;
    UINT command;
  };
  const row rows[] = {{true, false, 8000}, {true, true, 8001}, {false, false, 8002}, {false, true, 8003}};
  for (const row& r : rows) {
    auto b = bar(r.horizontal, 100);
    ui::POINT pt = r.horizontal ? ui::POINT{r.second ? 305 : 15, 355} : ui::POINT{505, r.second ? 315 : 25};
    host.commands.clear();
    EXPECT_TRUE(b->OnLButtonDown(pt));
    ui_test::pump_pending();
    EXPECT_TRUE(host.commands.empty()) << "nothing at the press";
    b->OnLButtonUp(pt);
    ui_test::pump_pending();
    EXPECT_EQ(host.commands, std::vector<UINT>{r.command});
    EXPECT_TRUE(body.log.empty());
  }
  // Outside the bar nothing is taken.
  auto b = bar(false, 100);
  EXPECT_FALSE(b->OnLButtonDown(ui::POINT{400, 100}));
}

TEST_F(kelto_scroll, ScrollToMovesTheThumbAndTellsTheContent) {
  auto b = bar(false, 1000);
  b->ScrollTo(330);
  EXPECT_EQ(b->position(), 66);
  b->ScrollTo(5000);  // past the end: the thumb's last place, reported as content
  EXPECT_EQ(b->position(), 234);
  EXPECT_EQ(body.log, (std::vector<std::string>{"v 330", "v 1000"}));
  b->SetVisible(nullptr, false, false);
  b->ScrollTo(0);
  EXPECT_EQ(b->position(), 234) << "a hidden bar does not follow";
}

TEST_F(kelto_scroll, DrawsBackgroundArrowsAndTheThumbFromTheirCells) {
  auto b = bar(false, 100);  // thumb 166 px at the top of the track
  ui::memory_dc d(600, 400);
  d.fill_rect(ui::RECT{0, 0, 600, 400}, ui::RGB(255, 255, 255));
  b->Draw(&d, nullptr);
  auto px = [&](int x, int y) { return d.bitmap().pixel(x, y) & 0xFFFFFF; };
  using kit_cells::rgb;
  EXPECT_EQ(px(505, 25), rgb(arrow_cell(0)));          // first arrow, normal
  EXPECT_EQ(px(505, 310), rgb(arrow_cell(4)));         // second arrow, normal
  EXPECT_EQ(px(502, 37 + 1), rgb(body_cell(0)));       // thumb cap
  EXPECT_EQ(px(502, 37 + 100), rgb(body_cell(0)));     // thumb body
  EXPECT_EQ(px(508, 37 + 83), rgb(grip_cell(0)));      // grip centre
  EXPECT_EQ(px(508, 37 + 83 - 3), rgb(grip_cell(0)));  // the grip's 5 middle lines
  EXPECT_EQ(px(508, 37 + 83 - 4), rgb(body_cell(0)));  // ... and no more
  EXPECT_EQ(px(505, 37 + 200), rgb(background_cell(0)));  // track
  EXPECT_EQ(px(499, 100), 0xFFFFFFu);                     // outside the bar

  // Pressed thumb and hovered arrow take their cells.
  ui::POINT on_thumb{508, 60};
  b->OnLButtonDown(on_thumb);
  b->Draw(&d, nullptr);
  EXPECT_EQ(px(502, 37 + 100), rgb(body_cell(2)));
  EXPECT_EQ(px(508, 37 + 83), rgb(grip_cell(2)));
  b->OnLButtonUp(on_thumb);
  b->OnMouseMove(ui::POINT{505, 25});
  b->Draw(&d, nullptr);
  EXPECT_EQ(px(505, 25), rgb(arrow_cell(1)));

  // Hidden, or outside the clip, nothing is drawn.
  ui::memory_dc clean(600, 400);
  ui::RECT elsewhere{0, 0, 100, 100};
  b->Draw(&clean, &elsewhere);
  b->SetVisible(nullptr, false, false);
  b->Draw(&clean, nullptr);
  EXPECT_EQ(clean.bitmap().pixel(505, 25), 0u);
}

}  // namespace
