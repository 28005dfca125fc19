// Painting checked on rendered pixels: GDI's line and rectangle rules,
// DrawText's flags with a fixed-width face, alpha blends and layered
// surfaces, and images (GIF frames, refused bombs, undecodable data).
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/image.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

using namespace ui;

namespace {

// Reads the raw 0xAARRGGBB word, colour premultiplied, so an alpha error shows up too. The flush
// must come first: cairo may still hold drawing that has not reached the memory read here. The
// stride is in bytes, hence x * 4. Nothing checks x and y against the surface.
uint32_t px(const dc& d, int x, int y) {
  cairo_surface_t* s = d.target();
  cairo_surface_flush(s);
  return *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4);
}

// The box around every pixel that is not the background colour.
RECT ink_box(const dc& d, const RECT& area, uint32_t background) {
  // Starts inside out, so the first inked pixel sets all four edges through min and max.
  RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (px(d, x, y) != background) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        // Right and bottom are exclusive: a single pixel at x = 4 gives left 4, right 5, width 1.
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  // An untouched left edge means no ink was found. The zero rectangle then answers true to
  // empty(), which the callers test.
  return box.left == INT32_MAX ? RECT{} : box;
}

}  // namespace

TEST(ui_paint, LinesLeaveOutTheirEndPointAndRectanglesStayInside) {
  memory_dc d(20, 20);
  d.fill_rect(RECT{0, 0, 20, 20}, RGB(255, 255, 255));
  d.select_pen(pen{PS_SOLID, 1, RGB(255, 0, 0)});
  d.move_to(2, 2);
  d.line_to(7, 2);   // horizontal, left to right
  d.move_to(7, 5);
  d.line_to(2, 5);   // right to left
  d.move_to(10, 2);
  d.line_to(10, 6);  // vertical
  d.move_to(12, 2);
  d.line_to(15, 5);  // diagonal
  // The raw words that px returns, alpha on top, not the RGB() form the drawing calls take.
  const uint32_t red = 0xFFFF0000, white = 0xFFFFFFFF;
  for (int x = 2; x < 7; ++x) EXPECT_EQ(px(d, x, 2), red) << x;
  EXPECT_EQ(px(d, 7, 2), white);
  // The start point is drawn and the end point is not, whichever way the line runs. From 7 to 2
  // that covers 3 to 7, not the 2 to 6 of the first line.
  for (int x = 3; x <= 7; ++x) EXPECT_EQ(px(d, x, 5), red) << x;
  EXPECT_EQ(px(d, 2, 5), white);
  EXPECT_EQ(px(d, 10, 5), red);
  EXPECT_EQ(px(d, 10, 6), white);
  // The diagonal from (12, 2) covers (12, 2), (13, 3) and (14, 4), and stops before its end at
  // (15, 5).
  EXPECT_EQ(px(d, 14, 4), red);
  EXPECT_EQ(px(d, 15, 5), white);

  d.select_brush(solid_brush(RGB(0, 0, 255)));
  // The red pen is still selected and draws the outline, while the blue brush fills the inside.
  // With right 8 and bottom 16 the last outline pixel is (7, 15).
  d.rectangle(RECT{2, 10, 8, 16});
  EXPECT_EQ(px(d, 2, 10), red);
  EXPECT_EQ(px(d, 7, 15), red);
  EXPECT_EQ(px(d, 8, 15), white);
  EXPECT_EQ(px(d, 3, 11), 0xFF0000FFu);
  // get_pixel answers in the RGB() form, so the pixel just read as a raw word is compared here
  // with a different constant.
  EXPECT_EQ(d.get_pixel(3, 11), RGB(0, 0, 255));
}

