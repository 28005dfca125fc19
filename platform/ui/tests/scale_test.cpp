// A scaled screen on the headless back end (scale 2): windows stay logical
// while their surfaces and memory dcs are device pixels, GDI's one-pixel
// rules cover 2 x 2 device pixels, and 2x pictures of a skin or of the
// resources are taken when they exist and drawn without smoothing.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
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

struct painted_window : window_base {
  std::function<void(dc&)> paint;
  explicit painted_window(const RECT& r, HWND parent = nullptr, DWORD style = WS_POPUP) {
    register_class(window_class{u"ui_scale_win", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"ui_scale_win", 0, style, r, parent);
  }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_PAINT) {
      paint_dc d(hwnd());
      if (paint) paint(d);
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

// Opaque pixels that all differ from their neighbours, so that any
// smoothing or misplacement shows.
std::unique_ptr<bitmap> pattern(int w, int h, uint32_t seed) {
  auto b = std::make_unique<bitmap>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t r = (static_cast<uint32_t>(x) * 37 + seed) & 0xFF, g = (static_cast<uint32_t>(y) * 53 + seed * 3) & 0xFF;
      b->set_pixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | ((x + y) % 2 ? 0xFFu : 0x00u));
    }
  return b;
}

std::vector<uint8_t> png_bytes(const bitmap& b) {
  std::vector<uint8_t> out;
  cairo_surface_write_to_png_stream(
      b.surface(),
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* v = static_cast<std::vector<uint8_t>*>(closure);
        v->insert(v->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

// Where `picture` was drawn at device pixel `at` of `d`: every device pixel
// of the drawn area equals the picture's pixel it stands for (`pixels` per
// picture pixel, 1 for a 2x picture on a 2x surface).
void expect_drawn(const bitmap& d, POINT at, const bitmap& picture, int device_per_pixel, const std::string& what) {
  long bad = 0;
  for (int y = 0; y < picture.height() * device_per_pixel; ++y)
    for (int x = 0; x < picture.width() * device_per_pixel; ++x)
      if (d.pixel(at.x + x, at.y + y) != picture.pixel(x / device_per_pixel, y / device_per_pixel)) ++bad;
  EXPECT_EQ(bad, 0) << what;
}

}  // namespace

class ui_scaled : public ::testing::Test {
 protected:
  void SetUp() override { init_headless(SIZE{1024, 768}, 2); }
  void TearDown() override { init_headless(SIZE{1024, 768}); }
};

TEST_F(ui_scaled, WindowsStayLogicalWhileTheirSurfacesAreDevicePixels) {
  ASSERT_EQ(ui_scale(), 2);
  EXPECT_EQ(get_system_metrics(SM_CXSCREEN), 1024);
  const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255), green = RGB(0, 160, 0);
  painted_window top(make_rect(100, 50, 200, 100));
  top.paint = [&](dc& d) {
    d.fill_rect(RECT{0, 0, 200, 100}, RGB(255, 255, 255));
    d.select_pen(pen{PS_SOLID, 1, red});
    d.move_to(5, 10);
    d.line_to(15, 10);
    d.set_pixel(30, 30, blue);
  };
  painted_window child(make_rect(50, 20, 20, 10), top.hwnd(), WS_CHILD | WS_VISIBLE);
  child.paint = [&](dc& d) { d.fill_rect(RECT{0, 0, 20, 10}, green); };
  show_window(top.hwnd(), SW_SHOW);
  ui_test::pump_pending();

  RECT r;
  get_window_rect(top.hwnd(), &r);
  EXPECT_EQ(r, make_rect(100, 50, 200, 100));
  get_client_rect(top.hwnd(), &r);
  EXPECT_EQ(r, make_rect(0, 0, 200, 100));
  EXPECT_EQ(window_from_point(POINT{155, 75}), child.hwnd()) << "input stays logical";

  auto shown = window_content(top.hwnd());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width(), 400);
  EXPECT_EQ(shown->height(), 200);
  EXPECT_EQ(shown->scale(), 2);
  const uint32_t dev_red = 0xFFFF0000u, dev_white = 0xFFFFFFFFu, dev_blue = 0xFF0000FFu, dev_green = 0xFF00A000u;
  // The 1-px line from x 5 to 15 on row 10: device rows 20 and 21, columns 10 to 29.
  for (int x = 10; x < 30; ++x) {
    EXPECT_EQ(shown->pixel(x, 20), dev_red) << x;
    EXPECT_EQ(shown->pixel(x, 21), dev_red) << x;
  }
  EXPECT_EQ(shown->pixel(9, 20), dev_white);
  EXPECT_EQ(shown->pixel(30, 20), dev_white) << "the end point stays out";
  EXPECT_EQ(shown->pixel(10, 19), dev_white);
  EXPECT_EQ(shown->pixel(10, 22), dev_white);
  // One logical pixel, 2 x 2 device pixels.
  for (POINT p : {POINT{60, 60}, POINT{61, 60}, POINT{60, 61}, POINT{61, 61}}) EXPECT_EQ(shown->pixel(p.x, p.y), dev_blue);
  EXPECT_EQ(shown->pixel(62, 60), dev_white);
  EXPECT_EQ(shown->pixel(60, 62), dev_white);
  // The child at logical (50, 20) with 20 x 10: device (100, 40) to (140, 60).
  EXPECT_EQ(shown->pixel(100, 40), dev_green);
  EXPECT_EQ(shown->pixel(139, 59), dev_green);
  EXPECT_EQ(shown->pixel(99, 40), dev_white);
  EXPECT_EQ(shown->pixel(140, 59), dev_white);
  EXPECT_EQ(shown->pixel(139, 60), dev_white);

  window_dc wd(top.hwnd());
  EXPECT_EQ(wd.scale(), 2);
  EXPECT_EQ(wd.get_pixel(30, 30), blue);
  EXPECT_EQ(wd.get_pixel(31, 30), RGB(255, 255, 255));
}

