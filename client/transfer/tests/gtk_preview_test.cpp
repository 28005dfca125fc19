// The picture viewer on the GTK back end under an Xvfb server of the test's
// own: the copy of the screen behind it comes from the X server, dimmed, and
// the viewer's texts and pictures reach the screen. Writes
// preview_gtk.png to the temp folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/transfer/preview_dlg.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/dc.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;

// A window of the desktop behind the viewer: white with a red band.
struct desktop_window : ui::window_base {
  desktop_window() {
    ui::register_class(ui::window_class{u"preview_gtk_desktop", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"preview_gtk_desktop", 0, ui::WS_POPUP | ui::WS_VISIBLE, ui::make_rect(0, 0, 1024, 768), nullptr, u"desk");
  }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == ui::WM_PAINT) {
      ui::paint_dc d(hwnd());
      d.fill_rect(ui::RECT{0, 0, 1024, 768}, ui::RGB(255, 255, 255));
      d.fill_rect(ui::RECT{0, 300, 1024, 400}, ui::RGB(255, 0, 0));
      painted = true;
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }
  bool painted = false;
};

TEST(PreviewGtk, DimsTheScreenAndShowsThePicture) {
  ui_test::xvfb server(1024, 768);
  ASSERT_TRUE(server.running()) << "Xvfb is required (scripts/deps.sh installs it)";
  ASSERT_TRUE(ui::init_gtk());
  InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  nimbo_test::temp_dir dir;

  desktop_window desk;
  ASSERT_TRUE(ui_test::pump_until([&] { return desk.painted; }));
  // Let the X server show it before the copy is taken.
  ASSERT_TRUE(ui_test::pump_until([&] {
    auto shot = ui_test::x_screenshot(ui::make_rect(500, 350, 1, 1));
    return shot && (shot->pixel(0, 0) & 0xFFFFFFu) == 0xFF0000u;
  }));

  ui::bitmap picture(100, 75);
  for (int y = 0; y < 75; ++y)
    for (int x = 0; x < 100; ++x)
      picture.set_pixel(x, y, 0xFF000000u | static_cast<uint32_t>(40 + x * 2) << 8 | static_cast<uint32_t>(200 - y));
  const std::string file = (dir.path() / "list.png").string();
  ASSERT_TRUE(picture.write_png(file));
  CGdiObj list_image(platform::utf8_to_utf16(file));

  preview_services services;
  services.get_large_thumbnail = [&](const std::u16string&, bool) {
    large_thumbnail lt;
    lt.list_image = &list_image;
    return lt;
  };
  services.next_image = [](const std::u16string&) { return std::u16string(); };
  services.prev_image = [](const std::u16string&) { return std::u16string(); };
  CPreViewDlg dlg(u"相册\\海边的日出 2013.jpg", &list_image, desk.hwnd(), services);
  ASSERT_TRUE(dlg.Create());
  ui::show_window(dlg.hwnd(), ui::SW_SHOW);
  dlg.ShowNextImage();  // the last picture: its tip
  ASSERT_FALSE(dlg.tip().empty());
  const ui::RECT box = dlg.ImageRect();
  ASSERT_TRUE(ui_test::pump_until([&] {
    auto shot = ui_test::x_screenshot(ui::make_rect(box.left + box.width() / 2, box.top + box.height() / 2, 1, 1));
    return shot && (shot->pixel(0, 0) & 0xFFFFFFu) != 0xFF0000u && (shot->pixel(0, 0) & 0xFFFFFFu) != 0xFFFFFFu;
  }));
  ui_test::pump_until([] { return false; }, 300);
  auto shot = ui_test::x_screenshot(ui::make_rect(0, 0, 1024, 768));
  ASSERT_TRUE(shot);
  shot->write_png(::testing::TempDir() + "preview_gtk.png");
  // The desktop behind, dimmed: white and red at 25 of 255.
  EXPECT_EQ(shot->pixel(20, 100) & 0xFFFFFFu, 0x191919u);
  EXPECT_EQ(shot->pixel(20, 350) & 0xFFFFFFu, 0x190000u);
  // The bottom bar.
  EXPECT_EQ(shot->pixel(300, 740) & 0xFFFFFFu, 0x050302u);
}

}  // namespace
