// The large-icon drawers on rendered pixels, and the type icons behind them
// from the desktop's icon theme.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <string>

#include "client/app/large_icons.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "tests/support/temp_dir.h"

using namespace client;

namespace {

// Colours here read as 0xAARRGGBB, so this is opaque blue: alpha FF on top, blue FF in the lowest
// byte.
constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kWhitePx = 0xFFFFFFFFu;

// A solid picture of premultiplied ARGB.
ui::image_ptr solid(int w, int h, uint32_t argb) {
  ui::bitmap b(w, h, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.set_pixel(x, y, argb);
  // Cairo may hold back drawing, so the surface is flushed before it is shared as a picture.
  cairo_surface_flush(b.surface());
  // The bitmap dies with this function; the extra reference keeps its surface alive for the
  // returned picture.
  return ui::image::from_surface(cairo_surface_reference(b.surface()));
}

// The bounding box of the pixels that are not `background`.
ui::RECT painted(const ui::bitmap& b, uint32_t background) {
  // The box starts inside out, left and top at the far edges and right and bottom at 0, so the
  // first differing pixel sets all four sides. Right and bottom are exclusive: a lone pixel at (5,
  // 7) gives {5, 7, 6, 8}.
  ui::RECT r{b.width(), b.height(), 0, 0};
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      if (b.pixel(x, y) != background) r = ui::RECT{std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1), std::max(r.bottom, y + 1)};
  // If every pixel matched the background, left is still the full width and right still 0, which
  // is turned into the zero rectangle that the no-picture check compares with.
  return r.left <= r.right ? r : ui::RECT{};
}

// Compares what the two pictures paint, not their objects, each on a fresh 96 x 96 canvas.
// Anything outside that square goes unseen, and both pointers must be non-null.
bool same_pixels(const ui::image_ptr& a, const ui::image_ptr& b) {
  ui::memory_dc da(96, 96, 1), db(96, 96, 1);
  a->draw_at(da, 0, 0);
  b->draw_at(db, 0, 0);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      if (da.bitmap().pixel(x, y) != db.bitmap().pixel(x, y)) return false;
  return true;
}

class large_icons : public ::testing::Test {
 protected:
  void SetUp() override { ui::init_headless(ui::SIZE{1024, 768}); }
};

}  // namespace

TEST_F(large_icons, JumboDrawersBlendIntoTheRaisedCentreOfTheCell) {
  const ui::RECT cell{100, 50, 246, 184};  // a thumbnail cell, 146 x 134
  // Worked out from the cell's corner: 100 + 25 = 125 across and 50 + 19 - 14 = 55 down; adding 96
  // to each gives 221 and 151.
  const ui::RECT expected{125, 55, 221, 151};  // (146 - 96) / 2, (134 - 96) / 2 - 6 - 8
  EXPECT_EQ(LargeIconRect(cell), expected);
  large_icon_drawer_ptr seven(new CWin7LargeIconDrawer(solid(96, 96, kBlue)));
  large_icon_drawer_ptr eight(new CWin8_1LargeIconDrawer);
  // The colour is premultiplied, so half-strength blue is stored as 0x80 in both the alpha and the
  // blue byte.
  eight->SetIcon(solid(96, 96, 0x80000080u));  // half-transparent blue
  ASSERT_NE(eight->GetIcon(), nullptr);
  for (ILargeIconDrawer* d : {seven.get(), eight.get()}) {
    // Both states must paint exactly the same box, so a drawer that added a frame or highlight
    // outside the picture in state 2 would fail here.
    for (int state : {0, 2}) {
      ui::memory_dc dc(300, 200, 1);
      dc.fill_rect(ui::RECT{0, 0, 300, 200}, ui::RGB(255, 255, 255));
      d->Draw(&dc, &cell, state);
      EXPECT_EQ(painted(dc.bitmap(), kWhitePx), expected) << "state " << state;
    }
  }
  // Per-pixel alpha: the half-transparent picture shows the white below.
  ui::memory_dc dc(300, 200, 1);
  dc.fill_rect(ui::RECT{0, 0, 300, 200}, ui::RGB(255, 255, 255));
  eight->Draw(&dc, &cell, 0);
  uint32_t mid = dc.bitmap().pixel(150, 100);
  // Over white, red is 0 + 255 x (1 - 128/255) = 127, with 2 of slack for rounding; blue is 128 +
  // 127 = 255, so it stays full.
  EXPECT_NEAR(static_cast<int>((mid >> 16) & 0xFF), 127, 2);
  EXPECT_EQ(mid & 0xFF, 0xFFu);

  // Without a picture nothing is drawn.
  large_icon_drawer_ptr empty(new CWin8_1LargeIconDrawer);
  large_icon_drawer_ptr empty7(new CWin7LargeIconDrawer);
  for (ILargeIconDrawer* d : {empty.get(), empty7.get()}) {
    // This canvas is not filled first, so its untouched pixels read 0 and that is the background
    // to look for.
    ui::memory_dc blank(300, 200, 1);
    d->Draw(&blank, &cell, 0);
    EXPECT_EQ(painted(blank.bitmap(), 0), ui::RECT{});
  }
}