// GDI's pixel-exact drawing at scale 2 is its drawing at scale 1 with every
// pixel doubled.
TEST_F(ui_scaled, PixelExactDrawingIsTheUnscaledDrawingDoubled) {
  auto scene = [](dc& d) {
    d.fill_rect(RECT{0, 0, 40, 30}, RGB(255, 255, 255));
    d.fill_rect(RECT{2, 2, 9, 5}, RGB(0, 128, 255));
    d.frame_rect(RECT{12, 2, 20, 9}, RGB(10, 20, 30));
    d.select_pen(pen{PS_SOLID, 1, RGB(255, 0, 0)});
    d.move_to(2, 10);
    d.line_to(14, 17);  // diagonal
    d.line_to(14, 11);  // up
    d.line_to(3, 11);   // right to left
    for (int w : {2, 3}) {
      d.select_pen(pen{PS_SOLID, w, RGB(0, 150, 0)});
      d.move_to(20, 12 + w * 4);
      d.line_to(34, 12 + w * 4);
      d.move_to(30 + w * 3, 2);
      d.line_to(30 + w * 3, 12);
    }
    d.select_pen(pen{PS_SOLID, 1, RGB(90, 0, 90)});
    d.select_brush(solid_brush(RGB(250, 220, 0)));
    d.rectangle(RECT{4, 20, 16, 28});
    d.set_pixel(38, 28, RGB(1, 2, 3));
  };
  memory_dc one(40, 30, 1), two(40, 30);
  ASSERT_EQ(two.scale(), 2);
  scene(one);
  scene(two);
  expect_drawn(two.bitmap(), POINT{0, 0}, one.bitmap(), 2, "the scene");
  EXPECT_EQ(two.get_pixel(38, 28), RGB(1, 2, 3));
}

