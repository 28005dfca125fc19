// The drawn buttons on rendered pixels: sizes taken from pictures, frames
// cut from strips and maps, state colours, the split button's arrow, check
// box frames, the transfer toggle's bar and the space bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/kit/tests/picture_files.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

using namespace client;
using kit_test::opaque;

namespace {

// Draws buttons into memory bitmaps and compares single pixels, ink boxes or whole pictures with
// values worked out by hand. The test pictures use a flat colour for each frame, so one pixel
// tells which frame was drawn. A fresh bitmap is transparent, so a pixel that is not 0 was painted
// by the button. The fixture starts a headless display and makes a temporary folder the program's
// folder, which is how pictures written under default/ are found by their skin paths. Between
// draws the tests change the button's public fields directly, and pass the state to Draw by hand
// instead of sending mouse messages.
constexpr uint32_t RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, GREY = 0x808080;

class kit_button_classes : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1024, 768});
    InitExeDir(platform::utf8_to_utf16(tmp.str()));
  }
  // The folder and the space provider are set through free functions and outlast the fixture, so
  // they are reset here to keep one test's setup out of the next.
  void TearDown() override {
    InitExeDir(u"");
    set_account_space_provider(nullptr);
  }
  // A skin picture of horizontal colour bands, each `band` px high.
  void skin_bands(const std::string& rel, int w, int band, std::vector<uint32_t> colours) {
    // The height is band times the number of colours, which keeps y / band inside the list: with
    // 30-px bands, y = 59 picks colour 1.
    kit_test::write_png(tmp / "default" / rel, w, band * static_cast<int>(colours.size()),
                        [=](int, int y) { return colours[static_cast<size_t>(y / band)]; });
  }
  nimbo_test::temp_dir tmp;
};

ui::font_ptr mono(int px) { return ui::create_font(ui::font_desc{u"DejaVu Sans Mono", -px}); }

// The box around every pixel that is not transparent.
ui::RECT ink_box(const ui::bitmap& b, const ui::RECT& area) {
  // Starts inside out, so the first inked pixel sets all four sides. Right and bottom are
  // exclusive, hence the + 1 below.
  ui::RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (b.pixel(x, y) != 0) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  // Without ink the box is still inside out; an empty rectangle is returned instead, which callers
  // test with empty().
  return box.left == INT32_MAX ? ui::RECT{} : box;
}

// How much redder than blue the reddest pixel is: 0 for white text on grey.
int warmth(const ui::bitmap& b, const ui::RECT& area) {
  // Starting from 0 makes areas bluer than red read 0 as well. The space bar's warning caption,
  // RGB(254, 236, 223), reads up to 254 - 223 = 31.
  int most = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      uint32_t v = b.pixel(x, y);
      most = std::max(most, static_cast<int>((v >> 16) & 0xFF) - static_cast<int>(v & 0xFF));
    }
  return most;
}

// Counts pixels with alpha above 0x80, so the faint edges of smoothed text are left out.
int ink_count(const ui::bitmap& b) {
  int n = 0;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) n += b.pixel(x, y) >> 24 > 0x80;
  return n;
}

// The match is exact, alpha included: blended edge pixels do not count, so a text colour is found
// only where a glyph covers a pixel fully.
bool has_pixel(const ui::bitmap& b, uint32_t argb) {
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      if (b.pixel(x, y) == argb) return true;
  return false;
}

}  // namespace

