// The kit gallery on a scaled screen (GDK_SCALE=2) against a plain one, each
// under an Xvfb server of its own in a child process (GTK starts once per
// process): the window keeps its logical size and covers twice the screen
// pixels each way, and a skin button on screen has the pixels of the 2x
// skin picture (crisp), where the plain screen shows the 1x picture. Each
// child writes its screenshot to the temp folder for a look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "client/kit/gallery/gallery.h"
#include "client/kit/gdi_obj.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/image.h"
#include "platform/ui/resources.h"
#include "platform/ui/tests/support/ui_test_support.h"

using namespace kit_gallery;

namespace {

std::filesystem::path screenshot_path(int scale) {
  return std::filesystem::temp_directory_path() / ("kit_gallery_gtk_" + std::to_string(scale) + "x.png");
}

// Grid rows whose normal item is the first frame of a 26 x 26 strip, drawn
// alone.
struct strip_row {
  const char16_t* label;
  const char16_t* picture;
};
constexpr strip_row kStripRows[] = {
    {u"CKeltoButton1ImageHaveIndex", u"MainFrame/MainPanel/upload_btn.png"},
    {u"CTransBtn", u"MainFrame/MainPanel/download_btn.png"},
};
constexpr int kFrame = 26;

int row_of(const gallery_window& g, const char16_t* label) {
  for (int r = 0; r < g.row_count(); ++r)
    if (g.row_label(r) == label) return r;
  return -1;
}

// The first frame of a strip file as it shows over `background`: one device
// pixel for each of the file's pixels, `doubled` for a 1x file on a 2x screen.
std::unique_ptr<ui::memory_dc> frame_over(const std::filesystem::path& file, uint32_t background, int device,
                                          bool doubled) {
  auto picture = ui::image::from_file(file.string());
  if (!picture || picture->empty()) return nullptr;
  auto d = std::make_unique<ui::memory_dc>(device, device, 1);
  d->fill_rect(ui::RECT{0, 0, device, device},
               ui::RGB((background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF));
  const int pixels = doubled ? device / 2 : device;
  picture->draw(*d, ui::RECT{0, 0, device, device}, ui::RECT{0, 0, pixels, pixels});
  return d;
}

}  // namespace

// Run as a child by the test below, with GDK_SCALE set to NIMBO_GALLERY_SCALE.
TEST(gtk_gallery_scale_child, TheGalleryOnTheScreen) {
  const char* wanted = std::getenv("NIMBO_GALLERY_SCALE");
  if (!wanted) GTEST_SKIP() << "only run as the scale test's child";
  const int scale = std::atoi(wanted);
  // Room for the gallery at 2x.
  ui_test::xvfb server(2400, 1600);
  ASSERT_TRUE(server.running()) << "Xvfb is required (scripts/deps.sh installs it)";
  ASSERT_TRUE(ui::init_gtk());
  ASSERT_EQ(ui::ui_scale(), scale);
  const std::filesystem::path bin = NIMBO_BIN_DIR;
  client::InitExeDir(platform::utf8_to_utf16(bin.string()));
  ui_test::x_move(2390, 1590);  // device pixels: off the gallery, no hover

  gallery_window gallery(false);
  ui::RECT w;
  ui::get_window_rect(gallery.hwnd(), &w);
  EXPECT_EQ(w, ui::make_rect(kLayout.origin.x, kLayout.origin.y, kLayout.window.cx, kLayout.window.cy))
      << "logical geometry whatever the scale";

  // The part beside the popup, once painted and shown: the window's surface
  // one to one, scale x scale screen pixels for each logical one.
  const ui::RECT beside{0, 0, kLayout.popup.left, w.height()};
  std::unique_ptr<ui::bitmap> content, shot;
  std::unique_ptr<ui::memory_dc> own;
  ui_test::pump_until(
      [&] {
        content = ui::window_content(gallery.hwnd());
        own = std::make_unique<ui::memory_dc>(beside.width(), beside.height());
        own->draw_surface(content->surface(), beside, beside);
        shot = ui_test::screenshot(ui::offset_rect(beside, w.left, w.top));
        return shot && ui_test::count_different(*shot, own->bitmap(), 2) == 0;
      },
      20000);
  ASSERT_TRUE(content && shot);
  EXPECT_EQ(content->width(), kLayout.window.cx * scale);
  EXPECT_EQ(content->height(), kLayout.window.cy * scale);
  EXPECT_EQ(shot->width(), beside.width() * scale);
  EXPECT_TRUE(ui_test::matches_reference(*shot, own->bitmap(), 2, 0, "kit_gallery_gtk_" + std::to_string(scale) + "x"));

  // Skin buttons with the pixels of the picture set of the screen's scale.
  const int device = kFrame * scale;
  for (const strip_row& row : kStripRows) {
    const std::string name = platform::utf16_to_utf8(row.label);
    const int r = row_of(gallery, row.label);
    ASSERT_GE(r, 0) << name;
    const ui::RECT item = gallery.grid().GetAt(r * kColumns)->rect;
    ASSERT_EQ(item.width(), kFrame) << name;
    ui::POINT at{item.left, item.top};
    ui::client_to_screen(gallery.hwnd(), &at);
    auto button = ui_test::screenshot(ui::make_rect(at.x, at.y, kFrame, kFrame));
    auto above = ui_test::screenshot(ui::make_rect(at.x, at.y - 1, 1, 1));
    ASSERT_TRUE(button && above);
    ASSERT_EQ(button->width(), device);
    const uint32_t background = above->pixel(0, 0);
    const auto own_set = frame_over(ui::find_skin_file(bin / (scale == 1 ? "default" : "default@2x"), row.picture),
                                    background, device, false);
    ASSERT_TRUE(own_set) << name;
    EXPECT_TRUE(ui_test::matches_reference(*button, own_set->bitmap(), 2, 0, name + "_" + std::to_string(scale) + "x"))
        << name << " shows its skin picture pixel for pixel";
    if (scale == 2) {
      const auto doubled = frame_over(ui::find_skin_file(bin / "default", row.picture), background, device, true);
      ASSERT_TRUE(doubled);
      EXPECT_GT(ui_test::count_different(*button, doubled->bitmap(), 2), 0) << name << ": not the 1x picture doubled";
    }
  }

  auto whole = ui_test::screenshot(w);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(whole->write_png(screenshot_path(scale).string()));
  std::cout << "gallery screenshot at " << scale << "x: " << screenshot_path(scale).string() << std::endl;
}

TEST(gtk_gallery_scale, TheGalleryAtTwiceTheScaleKeepsItsLayoutWithTheCrisp2xSkin) {
  for (int scale : {1, 2}) {
    std::filesystem::remove(screenshot_path(scale));
    const std::string s = std::to_string(scale);
    EXPECT_TRUE(ui_test::run_test_child("gtk_gallery_scale_child.*", {"NIMBO_GALLERY_SCALE=" + s, "GDK_SCALE=" + s,
                                                                      "GSETTINGS_BACKEND=memory"}))
        << "the " << s << "x child failed; its output is above";
  }
  // The two screenshots: the same window, twice the pixels each way.
  auto one = ui::image::from_file(screenshot_path(1).string());
  auto two = ui::image::from_file(screenshot_path(2).string());
  ASSERT_TRUE(one && two && !one->empty() && !two->empty());
  EXPECT_EQ(one->width(), kLayout.window.cx);
  EXPECT_EQ(one->height(), kLayout.window.cy);
  EXPECT_EQ(two->width(), 2 * one->width());
  EXPECT_EQ(two->height(), 2 * one->height());
}
