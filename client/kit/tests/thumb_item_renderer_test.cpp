// The list's cell painter on rendered pixels, with skin pictures of solid
// colours (and a shadow picture whose every pixel tells where it came from).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/kit/fonts.h"
#include "client/kit/tests/picture_files.h"
#include "client/kit/tests/window_test_cells.h"
#include "client/kit/thumb_item_renderer.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

using namespace client;
using kit_cells::rgb;

namespace {

// These are 0xRRGGBB values as at() returns them, and they differ from one another so that a pixel
// tells which layer it came from.
constexpr uint32_t kHover = 0x3060C0;
constexpr uint32_t kDown = 0x20A040;
// Has to stay the same grey that canvas() fills with, since tests read it as "nothing was drawn
// here".
constexpr uint32_t kBack = 0x808080;  // the list's own background
// Shadow source pixel (x, y) is 0xXXYY40.
uint32_t shadow_src(int x, int y) { return (static_cast<uint32_t>(x) << 16) | (static_cast<uint32_t>(y) << 8) | 0x40; }

// Gives each test a temporary program directory with its own skin pictures. They are in place
// before a test body constructs its renderer, and TearDown replaces the directory setting before
// the member tmp is destroyed.
class renderer_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1024, 768});
    InitExeDir(platform::utf8_to_utf16(tmp.str()));
    auto view = tmp / "default/MainFrame/MainPanel/ThumbView";
    // The state pictures are 146 by 134, the size of the cells the tests draw, so a solid colour
    // should reach every corner of a cell.
    kit_test::write_png(view / "ThumbItemHover.png", 146, 134, [](int, int) { return kHover; });
    kit_test::write_png(view / "ThumbItemDown.png", 146, 134, [](int, int) { return kDown; });
    // With 35 by 33 pixels both coordinates fit in one colour byte. Source pixel (5, 31), for
    // example, is 0x051F40.
    kit_test::write_png(view / "ThumbShadow.png", 35, 33, shadow_src);
  }
  void TearDown() override { InitExeDir(u""); }

  // All three channels of the fill are equal, so it reads as kBack whatever the channel order of a
  // COLORREF is.
  static std::unique_ptr<ui::memory_dc> canvas(int w, int h) {
    auto d = std::make_unique<ui::memory_dc>(w, h, 1);
    d->fill_rect(ui::RECT{0, 0, w, h}, ui::RGB(0x80, 0x80, 0x80));
    return d;
  }
  // Drops the alpha byte, so results compare directly with the 0xRRGGBB constants.
  static uint32_t at(const std::unique_ptr<ui::memory_dc>& d, int x, int y) { return d->bitmap().pixel(x, y) & 0xFFFFFF; }

  nimbo_test::temp_dir tmp;
};

// The static list owns the pictures until the process ends, so callers may keep the raw pointer
// and never delete it. Growth of the vector moves only the unique_ptrs, and earlier pointers stay
// valid.
CGdiObj* solid_picture(int w, int h, uint32_t colour) {
  static std::vector<std::unique_ptr<CGdiObj>> keep;
  auto bytes = kit_test::png_bytes(w, h, [colour](int, int) { return colour; });
  keep.push_back(std::make_unique<CGdiObj>(bytes.data(), bytes.size()));
  return keep.back().get();
}

// Channel-wise source * a + destination * (1 - a), a = 160 / 255.
uint32_t faded(uint32_t src, uint32_t dst) {
  // Works on one byte at a time and rounds to nearest. White over 0xFF0000 gives red 160 + 95 =
  // 255 and green and blue 160 + 0, so 0xFFA0A0.
  uint32_t out = 0;
  for (int s = 0; s < 24; s += 8) {
    double v = ((src >> s) & 0xFF) * 160.0 / 255 + ((dst >> s) & 0xFF) * 95.0 / 255;
    out |= static_cast<uint32_t>(v + 0.5) << s;
  }
  return out;
}

// Compares channel by channel, because a difference of one in red would be 65536 in the packed
// value. Two levels of slack allow for rounding in the blend.
void expect_near(uint32_t actual, uint32_t expected, const char* what) {
  for (int s = 0; s < 24; s += 8)
    EXPECT_NEAR(static_cast<int>((actual >> s) & 0xFF), static_cast<int>((expected >> s) & 0xFF), 2)
        << what << std::hex << " actual " << actual << " expected " << expected;
}

}  // namespace