TEST_F(kit_button_classes, ImageButtonTakesItsSizeFromThePictureAndDrawsByState) {
  auto pic = [](uint32_t c) {
    auto bytes = kit_test::png_bytes(60, 24, [c](int, int) { return c; });
    return std::make_unique<CGdiObj>(bytes.data(), bytes.size());
  };
  // The button gets bare pointers; these owners are declared before it and so outlive it.
  auto normal = pic(RED), hover = pic(GREEN), pressed = pic(BLUE);
  CImageButton b({10, 10, 300, 11}, u"", 1, 1, normal.get(), hover.get(), pressed.get(), nullptr);
  // Only the left and top of the given rectangle survive: the 60 x 24 picture makes the right 70
  // and the bottom 34.
  EXPECT_EQ(b.rect, (ui::RECT{10, 10, 70, 34}));
  EXPECT_EQ(b.flags, 5u);
  for (auto [state, colour, disabled] : {std::tuple{KBS_NORMAL, RED, false}, {KBS_HOVER, GREEN, false},
                                         {KBS_PRESSED, BLUE, false}, {KBS_NORMAL, RED, true}}) {
    // 0x15 is 5 with the disabled bit 0x10 added. The button was given no disabled picture, so
    // that row expects the normal one.
    b.flags = disabled ? 0x15 : 5;
    ui::memory_dc d(80, 40);
    b.Draw(&d, state);
    EXPECT_EQ(d.bitmap().pixel(10, 10), opaque(colour)) << state;
    // (69, 33) is the last pixel inside the exclusive edges 70 and 34. The next column must stay
    // transparent, which shows that the width of 300 passed in was dropped.
    EXPECT_EQ(d.bitmap().pixel(69, 33), opaque(colour)) << state;
    EXPECT_EQ(d.bitmap().pixel(70, 33), 0u);
  }
  // The caption moves one pixel right and down when pressed; no-text hides it.
  CImageButton t({0, 0, 60, 30}, u"Go", 2, 1, nullptr, nullptr, nullptr, nullptr);
  t.font = mono(14);
  ui::memory_dc n(60, 30), p(60, 30), hidden(60, 30);
  t.Draw(&n, KBS_NORMAL);
  t.Draw(&p, KBS_PRESSED);
  ui::RECT box = ink_box(n.bitmap(), {0, 0, 60, 30});
  // Stops here when no caption was drawn, as the comparison of the two boxes would then say
  // nothing about the shift.
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(ink_box(p.bitmap(), {0, 0, 60, 30}), ui::offset_rect(box, 1, 1));
  t.flags |= KBF_NO_TEXT;
  t.Draw(&hidden, KBS_NORMAL);
  EXPECT_TRUE(ink_box(hidden.bitmap(), {0, 0, 60, 30}).empty());
}

TEST_F(kit_button_classes, SplitButtonArrowsAndSecondCommand) {
  // One point in the triangle and one just off it: the down arrow's top edge is at y = 9, so (105,
  // 10) is inside and (105, 7) above; the right arrow's tip is at x = 113, so (115, 9) is past it.
  struct row {
    int style;
    ui::POINT inside, outside;
  };
  // Arrow part (100, 0)-(120, 20). Down: corners (101, 9), (109, 9), (105, 13).
  // Right: corners (109, 5), (109, 13), (113, 9).
  for (row r : {row{C2CmdImageButton::ARROW_DOWN, {105, 10}, {105, 7}},
                row{C2CmdImageButton::ARROW_RIGHT, {110, 9}, {115, 9}}}) {
    // With no pictures and no caption the arrow is the only thing that leaves ink.
    C2CmdImageButton b(u"", 1, 2, 5, ui::RGB(255, 0, 0), r.style, nullptr, nullptr, nullptr, nullptr,
                       {60, 0, 120, 20}, {100, 0, 120, 20});
    ui::memory_dc d(130, 20);
    b.Draw(&d, KBS_NORMAL);
    EXPECT_EQ(d.bitmap().pixel(r.inside.x, r.inside.y), opaque(RED)) << r.style;
    EXPECT_EQ(d.bitmap().pixel(r.outside.x, r.outside.y), 0u) << r.style;
    // The arrow part starts at x = 100, so 101 gives the second command and 99 the first.
    EXPECT_EQ(b.CommandAt({101, 5}), 2u);
    EXPECT_EQ(b.CommandAt({99, 5}), 1u);
  }
}

