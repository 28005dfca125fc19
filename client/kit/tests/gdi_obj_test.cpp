// Pictures, skin folder, GIF steps, the drawing routines and the kit fonts,
// checked on rendered pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/tests/picture_files.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "tests/support/temp_dir.h"

using namespace client;
using kit_test::opaque;

namespace {

class kit_pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1024, 768});
    InitExeDir(platform::utf8_to_utf16(tmp.str()));
  }
  void TearDown() override { InitExeDir(u""); }
  nimbo_test::temp_dir tmp;
};

uint32_t red_of(const ui::bitmap& b, int x, int y) { return (b.pixel(x, y) >> 16) & 0xFF; }

}  // namespace

TEST_F(kit_pictures, SkinPathsLoadWithEitherSeparatorAndAnyCase) {
  kit_test::write_png(tmp / "default/MainFrame/share/pic.png", 3, 2, [](int, int) { return 0x00FF00u; });
  EXPECT_EQ(GetExeDir(), platform::utf8_to_utf16(tmp.str()));
  EXPECT_EQ(LoadSkinImage(u""), nullptr);
  for (const char16_t* rel : {u"MainFrame/share/pic.png", u"MainFrame\\share\\pic.png", u"MainFrame/Share/pic.png"}) {
    auto img = LoadSkinImage(rel);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->GetWidth(), 3) << platform::utf16_to_utf8(rel);
    EXPECT_EQ(img->GetHeight(), 2);
    EXPECT_EQ(img->rect(), (ui::RECT{0, 0, 3, 2}));
  }
  // A missing picture is an empty object that draws nothing.
  auto missing = LoadSkinImage(u"MainFrame/none.png");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->GetWidth(), 0);
  ui::memory_dc d(4, 4);
  DrawImage(ui::RECT{0, 0, 4, 4}, &d, missing.get());
  EXPECT_EQ(d.bitmap().pixel(1, 1), 0u);
  // Without the override the program's own folder is back.
  InitExeDir(u"");
  EXPECT_EQ(GetExeDir(), platform::utf8_to_utf16(platform::program_directory()));
}

TEST_F(kit_pictures, ImageObjectsFromFileMemoryAndResources) {
  auto bytes = kit_test::png_bytes(5, 4, [](int x, int) { return x < 2 ? 0xFF0000u : 0x0000FFu; });
  kit_test::add_resource("PNG", "kit_test_5x4", bytes);
  nimbo_test::write_file(tmp / "p.png", std::string(bytes.begin(), bytes.end()));
  std::u16string path = platform::utf8_to_utf16((tmp / "p.png").string());

  CGdiObj from_file(path.c_str()), from_memory(bytes.data(), bytes.size()), from_resource(png_resource, "kit_test_5x4");
  for (CGdiObj* o : {&from_file, &from_memory, &from_resource}) {
    EXPECT_EQ(o->GetWidth(), 5);
    EXPECT_EQ(o->GetHeight(), 4);
  }
  EXPECT_EQ(from_file.path(), path);
  EXPECT_EQ(CGdiObj(static_cast<const char16_t*>(nullptr)).GetWidth(), 0);
  EXPECT_EQ(CGdiObj(png_resource, "kit_test_none").GetWidth(), 0);

  // No bytes: false, the old picture stays. Free empties; the object reloads.
  EXPECT_FALSE(from_memory.LoadFromMemory(nullptr, 0));
  EXPECT_EQ(from_memory.GetWidth(), 5);
  from_memory.Free();
  EXPECT_EQ(from_memory.GetWidth(), 0);
  EXPECT_TRUE(from_memory.LoadFromMemory(bytes.data(), bytes.size()));
  EXPECT_EQ(from_memory.GetWidth(), 5);

  // A part of the picture stretched: the red columns 0-1 fill the target.
  ui::memory_dc d(10, 10);
  ui::RECT dst{0, 0, 10, 10}, src{0, 0, 2, 4};
  from_resource.Draw(&d, &dst, &src);
  EXPECT_EQ(d.bitmap().pixel(9, 9), opaque(0xFF0000));
  // Natural size at a point.
  ui::memory_dc e(10, 10);
  DrawImageAt(&e, 3, 2, &from_file);
  EXPECT_EQ(e.bitmap().pixel(3, 2), opaque(0xFF0000));
  EXPECT_EQ(e.bitmap().pixel(7, 5), opaque(0x0000FF));
  EXPECT_EQ(e.bitmap().pixel(8, 5), 0u);
  EXPECT_EQ(e.bitmap().pixel(7, 6), 0u);
}