// A picture smaller than the box in both directions keeps its size; one that reaches either side
// is scaled to leave a margin of 3 on the limiting axis.
TEST(renderer_fit, PicturesKeepTheirSizeOrShrinkKeepingTheirRatio) {
  struct row {
    ui::RECT cell;
    int w, h;
    ui::RECT fit;
  };
  // The box is the cell less its lowest 28 rows. For 146 x 10 the width becomes 140 and the height
  // 140 * 10 / 146 = 9.6, cut to 9; the top is then (106 - 9) / 2 = 48. The second row only moves
  // the cell, and the result moves with it.
  const row rows[] = {
      {{0, 0, 146, 134}, 100, 60, {23, 23, 123, 83}},        // centred in the upper 146 x 106 box
      {{178, 180, 324, 314}, 100, 60, {201, 203, 301, 263}},
      {{0, 0, 146, 134}, 400, 300, {3, 0, 143, 105}},        // 146 - 6 wide, 140 x 0.75 high
      {{0, 0, 146, 134}, 300, 400, {35, 3, 110, 103}},       // 106 - 6 high, 100 / 1.333 wide
      {{0, 0, 146, 134}, 146, 10, {3, 48, 143, 57}},         // as wide as the box: scaled
      {{0, 0, 146, 134}, 145, 105, {0, 0, 145, 105}},        // just fits
  };
  for (const row& r : rows) {
    EXPECT_EQ(ThumbnailFitRect(r.cell, r.w, r.h), r.fit) << r.w << " x " << r.h;
  }
}

TEST_F(renderer_test, ThumbnailCellDrawsStateBackgroundPictureAndShadow) {
  CThumbItemRenderer renderer;
  // At this origin the 100 x 60 picture lands at 10 + 23 = 33 and 20 + 23 = 43. The shadow
  // coordinates below depend on both the cell and the picture size, so changing either means
  // working them out again.
  const ui::RECT cell{10, 20, 156, 154};
  auto d = canvas(200, 200);
  DrawThumbnailCell(2, cell, &renderer, d.get(), solid_picture(100, 60, 0xFF0000));
  EXPECT_EQ(at(d, 10, 20), kDown);
  EXPECT_EQ(at(d, 155, 153), kDown);
  EXPECT_EQ(at(d, 9, 20), kBack);
  // The picture at (33, 43)-(133, 103).
  EXPECT_EQ(at(d, 33, 43), 0xFF0000u);
  // Right and bottom are exclusive, so (132, 102) is the picture's last pixel.
  EXPECT_EQ(at(d, 132, 102), 0xFF0000u);
  // The shadow: widened to (30, 42)-(136, 105); copied pieces show their
  // source pixel, stretched ones at least their source row or column.
  struct piece {
    // x and y are on the canvas; sx and sy are the pixel of the shadow picture expected there.
    int x, y, sx, sy;
  };
  // The points come in pairs, two opposite corners of one copied piece. From (30, 42) to (32, 44)
  // the source also moves by two, from (2, 4) to (4, 6), which shows that the piece is not scaled.
  for (piece p : {piece{30, 42, 2, 4}, piece{32, 44, 4, 6}, piece{30, 103, 2, 31}, piece{32, 104, 4, 32},
                  piece{133, 42, 32, 4}, piece{135, 44, 34, 6}, piece{133, 103, 32, 31}, piece{135, 104, 34, 32},
                  piece{33, 103, 5, 31}, piece{35, 104, 7, 32}, piece{130, 103, 30, 31}, piece{132, 104, 32, 32}}) {
    EXPECT_EQ(at(d, p.x, p.y), shadow_src(p.sx, p.sy)) << p.x << "," << p.y;
  }
  struct stretched {
    // Scaling may blend neighbouring source pixels, so a range of source columns and rows is
    // accepted instead of one exact pixel.
    int x, y, sx_min, sx_max, sy_min, sy_max;
  };
  // Across its narrow side an edge must still match exactly: canvas column 31 comes from source
  // column 3, while its row may be anything from 13 to 18.
  for (stretched p : {stretched{31, 46, 3, 3, 13, 18}, stretched{31, 101, 3, 3, 13, 18},     // left edge
                      stretched{134, 46, 33, 33, 7, 9}, stretched{134, 101, 33, 33, 7, 9},   // right edge
                      stretched{33, 42, 5, 32, 4, 4}, stretched{132, 42, 5, 32, 4, 4},       // top edge
                      stretched{36, 103, 8, 13, 31, 32}, stretched{129, 104, 8, 13, 31, 32}}) {  // bottom middle
    // Turns the colour back into a source position: 0x031040 means column 3, row 16.
    uint32_t v = at(d, p.x, p.y);
    int sx = static_cast<int>(v >> 16), sy = static_cast<int>((v >> 8) & 0xFF);
    EXPECT_TRUE(sx >= p.sx_min && sx <= p.sx_max && sy >= p.sy_min && sy <= p.sy_max)
        << p.x << "," << p.y << std::hex << " got " << v;
  }
  // Row 41 lies inside the cell, just above the shadow's first row 42, so the state background
  // must still show.
  EXPECT_EQ(at(d, 33, 41), kDown) << "nothing above the widened top";

  // State 0 keeps the list's background; no picture (or an empty one): the background only.
  auto plain = canvas(200, 200);
  // (12, 22) is inside the cell but clear of picture and shadow, so it shows whether state 0
  // painted a background.
  DrawThumbnailCell(0, cell, &renderer, plain.get(), solid_picture(100, 60, 0xFF0000));
  EXPECT_EQ(at(plain, 12, 22), kBack);
  EXPECT_EQ(at(plain, 50, 50), 0xFF0000u);
  // A null pointer and an object without a picture must behave alike. (80, 80) is where the
  // picture would be and (30, 42) is the shadow's corner, so neither may be drawn.
  CGdiObj empty;
  for (CGdiObj* image : {static_cast<CGdiObj*>(nullptr), &empty}) {
    auto hot = canvas(200, 200);
    DrawThumbnailCell(1, cell, &renderer, hot.get(), image);
    EXPECT_EQ(at(hot, 80, 80), kHover);
    EXPECT_EQ(at(hot, 30, 42), kHover);
  }
}