TEST_F(kit_button_classes, IconButtonPlacesItsIconAndGreysItsDisabledCaption) {
  kit_test::write_png(tmp / "default/i/n.png", 8, 8, [](int, int) { return RED; });
  kit_test::write_png(tmp / "default/i/h.png", 8, 8, [](int, int) { return GREEN; });
  kit_test::write_png(tmp / "default/i/d.png", 8, 8, [](int, int) { return BLUE; });
  auto bg_bytes = kit_test::png_bytes(6, 4, [](int, int) { return GREY; });
  CGdiObj bg(bg_bytes.data(), bg_bytes.size());

  // Without a caption the icon sits at the left edge, centred vertically.
  CImageButton2 icon_only(1, u"", {0, 0, 40, 20}, 3, u"i/n.png", u"i/h.png", u"", u"i/d.png", true, &bg, &bg);
  ui::memory_dc a(40, 20);
  icon_only.Draw(&a, KBS_NORMAL);
  // Centred in 20 px, the 8-px icon starts at (20 - 8) / 2 = 6.
  EXPECT_EQ(ink_box(a.bitmap(), {0, 0, 40, 20}), (ui::RECT{0, 6, 8, 14}));
  // Hover: the background three-sliced over the item, the hover icon on it.
  ui::memory_dc h(40, 20);
  icon_only.Draw(&h, KBS_HOVER);
  // The far corner shows that the 6-px background was stretched over the full 40 px, well past the
  // icon.
  EXPECT_EQ(h.bitmap().pixel(39, 0), opaque(GREY));
  EXPECT_EQ(h.bitmap().pixel(4, 10), opaque(GREEN));

  // With a caption it moves 14 px in; disabled: the disabled icon and the
  // grey-blue caption.
  CImageButton2 captioned(0x11, u"Name", {0, 0, 100, 24}, 4, u"i/n.png", u"i/h.png", u"", u"i/d.png", true, &bg, &bg);
  captioned.font = mono(16);
  captioned.text_color = ui::RGB(0, 0, 0);
  ui::memory_dc c(100, 24);
  captioned.Draw(&c, KBS_HOVER);
  // The icon's first pixel: 14 px in and (24 - 8) / 2 = 8 down. The pixel to its left must be
  // untouched.
  EXPECT_EQ(c.bitmap().pixel(14, 8), opaque(BLUE));
  EXPECT_EQ(c.bitmap().pixel(13, 8), 0u);
  EXPECT_EQ(c.bitmap().pixel(0, 0), 0u);  // no hover background when disabled
  EXPECT_TRUE(has_pixel(c.bitmap(), opaque(0xBFCDDD)));
  // The icon ends at 14 + 8 = 22. An area without ink would give an empty box with left 0, so this
  // also proves that a caption was drawn to the right of the icon.
  EXPECT_GE(ink_box(c.bitmap(), {22, 0, 100, 24}).left, 22);
}

TEST_F(kit_button_classes, StripAndMapButtonsCutTheirFrames) {
  // 30 x 90, three stacked frames: red, green, blue.
  skin_bands("strip.png", 30, 30, {RED, GREEN, BLUE});
  std::u16string path = platform::utf8_to_utf16((tmp / "default/strip.png").string());
  // Frame numbers count from 1. The loop below expects the first frame for normal, the second for
  // pressed and the third for hover.
  CKeltoButton1ImageHaveIndex file(ui::RECT{0, 0, 30, 30}, 5, path.c_str(), 1, 2, 3, u"", 9);
  // The tall strip is cut into stacked frames and the wide one further down into frames side by
  // side; both give 30 px.
  EXPECT_EQ(file.frame_width, 30);
  EXPECT_EQ(file.frame_height, 30);
  // 90 x 30 side by side, from bytes.
  auto bytes = kit_test::png_bytes(90, 30, [](int x, int) { return x < 30 ? RED : x < 60 ? GREEN : BLUE; });
  CKeltoButton1ImageHaveIndex memory(ui::RECT{0, 0, 30, 30}, bytes.data(), bytes.size(), 0, 1, 2, 3, true, u"", 9);
  EXPECT_EQ(memory.frame_width, 30);
  EXPECT_EQ(memory.flags, 5u);
  for (CKeltoButton1ImageHaveIndex* b : {&file, &memory}) {
    // The last row pairs hover with the disabled flag: the flag wins and the first frame is shown.
    for (auto [state, disabled, colour] : {std::tuple{KBS_NORMAL, false, RED}, {KBS_PRESSED, false, GREEN},
                                           {KBS_HOVER, false, BLUE}, {KBS_HOVER, true, RED}}) {
      b->flags = disabled ? 0x15 : 5;
      ui::memory_dc d(30, 30);
      b->Draw(&d, state);
      EXPECT_EQ(d.bitmap().pixel(0, 0), opaque(colour));
      EXPECT_EQ(d.bitmap().pixel(29, 29), opaque(colour));
    }
  }
  // A null path must yield a button that draws nothing, not a crash.
  CKeltoButton1ImageHaveIndex no_file(ui::RECT{0, 0, 30, 30}, 5, nullptr, 1, 2, 3, u"x", 9);
  ui::memory_dc empty(30, 30);
  no_file.Draw(&empty, KBS_NORMAL);
  EXPECT_TRUE(ink_box(empty.bitmap(), {0, 0, 30, 30}).empty());

  // A 5 x 3 map of 10-px cells: column c, row r has blue 40c + r.
  auto map_bytes = kit_test::png_bytes(50, 30, [](int x, int y) { return static_cast<uint32_t>(40 * (x / 10) + y / 10); });
  // Nothing here deletes the map: the true passed to owner_btn hands it over, while shared_btn
  // only borrows it. shared_btn is declared later and so destroyed first, while the map still
  // exists.
  auto* map = new CGdiObj(map_bytes.data(), map_bytes.size());
  CKeltoButton1ImageMap owner_btn({0, 0, 20, 20}, 5, map, 2, u"", 1, true);
  CKeltoButton1ImageMap shared_btn({0, 0, 20, 20}, 0x15, map, 3, u"", 2, false);
  EXPECT_EQ(owner_btn.cell_width, 10);
  EXPECT_EQ(owner_btn.cell_height, 10);
  ui::memory_dc m(20, 20);
  owner_btn.Draw(&m, KBS_PRESSED);
  // A 10-px cell is centred in the 20-px item at its own size, not stretched: 5 px stay free on
  // each side.
  EXPECT_EQ(ink_box(m.bitmap(), {0, 0, 20, 20}), (ui::RECT{5, 5, 15, 15}));
  EXPECT_EQ(m.bitmap().pixel(5, 5), opaque(80 + 2));
  // Drawn over the first button's cell in the same bitmap; the opaque cell replaces it.
  shared_btn.Draw(&m, KBS_HOVER);  // disabled: row 0
  EXPECT_EQ(m.bitmap().pixel(5, 5), opaque(120 + 0));
}