TEST_F(kit_pictures, GradientBandsFollowTheFirstColourFromTheBottomOrLeft) {
  struct row {
    const char* name;
    int w, h;
    bool vertical;
  };
  const ui::COLORREF black = ui::RGB(0, 0, 0), white = ui::RGB(255, 255, 255);
  for (const row& r : {row{"64 px high", 4, 64, true}, row{"32 px high", 4, 32, true}, row{"128 px wide", 128, 4, false}}) {
    ui::memory_dc d(r.w, r.h);
    FillGradient(&d, ui::RECT{0, 0, r.w, r.h}, r.vertical, black, white);
    int span = r.vertical ? r.h : r.w;
    for (int k = 0; k < span; ++k) {
      // Pixel k from the first colour's edge shows band e = the last one
      // starting at or before it: 64 px one band each, 32 px only the odd
      // bands (the even ones are 0 px wide), 128 px two pixels a band.
      int e = span == 64 ? k : span == 32 ? 2 * k + 1 : k / 2;
      int x = r.vertical ? 1 : k, y = r.vertical ? r.h - 1 - k : 1;
      ASSERT_EQ(red_of(d.bitmap(), x, y), static_cast<uint32_t>(255 * e / 64)) << r.name << " at " << k;
    }
  }
  // The 64-px case reads 0, 3, 7 ... 251 from the bottom.
  ui::memory_dc d(1, 64);
  FillGradient(&d, ui::RECT{0, 0, 1, 64}, true, black, white);
  EXPECT_EQ(red_of(d.bitmap(), 0, 63), 0u);
  EXPECT_EQ(red_of(d.bitmap(), 0, 62), 3u);
  EXPECT_EQ(red_of(d.bitmap(), 0, 61), 7u);
  EXPECT_EQ(red_of(d.bitmap(), 0, 0), 251u);
  // Equal colours: one plain fill, the far edge included.
  ui::memory_dc one(3, 70);
  FillGradient(&one, ui::RECT{0, 0, 3, 70}, true, ui::RGB(10, 20, 30), ui::RGB(10, 20, 30));
  EXPECT_EQ(one.bitmap().pixel(0, 0), opaque(0x0A141E));
  EXPECT_EQ(one.bitmap().pixel(2, 69), opaque(0x0A141E));
}

