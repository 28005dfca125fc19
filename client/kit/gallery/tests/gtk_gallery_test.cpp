// The kit gallery on the GTK back end under an Xvfb server of the test's
// own, driven with the X server's input (XTest) as a user would: clicks on
// its buttons post their commands, a press on the caption drags the window,
// the popup's close button closes the popup; and a screenshot for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "client/kit/gallery/gallery.h"
#include "client/kit/gdi_obj.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"

using namespace kit_gallery;

namespace {

std::unique_ptr<ui_test::xvfb> g_server;

class gtk_gallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = std::make_unique<ui_test::xvfb>(1280, 1024);
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(ui::init_gtk());
    // The skin staged beside the programs.
    client::InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  }
  static void TearDownTestSuite() { g_server.reset(); }
  void SetUp() override {
    ASSERT_STREQ(ui::backend_name(), "gtk");
    gallery = std::make_unique<gallery_window>(false);
    // The popup, shown last, keeps the activation.
    settle(500);
    ASSERT_TRUE(gallery->popup() && gallery->popup()->hwnd());
    EXPECT_EQ(ui::get_active_window(), gallery->popup()->hwnd());
  }
  void TearDown() override { gallery.reset(); }
  static void settle(uint32_t ms = 300) { ui_test::pump_until([] { return false; }, ms); }

  std::unique_ptr<gallery_window> gallery;
};

TEST_F(gtk_gallery, ClicksOnItsButtonsPostTheirCommands) {
  auto& grid = gallery->grid();
  int clicked = 0;
  for (int r = 0; r < gallery->row_count(); ++r) {
    for (int c : {0, 3}) {
      // A missing picture leaves a button without a size: nothing to click.
      const int index = r * kColumns + c;
      const client::CKeltoButton* b = grid.GetAt(index);
      if (b->rect.empty()) continue;
      const ui::POINT at = gallery->item_centre(r, c);
      const size_t before = gallery->commands.size();
      ui_test::x_click(at.x, at.y);
      ui_test::x_move(at.x, at.y + 200);  // off the item, so the next click starts fresh
      if (c == 0) {
        ASSERT_TRUE(ui_test::pump_until([&] { return gallery->commands.size() > before; }))
            << platform::utf16_to_utf8(gallery->row_label(r));
        EXPECT_EQ(gallery->commands.back(), b->command_id) << platform::utf16_to_utf8(gallery->row_label(r));
        ++clicked;
      } else {
        settle(150);
        EXPECT_EQ(gallery->commands.size(), before) << "disabled " << platform::utf16_to_utf8(gallery->row_label(r));
      }
    }
  }
  EXPECT_GE(clicked, 3) << "at least the text links have a size without any picture";
}

TEST_F(gtk_gallery, APressOnTheCaptionDragsTheWindow) {
  const ui::POINT from{kLayout.origin.x + 300, kLayout.origin.y + 15};
  // The drag runs in the layer's move loop inside the press's dispatch: the
  // user's hand is another thread.
  std::thread user([from] {
    ui_test::x_move(from.x, from.y);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ui_test::x_button(1, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 1; i <= 6; ++i) {
      ui_test::x_move(from.x + 10 * i, from.y + 5 * i);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ui_test::x_button(1, false);
  });
  const bool moved = ui_test::pump_until([&] {
    ui::RECT r;
    ui::get_window_rect(gallery->hwnd(), &r);
    return r.left == kLayout.origin.x + 60 && r.top == kLayout.origin.y + 30 && ui::get_capture() == nullptr;
  });
  user.join();
  EXPECT_TRUE(moved);
  EXPECT_TRUE(gallery->commands.empty()) << "the caption press is no click";
}

TEST_F(gtk_gallery, ThePopupsCloseButtonClosesIt) {
  gallery_popup* popup = gallery->popup();
  ASSERT_TRUE(popup && popup->hwnd());
  const client::CKeltoButton* close = popup->buttons.FindButton(ui::IDCANCEL);
  ASSERT_TRUE(close);
  if (close->rect.empty()) GTEST_SKIP() << "no close picture staged";
  ui::POINT at{(close->rect.left + close->rect.right) / 2, (close->rect.top + close->rect.bottom) / 2};
  ui::client_to_screen(popup->hwnd(), &at);
  ui_test::x_click(at.x, at.y);
  EXPECT_TRUE(ui_test::pump_until([&] { return popup->hwnd() == nullptr; }));
  EXPECT_TRUE(ui::is_window(gallery->hwnd()));
}

TEST_F(gtk_gallery, TheScreenShowsWhatTheGalleryDraws) {
  ui::RECT w;
  ui::get_window_rect(gallery->hwnd(), &w);
  ui_test::x_move(w.right + 50, w.bottom + 50);  // no hover on the picture
  settle();
  auto content = ui::window_content(gallery->hwnd());
  ASSERT_TRUE(content);
  // The part beside the popup is the gallery's own.
  const int width = kLayout.popup.left;
  std::unique_ptr<ui::bitmap> shot;
  ui::memory_dc own(width, w.height());
  own.draw_surface(content->surface(), ui::RECT{0, 0, width, w.height()}, ui::RECT{0, 0, width, w.height()});
  ui_test::pump_until(
      [&] {
        shot = ui_test::screenshot(ui::make_rect(w.left, w.top, width, w.height()));
        return shot && ui_test::count_different(*shot, own.bitmap(), 2) == 0;
      },
      20000);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(ui_test::matches_reference(*shot, own.bitmap(), 2, 0, "kit_gallery_gtk"));

  auto whole = ui_test::screenshot(w);
  ASSERT_TRUE(whole);
  const auto path = std::filesystem::temp_directory_path() / "kit_gallery_gtk.png";
  ASSERT_TRUE(whole->write_png(path.string()));
  std::cout << "gallery screenshot: " << path.string() << std::endl;
}

}  // namespace