TEST_F(kit_button_classes, TextLinksColourByStateAndUnderlineOnHover) {
  CKeltoText link({0, 0, 80, 20}, u"link", 1, 5, true, ui::RGB(255, 0, 0), ui::RGB(0, 255, 0), ui::RGB(0, 0, 255),
                  ui::RGB(128, 128, 128));
  // The link has no font of its own, so the font and background mode are set on the target first.
  auto render = [&](int state, ui::font_ptr f) {
    auto d = std::make_unique<ui::memory_dc>(80, 20);
    d->select_font(f);
    d->set_bk_mode(ui::TRANSPARENT);  // as the container draws
    link.Draw(d.get(), state);
    return d;
  };
  ui::font_ptr f = mono(14);
  auto normal = render(KBS_NORMAL, f), hover = render(KBS_HOVER, f);
  EXPECT_TRUE(has_pixel(normal->bitmap(), opaque(RED)));
  EXPECT_TRUE(has_pixel(hover->bitmap(), opaque(GREEN)));
  ui::RECT plain = ink_box(normal->bitmap(), {0, 0, 80, 20});
  EXPECT_LE(plain.left, 2);  // left aligned
  // The underline adds a row of ink as wide as the word.
  EXPECT_GE(ink_count(hover->bitmap()), ink_count(normal->bitmap()) + plain.width() - 2);
  link.flags |= KBF_DISABLED;
  // The disabled colour must win over the pressed state.
  EXPECT_TRUE(has_pixel(render(KBS_PRESSED, f)->bitmap(), opaque(GREY)));
  link.flags &= ~KBF_DISABLED;
  link.alignment = CKeltoText::ALIGN_RIGHT;
  // Right-aligned ink has to end within 2 px of the item's right edge at 80.
  EXPECT_GE(ink_box(render(KBS_NORMAL, f)->bitmap(), {0, 0, 80, 20}).right, 78);

  // Constructed with a null font, this button draws nothing even though the target has one
  // selected; it draws once own_font is set.
  CSelfFontTextBtn own({0, 0, 80, 20}, u"own", 1, 5, false, ui::RGB(255, 0, 0), 0, 0, 0, nullptr);
  ui::memory_dc none(80, 20);
  none.select_font(f);
  own.Draw(&none, KBS_NORMAL);
  EXPECT_TRUE(ink_box(none.bitmap(), {0, 0, 80, 20}).empty());
  own.own_font = mono(16);
  own.Draw(&none, KBS_NORMAL);
  EXPECT_FALSE(ink_box(none.bitmap(), {0, 0, 80, 20}).empty());
  // Drawing with its own font must leave the target's earlier font selected.
  EXPECT_EQ(none.current_font(), f);
}