TEST_F(kit_pictures, ThreeSliceKeepsItsCapsAndDropsANegativeMiddle) {
  // 10 x 4: two red, six green, two blue columns.
  auto bytes = kit_test::png_bytes(10, 4, [](int x, int) { return x < 2 ? 0xFF0000u : x < 8 ? 0x00FF00u : 0x0000FFu; });
  CGdiObj img(bytes.data(), bytes.size());
  ui::memory_dc d(40, 10);
  DrawImage3Slice(&d, &img, ui::RECT{5, 1, 35, 9}, 2, 2);
  const ui::bitmap& b = d.bitmap();
  EXPECT_EQ(b.pixel(4, 4), 0u);
  EXPECT_EQ(b.pixel(5, 1), opaque(0xFF0000));
  EXPECT_EQ(b.pixel(6, 8), opaque(0xFF0000));
  EXPECT_EQ(b.pixel(7, 4), opaque(0x00FF00));
  EXPECT_EQ(b.pixel(32, 4), opaque(0x00FF00));
  EXPECT_EQ(b.pixel(33, 4), opaque(0x0000FF));
  EXPECT_EQ(b.pixel(34, 8), opaque(0x0000FF));
  EXPECT_EQ(b.pixel(35, 4), 0u);
  EXPECT_EQ(b.pixel(20, 9), 0u);

  // Narrower than both caps: the caps overlap (the right one drawn last) and
  // no green appears.
  ui::memory_dc n(10, 4);
  DrawImage3Slice(&n, &img, ui::RECT{0, 0, 3, 4}, 2, 2);
  EXPECT_EQ(n.bitmap().pixel(0, 1), opaque(0xFF0000));
  EXPECT_EQ(n.bitmap().pixel(1, 1), opaque(0x0000FF));
  EXPECT_EQ(n.bitmap().pixel(2, 1), opaque(0x0000FF));
  DrawImage3Slice(&n, nullptr, ui::RECT{0, 0, 10, 4}, 2, 2);
  EXPECT_EQ(n.bitmap().pixel(5, 1), 0u);
}

TEST_F(kit_pictures, ProgressBarShowsWholePiecesTimesThePercentage) {
  struct row {
    int percent, room, piece, count;
  };
  // The uninstaller's bar (486 px of 2-px tiles), the updater's (382 px
  // between its ends) and the edges: the room is cut to whole pieces before
  // the percentage, an odd pixel and a piece wider than the room show none.
  for (const row& r : {row{0, 486, 2, 0}, row{1, 486, 2, 2}, row{50, 486, 2, 121}, row{100, 486, 2, 243},
                       row{40, 382, 2, 76}, row{70, 382, 2, 133}, row{100, 382, 2, 191}, row{99, 485, 2, 239},
                       row{100, 1, 2, 0}, row{100, 486, 0, 0}, row{100, 0, 2, 0}, row{100, -6, 2, 0}}) {
    EXPECT_EQ(ProgressPieceCount(r.percent, r.room, r.piece), r.count)
        << r.percent << "% of " << r.room << " px in pieces of " << r.piece;
  }

  // Ends of 3 px (red, blue) around 20 px for 2-px green pieces: half is five
  // pieces, and the right end follows the last one.
  auto picture = [](int w, uint32_t colour) {
    auto bytes = kit_test::png_bytes(w, 2, [colour](int, int) { return colour; });
    return CGdiObj(bytes.data(), bytes.size());
  };
  CGdiObj left = picture(3, 0xFF0000), piece = picture(2, 0x00FF00), right = picture(3, 0x0000FF);
  ui::memory_dc d(40, 4);
  DrawProgressBar(&d, 1, 1, 26, 50, &left, &piece, &right);
  const ui::bitmap& b = d.bitmap();
  EXPECT_EQ(b.pixel(0, 1), 0u);
  EXPECT_EQ(b.pixel(1, 1), opaque(0xFF0000));
  EXPECT_EQ(b.pixel(4, 1), opaque(0x00FF00));
  EXPECT_EQ(b.pixel(13, 2), opaque(0x00FF00));
  EXPECT_EQ(b.pixel(14, 1), opaque(0x0000FF));
  EXPECT_EQ(b.pixel(16, 2), opaque(0x0000FF));
  EXPECT_EQ(b.pixel(17, 1), 0u);
  // A missing picture: nothing at all.
  ui::memory_dc none(40, 4);
  DrawProgressBar(&none, 1, 1, 26, 50, &left, nullptr, &right);
  EXPECT_EQ(none.bitmap().pixel(1, 1), 0u);
}