TEST(ui_paint, DrawTextFlagsPlaceTheTextAsGdiDoes) {
  memory_dc d(300, 80);
  d.select_font(create_font(font_desc{ui_test::fixed_face(), -14}));
  // Averaged over ten characters. In a fixed-width face every cell is this wide, so the checks
  // below can count in characters.
  const int advance = d.text_extent(u"MMMMMMMMMM").cx / 10;
  const int line = d.line_height();
  // At 5 or more, the 80 x's below are at least 400 pixels wide and sure to overflow the 280 of
  // the box.
  ASSERT_GT(advance, 4);
  const RECT box{10, 10, 290, 70};
  struct row {
    const char* name;
    std::u16string text;
    UINT flags;
    std::function<void(const RECT& ink)> check;
  };
  // The checks capture box, line and advance by reference, so the rows must not outlive this
  // scope.
  const std::vector<row> rows = {
      {"left, vertical centre", u"abc", DT_LEFT | DT_SINGLELINE | DT_VCENTER,
       [&](const RECT& ink) {
         EXPECT_LE(ink.left - box.left, 2);
         // Compares the blank space above the ink with that below it. The slack of 4 is there
         // because the letters do not fill their line evenly.
         EXPECT_NEAR((ink.top - box.top) - (box.bottom - ink.bottom), 0, 4);
       }},
      {"centre", u"abc", DT_CENTER | DT_SINGLELINE,
       [&](const RECT& ink) {
         EXPECT_NEAR(ink.left - box.left, box.right - ink.right, 3);
         EXPECT_LE(ink.top - box.top, line / 2);
       }},
      {"right, bottom", u"abc", DT_RIGHT | DT_SINGLELINE | DT_BOTTOM,
       [&](const RECT& ink) {
         EXPECT_LE(box.right - ink.right, 2);
         EXPECT_LE(box.bottom - ink.bottom, line / 2);
       }},
      {"end ellipsis", std::u16string(80, u'x'), DT_SINGLELINE | DT_END_ELLIPSIS,
       [&](const RECT& ink) {
         EXPECT_LE(ink.right, box.right);
         // The cut falls between whole characters, so the ink may stop a little short of the edge,
         // but by no more than two cells.
         EXPECT_GE(ink.right, box.right - 2 * advance);
       }},
      {"no ellipsis: clipped at the rectangle", std::u16string(80, u'x'), DT_SINGLELINE,
       [&](const RECT& ink) { EXPECT_EQ(ink.right, box.right); }},
      {"word break", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbb", DT_WORDBREAK,
       [&](const RECT& ink) {
         // The text has 43 characters: at an advance of 8 that is 344 pixels against 280, while
         // the 30 a's alone take 240 and fit on the first line.
         EXPECT_GT(ink.height(), line) << "two lines";
         EXPECT_LE(ink.right, box.right);
       }},
      {"prefix underlines and drops the ampersand", u"&ab", DT_SINGLELINE,
       [&](const RECT& ink) { EXPECT_NEAR(ink.width(), 2 * advance, 2); }},
      {"no prefix keeps the ampersand", u"&ab", DT_SINGLELINE | DT_NOPREFIX,
       [&](const RECT& ink) { EXPECT_NEAR(ink.width(), 3 * advance, 2); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Wipes the previous row's text, which ink_box would otherwise count as ink.
    d.fill_rect(RECT{0, 0, 300, 80}, RGB(255, 255, 255));
    d.set_bk_mode(TRANSPARENT);
    // draw_text gets a pointer and can write through it, as DT_CALCRECT shows below, so it works
    // on a copy and the checks keep measuring against the untouched box.
    RECT rect = box;
    d.draw_text(r.text, &rect, r.flags);
    RECT ink = ink_box(d, RECT{0, 0, 300, 80}, 0xFFFFFFFF);
    // Must stop the test here: the zeros of an empty box would pass some checks, such as ink.left
    // - box.left <= 2, which would be -10.
    ASSERT_FALSE(ink.empty());
    r.check(ink);
  }
  // DT_CALCRECT measures and draws nothing.
  d.fill_rect(RECT{0, 0, 300, 80}, RGB(255, 255, 255));
  // Starts 280 wide and 60 high, so the exact sizes expected below can only come from the
  // measurement shrinking it.
  RECT calc{10, 10, 290, 70};
  int h = d.draw_text(u"abcd", &calc, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(calc.width(), 4 * advance);
  EXPECT_EQ(h, line);
  EXPECT_EQ(calc.height(), line);
  EXPECT_TRUE(ink_box(d, RECT{0, 0, 300, 80}, 0xFFFFFFFF).empty());
  // Ten cells hold "aaaa bbbb" (9) but not all 14 characters, so the text takes two lines. The
  // height starts at 0 and has to grow.
  RECT wrapped{0, 0, 10 * advance, 0};
  d.draw_text(u"aaaa bbbb cccc", &wrapped, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_NEAR(wrapped.height(), 2 * line, 1);  // lines are not rounded to whole pixels
}

TEST(ui_paint, OpaqueBackgroundAndTextColour) {
  memory_dc d(100, 30);
  d.fill_rect(RECT{0, 0, 100, 30}, RGB(255, 255, 255));
  d.select_font(create_font(font_desc{ui_test::fixed_face(), -14}));
  d.set_bk_mode(OPAQUE);
  d.set_bk_color(RGB(0, 255, 0));
  d.set_text_color(RGB(255, 0, 0));
  d.text_out(5, 5, u"H");
  EXPECT_EQ(d.get_pixel(5, 5), RGB(0, 255, 0));  // the cell's background
  // One pure red pixel is enough, since the edges of a smoothed glyph are mixed with the
  // background.
  bool red = false;
  for (int y = 5; y < 25; ++y)
    for (int x = 5; x < 15; ++x) red = red || d.get_pixel(x, y) == RGB(255, 0, 0);
  EXPECT_TRUE(red);
}

TEST(ui_paint, AlphaBlendsAreSourceOverOnPremultipliedPixels) {
  memory_dc src(2, 1);
  src.bitmap().set_pixel(0, 0, 0x80800000);  // red at half alpha, premultiplied
  src.bitmap().set_pixel(1, 0, 0xFF00FF00);  // opaque green
  memory_dc dst(2, 1);
  struct row {
    uint8_t constant;
    bool per_pixel;
    uint32_t expect0, expect1;
  };
  // Worked for the red pixel over white. Constant 255: red 0x80 + 0x7F = 0xFF, green and blue
  // 0x7F. Constant 128 halves the source to 0x40400000, so 191/255 of the white stays: red 64 +
  // 191 = 255, the others 0xBF.
  const row rows[] = {
      {255, true, 0xFFFF7F7F, 0xFF00FF00},
      {128, true, 0xFFFFBFBF, 0xFF7FFF7F},
      // Without per-pixel alpha the source counts as opaque.
      {255, false, 0xFF800000, 0xFF00FF00},
      {128, false, 0xFFBF7F7F, 0xFF7FFF7F},
  };
  for (const auto& r : rows) {
    // Each row needs fresh white, as a blend builds on what is already there.
    dst.fill_rect(RECT{0, 0, 2, 1}, RGB(255, 255, 255));
    dst.alpha_blend(RECT{0, 0, 2, 1}, src, RECT{0, 0, 2, 1}, r.constant, r.per_pixel);
    for (int i = 0; i < 2; ++i) {
      uint32_t got = px(dst, i, 0), want = i ? r.expect1 : r.expect0;
      // Compares channel by channel with a slack of 1 for rounding. Comparing whole words would
      // let a one-step difference in a high channel look huge.
      for (int s = 0; s < 32; s += 8)
        EXPECT_NEAR(static_cast<int>((got >> s) & 0xFF), static_cast<int>((want >> s) & 0xFF), 1)
            << "constant " << int(r.constant) << " per-pixel " << r.per_pixel << " pixel " << i;
    }
  }
}

TEST(ui_paint, LayeredWindowShowsThePremultipliedSurfaceTimesItsAlpha) {
  window_class cls;
  cls.name = u"ui_test_layered";
  register_class(cls);
  // Created at 100, 100 and 10 x 10, so the 300, 200 and 4 x 2 found later can only come from
  // update_layered_window.
  HWND w = create_window_ex(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"ui_test_layered", u"", WS_POPUP, 100,
                            100, 10, 10, nullptr);
  ASSERT_TRUE(w);
  memory_dc pic(4, 2);
  pic.bitmap().set_pixel(0, 0, 0xFFFF0000);
  pic.bitmap().set_pixel(1, 0, 0x80008000);
  POINT at{300, 200};
  SIZE size{4, 2};
  ASSERT_TRUE(update_layered_window(w, &at, &size, pic, POINT{0, 0}, 200, true));
  RECT r;
  get_window_rect(w, &r);
  EXPECT_EQ(r, make_rect(300, 200, 4, 2));
  auto shown = window_content(w);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width(), 4);
  auto near = [](uint32_t got, uint32_t want) {
    for (int s = 0; s < 32; s += 8)
      if (std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)) > 1) return false;
    return true;
  };
  // 255 x 200 / 255 = 200 = 0xC8, and for the next pixel 128 x 200 / 255 is about 100 = 0x64.
  // Colour and alpha shrink together, so the result stays premultiplied.
  EXPECT_TRUE(near(shown->pixel(0, 0), 0xC8C80000)) << std::hex << shown->pixel(0, 0);
  EXPECT_TRUE(near(shown->pixel(1, 0), 0x64006400)) << std::hex << shown->pixel(1, 0);
  EXPECT_EQ(shown->pixel(2, 1), 0u);
  // Constant alpha only: the picture is opaque, then 200/255 of it.
  ASSERT_TRUE(update_layered_window(w, nullptr, nullptr, pic, POINT{0, 0}, 200, false));
  // This pixel was never set. Counted as opaque it is black, so only the alpha is left: 0xC8.
  EXPECT_TRUE(near(window_content(w)->pixel(2, 1), 0xC8000000)) << std::hex << window_content(w)->pixel(2, 1);
  destroy_window(w);
}

namespace {

// A GIF of 1×1 frames, one palette index per frame, 100 ms each.
std::vector<uint8_t> gif_of(const std::vector<int>& indices) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0,
                            255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  for (int i : indices) {
    // Codes are packed from the low bit up. Index 1 gives 4 | 8 | 320 = 0x14C, stored as 4C 01. An
    // index must be 0 to 3, because 4 and 5 are the clear and end codes.
    uint16_t code = static_cast<uint16_t>(4 | (i << 3) | (5 << 6));  // clear, index, end at 3 bits
    std::vector<uint8_t> frame = {0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,
                                  2, 2, static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8), 0};
    g.insert(g.end(), frame.begin(), frame.end());
  }
  g.push_back(0x3B);
  return g;
}