TEST_F(kit_button_classes, CheckBoxCopiesTheFrameOfItsStateFromTheStrip) {
  // 13 x 104: eight stacked 13-px frames, blue = frame number + 1.
  kit_test::add_resource("BITMAP", "kit_test_box",
                         kit_test::png_bytes(13, 104, [](int, int y) { return static_cast<uint32_t>(y / 13 + 1); }));
  const std::array<int, 4> ticked{4, 5, 6, 7}, unticked{0, 1, 2, 3};
  // The strip's 104 px divided by 8 frames give the 13-px frame height. Each array lists its
  // frames in the order normal, hover, pressed, disabled.
  CCheckBoxButton box(u"", {0, 0, 60, 21}, 7, false, "kit_test_box", false, 8, ticked, unticked);
  EXPECT_EQ(box.frame_width, 13);
  EXPECT_EQ(box.frame_height, 13);
  EXPECT_EQ(box.flags, 5u);
  struct row {
    bool ticked, disabled;
    int state, frame;
  };
  // Covers both arrays; where a row is disabled, its last frame is expected even if the state is
  // hover.
  for (row r : {row{false, false, KBS_NORMAL, 0}, row{false, false, KBS_HOVER, 1}, row{false, false, KBS_PRESSED, 2},
                row{false, true, KBS_HOVER, 3}, row{true, false, KBS_NORMAL, 4}, row{true, false, KBS_HOVER, 5},
                row{true, true, KBS_NORMAL, 7}}) {
    box.ticked = r.ticked;
    box.flags = r.disabled ? 0x15 : 5;
    ui::memory_dc d(60, 21);
    box.Draw(&d, r.state);
    // Centred vertically: (21 - 13) / 2 = 4.
    EXPECT_EQ(ink_box(d.bitmap(), {0, 0, 60, 21}), (ui::RECT{0, 4, 13, 17}));
    EXPECT_EQ(d.bitmap().pixel(6, 10), opaque(static_cast<uint32_t>(r.frame + 1))) << r.frame;
  }
}

TEST_F(kit_button_classes, TransferToggleDrawsItsStripsAndProgressBar) {
  // The two strips share no colour, so one pixel tells both the strip and the frame. Normal,
  // pressed and hover are stacked in that order.
  skin_bands("idle.png", 40, 30, {RED, GREEN, BLUE});
  skin_bands("active.png", 40, 30, {0x110000, 0x220000, 0x330000});
  skin_bands("MainFrame/MainPanel/tran_bg.png", 40, 30, {GREY});
  CTransBtn b({0, 0, 40, 30}, u"", u"idle.png", u"active.png");
  EXPECT_EQ(b.command_id, 20010u);
  EXPECT_EQ(b.progress, -1);
  ui::memory_dc idle(40, 30);
  b.Draw(&idle, KBS_HOVER);
  EXPECT_EQ(idle.bitmap().pixel(20, 20), opaque(BLUE));

  // A progress of 0 or more is enough to switch to the active strip, although active is still
  // false; -1 stands for no transfer.
  b.progress = 50;
  ui::memory_dc bar(40, 30);
  b.Draw(&bar, KBS_HOVER);
  const ui::bitmap& p = bar.bitmap();
  // Bar (3, 19)-(37, 23): outline, hover corners, inner 32 px of which 16 filled.
  EXPECT_EQ(p.pixel(3, 19), opaque(0x83C3F0));
  EXPECT_EQ(p.pixel(36, 22), opaque(0x83C3F0));
  EXPECT_EQ(p.pixel(10, 19), opaque(0x49A9EA));
  EXPECT_EQ(p.pixel(36, 20), opaque(0x49A9EA));
  EXPECT_EQ(p.pixel(4, 20), opaque(0x49A9EA));
  // The inner part starts at x = 4, so half of its 32 px ends at 19 and pixel 20 already shows the
  // strip.
  EXPECT_EQ(p.pixel(19, 21), opaque(0x49A9EA));
  EXPECT_EQ(p.pixel(20, 21), opaque(0x330000));  // the active strip's hover frame
  EXPECT_EQ(p.pixel(20, 5), opaque(0x330000));

  // Active: the background, and the pressed look whatever the state.
  b.active = true;
  ui::memory_dc act(40, 30);
  b.Draw(&act, KBS_HOVER);
  EXPECT_EQ(act.bitmap().pixel(20, 5), opaque(0x220000));
  EXPECT_EQ(act.bitmap().pixel(3, 19), opaque(0x7DBBE5));
}