TEST_F(renderer_test, FadedCellsShowTheBackgroundAtAlpha160OverThePicture) {
  CThumbItemRenderer renderer;
  const ui::RECT cell{10, 20, 156, 154};
  struct row {
    int state;
    uint32_t background;
  };
  // State 0 is blended as white here, whereas the unfaded cell leaves the list's background alone
  // in that state.
  for (row r : {row{0, 0xFFFFFF}, row{1, kHover}, row{2, kDown}}) {
    auto d = canvas(200, 200);
    DrawThumbnailCellFaded(r.state, cell, &renderer, d.get(), solid_picture(100, 60, 0xFF0000));
    // The background is the source and the picture the destination, so the picture shines through
    // at 95 / 255. In state 0 the expected colour is 0xFFA0A0.
    expect_near(at(d, 50, 60), faded(r.background, 0xFF0000), "over the picture");
    expect_near(at(d, 15, 25), faded(r.background, kBack), "beside it");
    // Column 31 belongs to the shadow's left edge in an unfaded cell. Here it has to equal the
    // plain blend exactly, as even a faint shadow would change it.
    EXPECT_EQ(at(d, 31, 70), faded(r.background, kBack)) << "no shadow";
    EXPECT_EQ(at(d, 5, 25), kBack);
  }
  // An icon cell: the icon goes into the background first, then the whole
  // cell is blended over the list.
  large_icon_drawer_ptr drawer(new CWin7LargeIconDrawer(solid_picture(96, 96, 0x0000FF)->picture()));
  // The icon's place is asked for instead of written out, so the probe 10 pixels inside it follows
  // the layout.
  const ui::RECT icon = LargeIconRect(cell);
  for (row r : {row{0, 0xFFFFFF}, row{2, kDown}}) {
    auto d = canvas(200, 200);
    DrawIconCellFaded(cell, &renderer, d.get(), r.state, drawer.get());
    // The roles are reversed from the thumbnail case: the icon is part of the source. Its colour
    // is therefore the same in both states, 0x3030D0, with no trace of the state background
    // beneath it.
    expect_near(at(d, icon.left + 10, icon.top + 10), faded(0x0000FF, kBack), "the icon");
    // (12, 150) is near the cell's lower left corner, below the icon, where only the state
    // background was blended.
    expect_near(at(d, 12, 150), faded(r.background, kBack), "the background");
    EXPECT_EQ(at(d, 5, 25), kBack);
  }
}