std::vector<uint8_t> png_of(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0, 0, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::vector<uint8_t> out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* v = static_cast<std::vector<uint8_t>*>(closure);
        // cairo hands over the file in pieces, so each one is appended.
        v->insert(v->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

}  // namespace

TEST(ui_image, GifFramesComeInOrderWithTheirDelays) {
  auto gif = gif_of({0, 1, 2});
  auto img = image::from_memory(gif);
  ASSERT_EQ(img->frame_count(), 3);
  EXPECT_EQ(img->width(), 1);
  const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (int f = 0; f < 3; ++f) {
    img->set_active_frame(f);
    // A fresh surface per frame, so a frame that draws nothing cannot pass on the pixel of the one
    // before.
    memory_dc d(1, 1);
    img->draw_at(d, 0, 0);
    EXPECT_EQ(d.bitmap().pixel(0, 0), colours[f]) << "frame " << f;
    EXPECT_EQ(img->frame_delay_ms(f), 100);
  }
  // A number past the end settles on the last frame.
  img->set_active_frame(7);
  EXPECT_EQ(img->active_frame(), 2);
}

TEST(ui_image, BombsAndBrokenDataAreRefusedAndDrawNothing) {
  auto ok = image::from_memory(png_of(3, 2));
  EXPECT_EQ(ok->width(), 3);
  EXPECT_EQ(ok->height(), 2);

  // A PNG whose header claims 100000 × 100000 pixels: refused before decoding.
  auto bomb = png_of(1, 1);
  // 100000 = 0x000186A0, high byte first as PNG stores it. Width and height sit at bytes 16 and
  // 20, after the 8-byte signature and the chunk's length and type.
  const uint8_t big[4] = {0x00, 0x01, 0x86, 0xA0};
  std::copy(big, big + 4, bomb.begin() + 16);
  std::copy(big, big + 4, bomb.begin() + 20);
  int w = 0, h = 0;
  ASSERT_TRUE(peek_image_size(bomb, &w, &h, nullptr));
  EXPECT_EQ(w, 100000);
  struct row {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const auto small = png_of(3, 2);
  // The GIF is tiny in pixels and excessive only in its 2000 frames. The PNG cut at 40 bytes keeps
  // its whole header, which ends at byte 33, so its size can be read but its pixels are missing.
  std::vector<row> rows = {
      {"png bomb", bomb},
      {"gif frame bomb", gif_of(std::vector<int>(2000, 0))},
      {"garbage", std::vector<uint8_t>(64, 0x42)},
      {"truncated png", std::vector<uint8_t>(small.begin(), small.begin() + 40)},
      {"empty", {}},
  };
  for (auto& r : rows) {
    // Refusal shows as an image of size 0, not as a null pointer: the result is used unchecked
    // here, and drawing it has to leave the surface untouched.
    auto img = image::from_memory(r.bytes);
    EXPECT_EQ(img->width(), 0) << r.name;
    EXPECT_EQ(img->height(), 0) << r.name;
    memory_dc d(4, 4);
    img->draw(d, RECT{0, 0, 4, 4});
    EXPECT_EQ(d.bitmap().pixel(1, 1), 0u) << r.name;
  }
  EXPECT_EQ(image::from_file("/nonexistent/x.png")->width(), 0);
}

TEST(ui_image, IconFilesShowTheirLargestPictureAndBadDirectoriesAreRefused) {
  // An .ico of 32-bit pictures (a DIB each, as the skin's icons are): one of
  // 2 x 2 and one of 3 x 3, opaque.
  auto dib_of = [](int n) {
    std::vector<uint8_t> d(40, 0);
    d[0] = 40;
    d[4] = static_cast<uint8_t>(n);
    d[8] = static_cast<uint8_t>(2 * n);  // colour rows and mask rows
    d[12] = 1;
    d[14] = 32;
    for (int i = 0; i < n * n; ++i) d.insert(d.end(), {0x00, 0x00, 0xFF, 0xFF});
    // One bit per pixel padded to 4 bytes, which holds for sides up to 32.
    d.insert(d.end(), static_cast<size_t>(4 * n), 0);  // the mask: rows of 4 bytes
    return d;
  };
  auto icon_of = [](const std::vector<std::vector<uint8_t>>& pics, const std::vector<int>& sides) {
    std::vector<uint8_t> out = {0, 0, 1, 0, static_cast<uint8_t>(pics.size()), 0};
    // Pictures follow the 6-byte header and 16 bytes per entry. With two, the first starts at 38
    // and, being 64 bytes long, puts the second at 102.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * pics.size());
    for (size_t i = 0; i < pics.size(); ++i) {
      uint32_t n = static_cast<uint32_t>(pics[i].size());
      uint8_t side = static_cast<uint8_t>(sides[i]);
      // Only the low two bytes of length and offset are written, so the whole file must stay under
      // 64 KB.
      uint8_t e[16] = {side, side, 0, 0, 1, 0, 32, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0,
                       static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), 0, 0};
      out.insert(out.end(), e, e + 16);
      offset += n;
    }
    for (auto& p : pics) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The smaller picture comes first, so taking the first entry would give 2 and fail.
  auto two = icon_of({dib_of(2), dib_of(3)}, {2, 3});
  int w = 0, h = 0;
  ASSERT_TRUE(peek_image_size(two, &w, &h, nullptr));
  EXPECT_EQ(w, 3);
  auto img = image::from_memory(two);
  EXPECT_EQ(img->width(), 3);
  EXPECT_EQ(img->height(), 3);
  memory_dc d(3, 3);
  img->draw_at(d, 0, 0);
  EXPECT_EQ(d.bitmap().pixel(1, 1), 0xFFFF0000u);

  auto outside = two;
  // The offset is at byte 12 of the entry. It goes from 38 to 240 in a file of 190 bytes, and the
  // intact second picture does not save the file.
  outside[6 + 12] = 0xF0;  // the first picture's offset points past the end
  EXPECT_EQ(image::from_memory(outside)->width(), 0);
}

TEST(ui_image, PartOfAnImageStretchesIntoARectangleAndGreyKeepsAlpha) {
  memory_dc pic(4, 1);
  pic.bitmap().set_pixel(0, 0, 0xFFFF0000);
  pic.bitmap().set_pixel(1, 0, 0xFFFF0000);
  pic.bitmap().set_pixel(2, 0, 0xFF0000FF);
  pic.bitmap().set_pixel(3, 0, 0x80000080);
  // The extra reference is the image's own, so pic keeps its hold on the surface.
  auto img = image::from_surface(cairo_surface_reference(pic.bitmap().surface()));
  memory_dc d(8, 8);
  // Red lies to the left and half-transparent blue to the right of this pixel, so exact blue in
  // both corners shows that scaling mixed in neither neighbour.
  img->draw(d, RECT{0, 0, 8, 8}, RECT{2, 0, 3, 1});  // the blue pixel only
  EXPECT_EQ(d.bitmap().pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(d.bitmap().pixel(7, 7), 0xFF0000FFu);
  auto grey = img->grey_copy();
  EXPECT_EQ(grey->surface() != nullptr, true);
  memory_dc g(4, 1);
  grey->draw_at(g, 0, 0);
  uint32_t red_grey = g.bitmap().pixel(0, 0), half = g.bitmap().pixel(3, 0);
  EXPECT_EQ(red_grey >> 24, 0xFFu);
  // Equal red and blue channels show that the red has gone grey.
  EXPECT_EQ((red_grey >> 16) & 0xFF, red_grey & 0xFF);
  EXPECT_EQ(half >> 24, 0x80u);
}

TEST(ui_image, FileTypeIconsAreNeverEmpty) {
  for (int size : {16, 48, 96}) {
    auto doc = file_type_icon(u"report.txt", false, size);
    auto folder = file_type_icon(u"", true, size);
    EXPECT_EQ(doc->width(), size);
    EXPECT_EQ(folder->width(), size);
    // Compares the pointers, not the pictures: a second request must return the same object.
    EXPECT_EQ(file_type_icon(u"report.txt", false, size), doc) << "cached";
  }
}