TEST_F(ui_scaled, BlitsCopyDevicePixelsAndEnlargeLowerScalesWithoutSmoothing) {
  // Sources filled pixel by pixel: one at the screen's scale, one at 1x.
  auto pic = pattern(20, 12, 7), small = pattern(10, 6, 3);
  memory_dc src(10, 6), src1(10, 6, 1);
  ASSERT_EQ(src.bitmap().width(), 20);
  ASSERT_EQ(src1.bitmap().width(), 10);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) src.bitmap().set_pixel(x, y, pic->pixel(x, y));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) src1.bitmap().set_pixel(x, y, small->pixel(x, y));

  memory_dc d(40, 20);
  d.fill_rect(RECT{0, 0, 40, 20}, RGB(255, 255, 255));
  d.bit_blt(1, 2, 10, 6, src, 0, 0);
  expect_drawn(d.bitmap(), POINT{2, 4}, *pic, 1, "bit_blt 2x -> 2x");
  d.alpha_blend(make_rect(12, 2, 10, 6), src, make_rect(0, 0, 10, 6), 255, true);
  expect_drawn(d.bitmap(), POINT{24, 4}, *pic, 1, "alpha_blend 2x -> 2x");
  d.bit_blt(1, 10, 10, 6, src1, 0, 0);
  expect_drawn(d.bitmap(), POINT{2, 20}, *small, 2, "bit_blt 1x -> 2x");
  d.stretch_blt(make_rect(12, 10, 10, 6), src1, make_rect(0, 0, 10, 6));
  expect_drawn(d.bitmap(), POINT{24, 20}, *small, 2, "stretch_blt 1x -> 2x");
  EXPECT_EQ(d.bitmap().pixel(1, 4), 0xFFFFFFFFu);
  EXPECT_EQ(d.bitmap().pixel(22, 4), 0xFFFFFFFFu);

  // A layered window shows what it is given at the same resolution.
  register_class(window_class{u"ui_scale_layered", nullptr, 0, nullptr, 0xFFFFFFFF});
  HWND layered = create_window_ex(WS_EX_LAYERED, u"ui_scale_layered", u"", WS_POPUP, 0, 0, 1, 1, nullptr);
  POINT at{300, 200};
  SIZE size{10, 6};
  ASSERT_TRUE(update_layered_window(layered, &at, &size, src, POINT{0, 0}, 255, true));
  auto shown = window_content(layered);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width(), 20);
  expect_drawn(*shown, POINT{0, 0}, *pic, 1, "layered window");
  destroy_window(layered);
}

TEST_F(ui_scaled, TextKeepsItsLogicalSizeAndIsRenderedAtDeviceResolution) {
  font_ptr f = create_font(font_desc{ui_test::fixed_face(), -14});
  memory_dc one(120, 30, 1), two(120, 30);
  for (dc* d : {static_cast<dc*>(&one), static_cast<dc*>(&two)}) {
    d->fill_rect(RECT{0, 0, 120, 30}, RGB(255, 255, 255));
    d->select_font(f);
    d->set_bk_mode(TRANSPARENT);
    d->text_out(5, 5, u"Nimbo 42");
  }
  EXPECT_EQ(one.text_extent(u"Nimbo 42"), two.text_extent(u"Nimbo 42"));
  // The ink covers the same logical box: twice the 1x box in device pixels.
  auto ink = [](const bitmap& b) {
    RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x)
        if (b.pixel(x, y) != 0xFFFFFFFFu) {
          box.left = std::min(box.left, x);
          box.top = std::min(box.top, y);
          box.right = std::max(box.right, x + 1);
          box.bottom = std::max(box.bottom, y + 1);
        }
    return box;
  };
  RECT a = ink(one.bitmap()), b = ink(two.bitmap());
  ASSERT_GT(a.width(), 40);
  EXPECT_NEAR(b.left, a.left * 2, 2);
  EXPECT_NEAR(b.top, a.top * 2, 2);
  EXPECT_NEAR(b.right, a.right * 2, 2);
  EXPECT_NEAR(b.bottom, a.bottom * 2, 2);
  // Rendered finely, not the 1x text enlarged: some 2 x 2 block is not one colour.
  bool finer = false;
  for (int y = 0; y + 1 < two.bitmap().height() && !finer; y += 2)
    for (int x = 0; x + 1 < two.bitmap().width() && !finer; x += 2) {
      uint32_t p = two.bitmap().pixel(x, y);
      finer = two.bitmap().pixel(x + 1, y) != p || two.bitmap().pixel(x, y + 1) != p || two.bitmap().pixel(x + 1, y + 1) != p;
    }
  EXPECT_TRUE(finer);
}