TEST_F(renderer_test, IconCellsDrawTheStateAndTheDrawerInTheCell) {
  CThumbItemRenderer renderer;
  large_icon_drawer_ptr drawer(new CWin7LargeIconDrawer(solid_picture(96, 96, 0x0000FF)->picture()));
  // The 96 x 96 icon is centred across the cell, 20 + (146 - 96) / 2 = 45, and starts 5 below its
  // top. It covers (45, 15) to (140, 110), and (141, 111) is the first pixel past it.
  const ui::RECT cell{20, 10, 166, 144};
  struct row {
    int state;
    uint32_t background;
  };
  for (row r : {row{0, kBack}, row{1, kHover}, row{2, kDown}}) {
    auto d = canvas(200, 200);
    DrawIconCell(&renderer, cell, d.get(), r.state, drawer.get());
    EXPECT_EQ(at(d, 22, 140), r.background);
    EXPECT_EQ(at(d, 45, 15), 0x0000FFu) << "the icon's corner";
    EXPECT_EQ(at(d, 140, 110), 0x0000FFu);
    EXPECT_EQ(at(d, 141, 111), r.background);
  }
  auto d = canvas(200, 200);
  // Without a drawer the cell still gets its state background, also where the icon would have
  // been.
  DrawIconCell(&renderer, cell, d.get(), 1, nullptr);
  EXPECT_EQ(at(d, 80, 60), kHover);
}

TEST_F(renderer_test, RowBackgroundsFillAndOutlineHotAndSelectedRows) {
  CThumbItemRenderer renderer;
  struct row {
    int state;
    uint32_t fill, outline;
  };
  // Right and bottom are exclusive, so the outline runs through column 59 and row 28, inside the
  // rectangle. The four corners and one point of the bottom edge are probed.
  const ui::RECT r{5, 5, 60, 29};
  for (row c : {row{0, kBack, kBack}, row{1, 0xF3FAFF, 0xDAF6FE}, row{2, 0xE7F5FF, 0xC1F0FE}}) {
    auto d = canvas(80, 40);
    DrawRowBackground(c.state, &renderer, r, d.get());
    EXPECT_EQ(at(d, 30, 15), c.fill) << c.state;
    for (ui::POINT p : {ui::POINT{5, 5}, ui::POINT{59, 5}, ui::POINT{59, 28}, ui::POINT{5, 28}, ui::POINT{30, 28}})
      EXPECT_EQ(at(d, p.x, p.y), c.outline) << c.state << " at " << p.x << "," << p.y;
    // Column 60 and row 29 are the first ones outside the row and must stay untouched in every
    // state.
    EXPECT_EQ(at(d, 60, 15), kBack);
    EXPECT_EQ(at(d, 30, 29), kBack);
  }
}

TEST(renderer_keyword, RunsJoinAdjacentOccurrencesIgnoringCase) {
  struct row {
    std::u16string text, keyword;
    std::vector<std::u16string> runs;
    std::vector<int> positions;
  };
  // In "xabABy" the matches at 1 and 3 touch and become one run, spelt as in the text. In "aaa"
  // the search for "aa" goes on after the first match, so the overlapping one at 1 does not
  // lengthen the run. An empty keyword gives no runs.
  const row rows[] = {
      {u"xabABy", u"AB", {u"abAB"}, {1}},
      {u"xab-ab", u"ab", {u"ab", u"ab"}, {1, 4}},
      {u"xab-ab", u"AB", {u"ab", u"ab"}, {1, 4}},
      {u"aaa", u"aa", {u"aa"}, {0}},
      {u"ABab-Ab", u"ab", {u"ABab", u"Ab"}, {0, 5}},
      {u"report", u"xyz", {}, {}},
      {u"report", u"", {}, {}},
      {u"ab", u"abc", {}, {}},
  };
  for (const row& r : rows) {
    // The two lists run in parallel: positions[i] is the index in the text where runs[i] starts.
    std::vector<std::u16string> runs;
    std::vector<int> positions;
    FindKeywordRuns(r.text, r.keyword, &runs, &positions);
    EXPECT_EQ(runs, r.runs) << platform::utf16_to_utf8(r.text);
    EXPECT_EQ(positions, r.positions) << platform::utf16_to_utf8(r.text);
  }
}