TEST_F(large_icons, FramedDrawerCentresA48PixelIconInItsFrame) {
  const ui::RECT cell{10, 20, 156, 154};
  large_icon_drawer_ptr xp(new CWinXPLargeIconDrawer(solid(48, 48, kBlue)));
  struct row {
    int state;
    ui::COLORREF frame;
  };
  // States 0 and 1 share the normal frame colour; only state 2 switches to the selected one.
  for (row r : {row{0, kLargeIconFrameNormal}, row{1, kLargeIconFrameNormal}, row{2, kLargeIconFrameSelected}}) {
    ui::memory_dc dc(200, 200, 1);
    dc.fill_rect(ui::RECT{0, 0, 200, 200}, ui::RGB(255, 255, 255));
    xp->Draw(&dc, &cell, r.state);
    EXPECT_EQ(painted(dc.bitmap(), kWhitePx), (ui::RECT{35, 26, 129, 120})) << "frame (25, 6)-(119, 100) from the corner";
    EXPECT_EQ(dc.get_pixel(35, 26), r.frame) << r.state;
    // The far edges are exclusive, so the frame's last pixel is (129 - 1, 120 - 1).
    EXPECT_EQ(dc.get_pixel(128, 119), r.frame);
    EXPECT_EQ(dc.get_pixel(36, 27), ui::RGB(255, 255, 255)) << "outline only";
    // The icon: 48 px centred in the 94-px frame.
    EXPECT_EQ(dc.get_pixel(58, 49), ui::RGB(0, 0, 255));
    // The icon starts (94 - 48) / 2 = 23 inside the frame, at 35 + 23 = 58 and 26 + 23 = 49, and
    // its last pixel is 47 further on, at (105, 96). The two checks below step one pixel outside
    // it on each side.
    EXPECT_EQ(dc.get_pixel(105, 96), ui::RGB(0, 0, 255));
    EXPECT_EQ(dc.get_pixel(57, 49), ui::RGB(255, 255, 255));
    EXPECT_EQ(dc.get_pixel(106, 96), ui::RGB(255, 255, 255));
  }
  // Without an icon the frame is still drawn.
  large_icon_drawer_ptr bare(new CWinXPLargeIconDrawer);
  ui::memory_dc dc(200, 200, 1);
  bare->Draw(&dc, &cell, 2);
  EXPECT_EQ(dc.get_pixel(35, 26), kLargeIconFrameSelected);
  // This point lies where an icon would be; it stays untouched, so a missing icon leaves no filler
  // behind.
  EXPECT_EQ(dc.bitmap().pixel(80, 70), 0u);
}

TEST_F(large_icons, TypesGetTheirOwnIconsAndOneIndexPerDistinctPicture) {
  auto text = GetTypeIconBitmap(u"notes.txt", false);
  auto picture = GetTypeIconBitmap(u"photo.png", false);
  // The folder flag outranks the name: despite its .txt ending this must not look like the text
  // icon.
  auto folder = GetTypeIconBitmap(u"ignored.txt", true);
  for (const auto& i : {text, picture, folder}) {
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->width(), 96);
    EXPECT_EQ(i->height(), 96);
  }
  EXPECT_FALSE(same_pixels(text, picture)) << "two types, two icons";
  EXPECT_FALSE(same_pixels(text, folder));
  // Each call makes a picture of its own for the drawer to free.
  EXPECT_NE(GetTypeIconBitmap(u"notes.txt", false), text);
  // A name that would leave a folder is only a name here.
  EXPECT_TRUE(same_pixels(GetTypeIconBitmap(u"..", false), GetTypeIconBitmap(u"other", false)));

  // The index depends on the extension alone, whatever its case: a.txt and B.TXT share one, as
  // c.png and d.png do below.
  int txt = GetTypeIconIndex(u"a.txt", false);
  EXPECT_EQ(GetTypeIconIndex(u"B.TXT", false), txt);
  int png = GetTypeIconIndex(u"c.png", false);
  int dir = GetTypeIconIndex(u"", true);
  EXPECT_NE(png, txt);
  EXPECT_NE(dir, txt);
  EXPECT_NE(dir, png);
  EXPECT_EQ(GetTypeIconIndex(u"d.png", false), png);
  auto jumbo = GetJumboIconBitmap(png);
  ASSERT_NE(jumbo, nullptr);
  // An index leads back to the same picture that a direct lookup by type gives, though the two
  // came from different file names.
  EXPECT_TRUE(same_pixels(jumbo, picture));
  EXPECT_EQ(GetJumboIconBitmap(-1), nullptr);
  // Indexes outside the list, below or above it, give null instead of a picture.
  EXPECT_EQ(GetJumboIconBitmap(100000), nullptr);
}

TEST_F(large_icons, LocalPathsGetTheirTypeIconsAndAMissingPathNone) {
  nimbo_test::temp_dir tmp;
  // The content is no valid PNG, so an icon that matches the type's proves that the file itself
  // was not decoded.
  nimbo_test::write_file(tmp / "shot.png", "not read");
  std::filesystem::create_directories(tmp / "sub");
  auto file = GetItemIconBitmap(platform::utf8_to_utf16((tmp / "shot.png").string()));
  auto dir = GetItemIconBitmap(platform::utf8_to_utf16((tmp / "sub").string()));
  ASSERT_NE(file, nullptr);
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(same_pixels(file, GetTypeIconBitmap(u"x.png", false)));
  EXPECT_TRUE(same_pixels(dir, GetTypeIconBitmap(u"", true)));
  // Unlike the lookup by type, which works on a bare name, this one needs the path to exist.
  EXPECT_EQ(GetItemIconBitmap(platform::utf8_to_utf16((tmp / "gone.txt").string())), nullptr);
}
