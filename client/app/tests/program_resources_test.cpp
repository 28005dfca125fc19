// The client program's pictures: the sign-in dialog's rows of the skin table
// embedded at their sizes with their 2x twins (and loaded on a scaled
// screen), every program resource of the table embedded by one of the
// program's manifests, and the dialog's background matching its strips where
// the page pane copies it.
#include <gtest/gtest.h>

#include <cairo.h>

#include <set>
#include <string>

#include "client/kit/gdi_obj.h"
#include "client/kit/tests/skin_table_check.h"
#include "platform/ui/backend.h"
#include "platform/ui/resources.h"

namespace {

TEST(ClientProgramResources, SignInPicturesAreEmbeddedAtTheirSizes) {
  auto rows = skin_check::read_table(NIMBO_SKIN_TABLE);
  EXPECT_EQ(skin_check::expect_manifest_embedded(rows, NIMBO_APP_MANIFEST), 6);
}

TEST(ClientProgramResources, EveryResourceOfTheSkinIsInOneOfTheProgramsManifests) {
  std::set<std::string> embedded = skin_check::rendered_in_manifest(NIMBO_APP_MANIFEST);
  embedded.merge(skin_check::rendered_in_manifest(NIMBO_KIT_MANIFEST));
  embedded.merge(skin_check::rendered_in_manifest(NIMBO_UPDATER_MANIFEST));
  embedded.merge(skin_check::rendered_in_manifest(NIMBO_UNINSTALLER_MANIFEST));
  for (const auto& r : skin_check::read_table(NIMBO_SKIN_TABLE)) {
    if (skin_check::is_resource(r)) {
      EXPECT_TRUE(embedded.count(r.path)) << r.path << " is embedded by no manifest";
    }
  }
}

// On a scaled screen the dialog loads the 2x pictures, its animation too.
TEST(ClientProgramResources, TheSignInPicturesLoadTheir2xTwinsOnAScaledScreen) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    ui::init_headless(ui::SIZE{1920, 1080}, scale);
    client::CGdiObj retry(client::png_resource, "154");
    ASSERT_TRUE(retry.picture());
    EXPECT_EQ(retry.picture()->scale(), scale);
    EXPECT_EQ(retry.GetWidth(), 80);
    client::CGifAnimation loading;
    ASSERT_TRUE(loading.LoadFromResource("133"));
    ASSERT_TRUE(loading.image() && loading.image()->picture());
    EXPECT_EQ(loading.image()->picture()->scale(), scale);
    EXPECT_EQ(loading.image()->GetWidth(), 20);
    EXPECT_EQ(loading.frame_count(), 8);
  }
  ui::init_headless(ui::SIZE{1920, 1080});
}

// Premultiplied ARGB of one device pixel of a picture's first frame.
uint32_t pixel(const ui::image& picture, int x, int y) {
  cairo_surface_t* s = picture.surface();
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x];
}

// The page pane draws the background's (35, 30)-(753, 330) under the title
// strip's last rows and over the bottom strip's first ones: a background
// that differed from the strips would show a seam there.
TEST(ClientProgramResources, TheSignInBackgroundRepeatsItsStrips) {
  for (const char* suffix : {"", "@2x"}) {
    SCOPED_TRACE(std::string("scale ") + (*suffix ? "2" : "1"));
    auto load = [&](const std::string& name) {
      auto picture = ui::image::from_memory(ui::find_resource("PNG", name + suffix));
      EXPECT_TRUE(picture && !picture->empty()) << name;
      return picture;
    };
    auto background = load("151");
    auto title = load("137");
    auto bottom = load("136");
    if (!background || !title || !bottom || background->empty() || title->empty() || bottom->empty()) continue;
    const int scale = *suffix ? 2 : 1;
    const int width = 788 * scale;
    const int bottom_top = (370 - 47) * scale;
    int differing = 0;
    // Inside the border lines, which the dialog draws itself.
    for (int x = scale; x < width - scale; ++x) {
      for (int y = scale; y < 34 * scale; ++y) differing += pixel(*background, x, y) != pixel(*title, x, y);
      for (int y = bottom_top; y < 369 * scale; ++y)
        differing += pixel(*background, x, y) != pixel(*bottom, x, y - bottom_top);
    }
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