namespace {

// Sorts pixels of antialiased text on white into no ink, ordinary text and highlighted text.
enum class ink { none, plain, red };
ink ink_at(const ui::memory_dc& d, int x, int y) {
  uint32_t v = d.bitmap().pixel(x, y);
  int r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
  // Edges of red glyphs are pale reds, of black ones greys.
  if (r > g + 40 && r > b + 40) return ink::red;
  // Nearly equal channels mean grey, and the limit of 200 keeps white and the faintest glyph edges
  // from counting as ink.
  if (std::max({r, g, b}) - std::min({r, g, b}) < 24 && r < 200) return ink::plain;
  return ink::none;
}

// For each column of the line: the ink found in it (red wins).
std::vector<ink> columns(const ui::memory_dc& d, const ui::RECT& r) {
  // Covers the full bitmap width and takes only top and bottom from r, so the index of an entry is
  // the canvas column, and ink outside the rectangle is seen too.
  std::vector<ink> out;
  for (int x = 0; x < d.bitmap().width(); ++x) {
    ink k = ink::none;
    for (int y = r.top; y < r.bottom; ++y) {
      ink i = ink_at(d, x, y);
      // Plain ink only replaces none, while red replaces either, so the order of the pixels within
      // a column does not matter.
      if (i == ink::red || (i == ink::plain && k == ink::none)) k = i;
    }
    out.push_back(k);
  }
  return out;
}

}  // namespace

TEST_F(renderer_test, NamesShowEachPieceOnceWithTheRunsInRed) {
  CThumbItemRenderer renderer;
  renderer.SetKeyword(u"ab");
  // A fixed-width face lets the position of each character be computed from the measure of the
  // text before it, for both alignments.
  auto face = ui::create_font(ui::font_desc{ui_test::fixed_face(), -12});
  const std::u16string text = u"xx ab yy AB zz";
  for (bool centred : {false, true}) {
    ui::memory_dc d(300, 24, 1);
    d.fill_rect(ui::RECT{0, 0, 300, 24}, ui::RGB(255, 255, 255));
    d.select_font(face);
    d.set_bk_mode(ui::TRANSPARENT);
    d.set_text_color(ui::RGB(0, 0, 0));
    const ui::RECT r{10, 0, 290, 24};
    if (centred) {
      DrawNameWithKeywordCentred(&d, &renderer, text, r);
    } else {
      DrawNameWithKeyword(r, &d, &renderer, text);
    }
    // The runs are drawn in another colour on the caller's context, which has to get its own
    // colour back.
    EXPECT_EQ(d.text_color(), ui::RGB(0, 0, 0)) << "colour restored";
    // Where each character starts, from the whole line's measure (a
    // monospaced face, so pieces drawn apart line up with it).
    int total = d.text_extent(text).cx;
    int left = centred ? r.left + (r.width() - total) / 2 : r.left;
    // Gives the left edge of character i; for i = text.size() it gives the end of the line.
    auto x_of = [&](size_t i) { return left + d.text_extent(text.substr(0, i)).cx; };
    auto cols = columns(d, r);
    auto count = [&](size_t from, size_t to, ink k) {
      int n = 0;
      // Skips the outermost column at each end, because smoothed glyph edges can spill into the
      // neighbouring character.
      for (int x = x_of(from) + 1; x < x_of(to) - 1; ++x) n += cols[static_cast<size_t>(x)] == k;
      return n;
    };
    // Character ranges with an exclusive end: "xx", "yy" and "zz" here, "ab" and "AB" below. The
    // blanks between them are not probed, and the second run shows that case is ignored.
    for (auto [from, to] : {std::pair<size_t, size_t>{0, 2}, {6, 8}, {12, 14}}) {
      EXPECT_GT(count(from, to, ink::plain), 2) << "plain piece " << from << " centred " << centred;
      EXPECT_EQ(count(from, to, ink::red), 0);
    }
    for (auto [from, to] : {std::pair<size_t, size_t>{3, 5}, {9, 11}}) {
      EXPECT_GT(count(from, to, ink::red), 2) << "run " << from << " centred " << centred;
      EXPECT_EQ(count(from, to, ink::plain), 0);
    }
    // Ink before or after the line would mean that a piece was drawn a second time or in the wrong
    // place.
    for (int x = 0; x < x_of(0) - 1; ++x) EXPECT_EQ(cols[static_cast<size_t>(x)], ink::none) << x;
    for (int x = x_of(text.size()) + 1; x < 300; ++x) EXPECT_EQ(cols[static_cast<size_t>(x)], ink::none) << x;
  }
}