TEST_F(kit_button_classes, SpaceBarFillsByUseAndWarnsNearlyFull) {
  kit_test::add_resource("STRINGS", "kit_test_strings",
                         [] {
                           // An id, a tab and the text. The hovered caption expected below is this
                           // text with 95 in place of %d.
                           std::string s = "119\t已用 %d %  免费扩容\n";
                           return std::vector<uint8_t>(s.begin(), s.end());
                         }());
  auto pic = [](int w, int h, uint32_t c) {
    auto bytes = kit_test::png_bytes(w, h, [c](int, int) { return c; });
    return std::make_unique<CGdiObj>(bytes.data(), bytes.size());
  };
  auto fore = pic(20, 6, GREEN), back = pic(20, 10, GREY), warning = pic(20, 6, RED);
  ui::font_ptr small = mono(10);
  CProgressSizeBtn b({0, 0, 100, 40});
  EXPECT_EQ(b.command_id, 20014u);
  // The bar keeps using these pictures when drawn, so their owners are declared before it.
  b.SetSkin(fore.get(), back.get(), warning.get(), small);

  const uint64_t G10 = 10ULL << 30;
  struct row {
    uint64_t used, total;
    int fill;       // right edge of the bar on row 2
    uint32_t bar;   // its colour
    bool warm;      // the caption's colour: RGB(254, 236, 223), else white
  };
  // Small use is drawn wider than its share: one byte still shows 3 px and 5 % shows 10. From half
  // full on, the edge is the percentage of the 100-px width, and use above the quota stops at 100.
  for (row r : {row{1, G10, 3, GREEN, false}, row{G10 / 20, G10, 10, GREEN, false},
                row{G10 / 2, G10, 50, GREEN, false}, row{G10 * 95 / 100, G10, 95, RED, true},
                row{2 * G10, G10, 100, RED, true}, row{0, G10, 0, 0, false}}) {
    // account_space takes the total first, the reverse of the row. The button is not told of the
    // change, so Draw has to ask the provider.
    set_account_space_provider([r] { return account_space{r.total, r.used}; });
    ui::memory_dc d(100, 40);
    b.Draw(&d, KBS_NORMAL);
    // Counts the bar's colour from the left. A bar colour of 0 marks the row without use, where
    // the scan is skipped and the edge stays 0.
    int edge = 0;
    while (edge < 100 && r.bar && d.bitmap().pixel(edge, 2) == opaque(r.bar)) ++edge;
    EXPECT_EQ(edge, r.fill) << r.used;
    // A full bar leaves no pixel to its right to look at.
    if (edge < 100) {
      EXPECT_EQ(d.bitmap().pixel(edge, 2), opaque(GREY)) << r.used;
    }
    EXPECT_EQ(d.bitmap().pixel(1, 7), opaque(GREY));  // below the bar's 6 px
    // Starts at row 8 to keep out the 6-px bar, whose red would count as warm. Grey and white have
    // equal red and blue, so a white caption gives exactly 0.
    int w = warmth(d.bitmap(), {0, 8, 100, 40});
    EXPECT_TRUE(r.warm ? w > 10 : w == 0) << r.used << " " << w;
  }

  // The caption: sizes normally, the percentage while hovered.
  set_account_space_provider([=] { return account_space{G10, G10 * 95 / 100}; });
  // Builds the wanted picture with the same drawing routines and in the same order: background, a
  // warning bar 95 px wide for 95 %, then the caption.
  auto expected = [&](const std::u16string& text) {
    auto d = std::make_unique<ui::memory_dc>(100, 40);
    DrawImage3Slice(d.get(), back.get(), {0, 0, 100, 40}, 5, 5);
    DrawImage3Slice(d.get(), warning.get(), {0, 0, 95, 6}, 5, 5);
    d->select_font(small);
    d->set_text_color(ui::RGB(254, 236, 223));
    ui::RECT r{0, 0, 100, 40};
    d->set_bk_mode(ui::TRANSPARENT);
    d->draw_text(text, &r, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
    return d;
  };
  for (auto [state, text] : {std::pair{KBS_NORMAL, u"9.5G/10G"}, {KBS_HOVER, u"已用 95 %  免费扩容"}}) {
    ui::memory_dc d(100, 40);
    d.set_bk_mode(ui::TRANSPARENT);
    b.Draw(&d, state);
    // With a tolerance of 0 no pixel may differ, so text, font, colour and placement are all
    // checked at once.
    EXPECT_EQ(ui_test::count_different(d.bitmap(), expected(text)->bitmap(), 0), 0) << state;
  }

  // Nothing at all without a quota.
  set_account_space_provider([] { return account_space{0, 5}; });
  ui::memory_dc none(100, 40);
  b.Draw(&none, KBS_HOVER);
  EXPECT_TRUE(ink_box(none.bitmap(), {0, 0, 100, 40}).empty());
}