TEST_F(ui_scaled, SkinPicturesComeFromThe2xSetWhenItHasThem) {
  nimbo_test::temp_dir dir;
  const auto root = dir.path() / "default";
  const auto root2 = dir.path() / "default@2x";
  EXPECT_EQ(scaled_skin_root(root), root2);
  EXPECT_EQ(scaled_skin_root(dir.path() / "default/"), root2);
  std::filesystem::create_directories(root / "Btn");
  std::filesystem::create_directories(root2 / "Btn");
  auto one = pattern(10, 6, 1), two = pattern(20, 12, 2), odd = pattern(21, 12, 4);
  one->write_png((root / "Btn" / "ok.png").string());
  two->write_png((root2 / "Btn" / "ok.png").string());
  one->write_png((root / "Btn" / "only1x.png").string());
  one->write_png((root / "Btn" / "odd.png").string());
  odd->write_png((root2 / "Btn" / "odd.png").string());

  struct row {
    std::u16string relative;
    int scale;  // the picture taken: 2 from default@2x, 1 from default
  };
  const row rows[] = {
      {u"Btn/ok.png", 2},
      {u"btn\\OK.PNG", 2},    // any case, either separator, in both sets
      {u"Btn/only1x.png", 1},  // no 2x file
      {u"Btn/odd.png", 1},     // a 2x file of odd size is no 2x picture
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.relative.begin(), r.relative.end()));
    auto img = load_skin_image(root, r.relative);
    ASSERT_FALSE(img->empty());
    EXPECT_EQ(img->scale(), r.scale);
    EXPECT_EQ(img->width(), 10);
    EXPECT_EQ(img->height(), 6);
    // Drawn at its logical rectangle it fills it exactly with its own pixels.
    memory_dc d(20, 10);
    d.fill_rect(RECT{0, 0, 20, 10}, RGB(255, 255, 255));
    img->draw_at(d, 3, 2);
    expect_drawn(d.bitmap(), POINT{6, 4}, r.scale == 2 ? *two : *one, r.scale == 2 ? 1 : 2, "picture");
    EXPECT_EQ(d.bitmap().pixel(5, 4), 0xFFFFFFFFu);
    EXPECT_EQ(d.bitmap().pixel(26, 4), 0xFFFFFFFFu);
    EXPECT_EQ(d.bitmap().pixel(6, 16), 0xFFFFFFFFu);
  }

  // A part of a 2x picture (as three-slice drawing takes them) keeps its pixels too.
  auto img = load_skin_image(root, u"Btn/ok.png");
  memory_dc d(10, 10);
  img->draw(d, make_rect(0, 0, 4, 6), RECT{3, 0, 7, 6});
  long bad = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 8; ++x) bad += d.bitmap().pixel(x, y) != two->pixel(x + 6, y);
  EXPECT_EQ(bad, 0);
  // The grey copy stays a 2x picture.
  auto grey = img->grey_copy();
  EXPECT_EQ(grey->scale(), 2);
  EXPECT_EQ(grey->width(), 10);

  // On an unscaled screen the 2x set is left alone.
  init_headless(SIZE{1024, 768});
  auto plain = load_skin_image(root, u"Btn/ok.png");
  EXPECT_EQ(plain->scale(), 1);
  EXPECT_EQ(plain->width(), 10);
  EXPECT_EQ(memory_dc(10, 6).bitmap().width(), 10);
}

TEST_F(ui_scaled, ResourcesAndCursorsTakeTheir2xVariants) {
  static const std::vector<uint8_t> one = png_bytes(*pattern(10, 6, 1)), two = png_bytes(*pattern(20, 12, 2));
  static const std::vector<uint8_t> cur = [] {
    auto b = find_resource("CURSOR", "col_resize");
    return std::vector<uint8_t>(b.begin(), b.end());
  }();
  ASSERT_FALSE(cur.empty());
  static const resource_entry entries[] = {
      {"PNG", "scaled", one.data(), one.size()},
      {"PNG", "scaled@2x", two.data(), two.size()},
      {"PNG", "plain", one.data(), one.size()},
      // The 32 x 32 cursor with its hot spot at (15, 7), as a 2x picture.
      {"CURSOR", "col_resize@2x", cur.data(), cur.size()},
  };
  register_resources(entries);
  auto scaled = load_image_resource("PNG", "scaled");
  EXPECT_EQ(scaled->scale(), 2);
  EXPECT_EQ(scaled->width(), 10);
  auto plain = load_image_resource("PNG", "plain");
  EXPECT_EQ(plain->scale(), 1);
  EXPECT_EQ(plain->width(), 10);

  cursor c = load_cursor_resource("col_resize");
  ASSERT_TRUE(c && c->picture);
  EXPECT_EQ(c->picture->scale(), 2);
  EXPECT_EQ(c->picture->width(), 16);
  EXPECT_EQ(c->hot_spot, (POINT{7, 3}));

  init_headless(SIZE{1024, 768});
  EXPECT_EQ(load_image_resource("PNG", "scaled")->scale(), 1);
  cursor c1 = load_cursor_resource("col_resize");
  ASSERT_TRUE(c1 && c1->picture);
  EXPECT_EQ(c1->picture->width(), 32);
  EXPECT_EQ(c1->hot_spot, (POINT{15, 7}));
}