TEST_F(renderer_test, ANameThatDoesNotFitEndsWithAnEllipsis) {
  CThumbItemRenderer renderer;
  renderer.SetKeyword(u"ab");
  auto face = ui::create_font(ui::font_desc{ui_test::fixed_face(), -12});
  // Every drawing gets a fresh canvas with the same font and settings, so two results can be
  // compared pixel by pixel. The canvas is 20 columns wider than the text rectangle, which makes
  // any overrun visible.
  auto draw = [&](const std::function<void(ui::memory_dc&)>& f) {
    auto d = std::make_unique<ui::memory_dc>(120, 24, 1);
    d->fill_rect(ui::RECT{0, 0, 120, 24}, ui::RGB(255, 255, 255));
    d->select_font(face);
    d->set_bk_mode(ui::TRANSPARENT);
    f(*d);
    return d;
  };
  const ui::RECT r{0, 0, 100, 24};
  constexpr UINT cut = ui::DT_NOPREFIX | ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_END_ELLIPSIS;
  // The first plain piece overruns: it alone is drawn, cut with the ellipsis.
  auto keyword = draw([&](ui::memory_dc& d) { DrawNameWithKeyword(r, &d, &renderer, u"a-long-long-long-prefix ab"); });
  // The reference is the whole text drawn in one call with the ellipsis flags. It needs its own
  // rectangle because draw_text takes a mutable one and r is const.
  auto expected = draw([&](ui::memory_dc& d) {
    ui::RECT e = r;
    d.draw_text(u"a-long-long-long-prefix ab", &e, cut);
  });
  // No pixel may differ, so the keyword at the end of the text must leave no trace once the first
  // piece has been cut.
  EXPECT_EQ(ui_test::count_different(keyword->bitmap(), expected->bitmap(), 0), 0);
  // A run that overruns is cut in red; nothing follows it.
  auto run = draw([&](ui::memory_dc& d) { DrawNameWithKeyword(r, &d, &renderer, u"xx abababababababababab tail"); });
  auto cols = columns(*run, r);
  // Starting at -1 makes a missing run fail the check for more than 80. Red has to come near the
  // right edge at 100 without reaching it, and the only plain ink is the "xx" at the start.
  int last_red = -1, last_plain = -1;
  for (int x = 0; x < 120; ++x) {
    if (cols[static_cast<size_t>(x)] == ink::red) last_red = x;
    if (cols[static_cast<size_t>(x)] == ink::plain) last_plain = x;
  }
  EXPECT_GT(last_red, 80);
  EXPECT_LT(last_red, 100);
  EXPECT_LT(last_plain, 20) << "no tail after the cut run";
  // Without a keyword: the plain ellipsised line.
  renderer.SetKeyword(u"");
  auto none = draw([&](ui::memory_dc& d) { DrawNameWithKeyword(r, &d, &renderer, u"a-long-long-long-prefix ab"); });
  EXPECT_EQ(ui_test::count_different(none->bitmap(), expected->bitmap(), 0), 0);
}