// On a scaled screen a resource's 2x twin takes its place: the same logical
// size, crisp at the screen's resolution.
TEST_F(kit_pictures, ResourcesTakeTheir2xTwinsOnAScaledScreen) {
  kit_test::add_resource("PNG", "kit_test_twin", kit_test::png_bytes(3, 2, [](int, int) { return 0xFF0000u; }));
  kit_test::add_resource("PNG", "kit_test_twin@2x", kit_test::png_bytes(6, 4, [](int, int) { return 0x0000FFu; }));
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    ui::init_headless(ui::SIZE{1024, 768}, scale);
    CGdiObj twin(png_resource, "kit_test_twin");
    ASSERT_TRUE(twin.picture());
    EXPECT_EQ(twin.picture()->scale(), scale);
    EXPECT_EQ(twin.GetWidth(), 3);
    EXPECT_EQ(twin.GetHeight(), 2);
    ui::memory_dc d(3, 2);
    DrawImageAt(&d, 0, 0, &twin);
    EXPECT_EQ(d.bitmap().pixel(1, 1), scale == 1 ? 0xFFFF0000u : 0xFF0000FFu);
  }
  ui::init_headless(ui::SIZE{1024, 768});
}

TEST_F(kit_pictures, GifStepsShowTheLastFrameTwiceAndSkipFrameZero) {
  kit_test::add_resource("GIF", "kit_test_rgb", kit_test::gif_of({0, 1, 2}));
  auto bytes = kit_test::gif_of({0, 1, 2});
  nimbo_test::write_file(tmp / "a.gif", std::string(bytes.begin(), bytes.end()));
  std::u16string path = platform::utf8_to_utf16((tmp / "a.gif").string());

  CGifAnimation from_resource, from_file;
  ASSERT_TRUE(from_resource.LoadFromResource("kit_test_rgb"));
  ASSERT_TRUE(from_file.LoadFromFile(path.c_str()));
  const uint32_t colour[] = {opaque(0xFF0000), opaque(0x00FF00), opaque(0x0000FF)};
  for (CGifAnimation* gif : {&from_resource, &from_file}) {
    ASSERT_EQ(gif->frame_count(), 3);
    std::vector<uint32_t> shown;
    for (int step = 0; step < 6; ++step) {
      if (step) gif->NextFrame();
      ui::memory_dc d(3, 3);
      gif->Draw(1, 1, &d);
      shown.push_back(d.bitmap().pixel(1, 1));
    }
    EXPECT_EQ(shown, (std::vector<uint32_t>{colour[0], colour[1], colour[2], colour[2], colour[1], colour[2]}));
  }
  CGifAnimation none;
  EXPECT_FALSE(none.LoadFromResource("kit_test_no_gif"));
}

TEST_F(kit_pictures, KitFontsFollowTheFaceAndItsSizes) {
  g_uiFaceName = u"DejaVu Sans";
  struct row {
    bool preferred;
    int delta;
    bool bold;
    ui::font_desc ui_font, derived;
  };
  const row rows[] = {
      {true, 2, true, ui::font_desc{u"DejaVu Sans", 0, 90}, ui::font_desc{u"DejaVu Sans", -14, 0, 700}},
      {false, 3, false, ui::font_desc{u"DejaVu Sans", 12}, ui::font_desc{u"DejaVu Sans", 15}},
  };
  for (const row& r : rows) {
    g_preferredFaceInUse = r.preferred;
    g_uiFont = nullptr;
    g_uiUnderlineFont = nullptr;
    EXPECT_EQ(EnsureUiFont()->desc(), r.ui_font);
    EXPECT_EQ(make_ui_font(r.delta, r.bold)->desc(), r.derived);
    ui::font_desc underlined = r.ui_font;
    underlined.underline = true;
    EXPECT_EQ(EnsureUiUnderlineFont()->desc(), underlined);
  }
  g_captionFont = nullptr;
  EXPECT_EQ(EnsureCaptionFont()->desc(), (ui::font_desc{u"DejaVu Sans", 0, 100}));
  g_uiFaceName.clear();
  g_preferredFaceInUse = false;
  g_uiFont = g_uiUnderlineFont = g_captionFont = nullptr;
}