TEST(renderer_icons, GreyIconsTakeTheMeanOfTheChannelsAndKeepAlpha) {
  EXPECT_EQ(MakeGrayIcon(nullptr), nullptr);
  EXPECT_EQ(MakeGrayIcon(std::make_shared<ui::image>()), nullptr) << "no colour bitmap";
  ui::bitmap b(2, 1, 1);
  // The mean of 30, 60 and 90 is 60, or 0x3C. In the second pixel the stored values 0x40, 0x20 and
  // 0 average to 0x20, and the alpha of 0x80 stays.
  b.set_pixel(0, 0, 0xFF1E3C5Au);  // (30, 60, 90)
  b.set_pixel(1, 0, 0x80402000u);  // half transparent, premultiplied
  // The image is handed a reference of its own, because b goes on holding the same surface.
  auto icon = ui::image::from_surface(cairo_surface_reference(b.surface()));
  auto grey = MakeGrayIcon(icon);
  ASSERT_NE(grey, nullptr);
  ASSERT_NE(grey, icon);
  ui::bitmap out(grey->surface());
  cairo_surface_reference(grey->surface());  // `out` adopts one reference
  EXPECT_EQ(out.pixel(0, 0), 0xFF3C3C3Cu);
  EXPECT_EQ(out.pixel(1, 0), 0x80202020u);
}

TEST(renderer_arrows, SortArrowsArePaintedPixelByPixel) {
  // L light, M middle, D dark, . untouched; the rectangle (10, 10)-(17, 13)
  // as the header passes it (7 x 3), the triangle on its edges included.
  struct row {
    int direction;
    std::vector<std::string> rows;  // y = 10..13, x = 10..17
  };
  // Direction 1 points up and 0 down; any other value paints nothing. Right and bottom count as
  // inside here, so the 7 x 3 rectangle yields 8 columns and 4 rows, each row one pixel wider on
  // both sides than the one nearer the tip.
  const row rows[] = {
      {1, {"...LL...", "..LMML..", ".LMDDML.", "LMDDDDML"}},
      {0, {"LMDDDDML", ".LMDDML.", "..LMML..", "...LL..."}},
      {2, {"........", "........", "........", "........"}},
      {-1, {"........", "........", "........", "........"}},
  };
  for (const row& r : rows) {
    ui::memory_dc d(30, 30, 1);
    d.fill_rect(ui::RECT{0, 0, 30, 30}, ui::RGB(255, 255, 255));
    DrawSortArrow(r.direction, ui::RECT{10, 10, 17, 13}, &d);
    std::vector<std::string> got;
    // Reads one pixel more on every side than the arrow may use, so paint outside the rectangle
    // shows up as well.
    for (int y = 9; y <= 14; ++y) {
      std::string line;
      for (int x = 9; x <= 18; ++x) {
        ui::COLORREF c = d.get_pixel(x, y);
        // An unexpected colour becomes '?', which matches no expected row, so it cannot pass for
        // an untouched pixel.
        line += c == kSortArrowLight ? 'L' : c == kSortArrowMiddle ? 'M' : c == kSortArrowDark ? 'D'
                : c == ui::RGB(255, 255, 255)                         ? '.'
                                                                      : '?';
      }
      got.push_back(line);
    }
    // Puts a frame of untouched pixels around the expected rows, to match the wider area read
    // above.
    std::vector<std::string> want{".........."};
    for (const auto& s : r.rows) want.push_back("." + s + ".");
    want.push_back("..........");
    EXPECT_EQ(got, want) << "direction " << r.direction;
  }
}

TEST_F(renderer_test, MissingSkinPicturesLeaveEmptyStates) {
  // The pictures that SetUp wrote have to go before the renderer is constructed, so that it never
  // has them to load.
  std::filesystem::remove_all(tmp / "default");
  CThumbItemRenderer renderer;
  auto d = canvas(200, 200);
  DrawThumbnailCell(2, ui::RECT{0, 0, 146, 134}, &renderer, d.get(), solid_picture(100, 60, 0xFF0000));
  // Combines a missing state picture with a missing drawer, which leaves this call neither a skin
  // picture nor an icon to draw.
  DrawIconCellFaded(ui::RECT{0, 0, 146, 134}, &renderer, d.get(), 1, nullptr);
  // The cell ends at (146, 134), so this point checks that the surroundings stay as they were
  // after both calls have returned.
  EXPECT_EQ(at(d, 160, 160), kBack);
}
