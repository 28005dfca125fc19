// The share and feedback dialogs on the GTK back end under an Xvfb server
// of the test's own: the share dialog's link shows on its link page; text
// typed into the feedback dialog's edits and a click on "提交" reach the fake
// service as a direct message, and the dialog closes after the success box.
// Writes feedback_gtk.png to the temp folder.
#include <gtest/gtest.h>

#include <functional>
#include <vector>
#include <chrono>
#include <filesystem>
#include <string>

#include "client/app/host_binding.h"
#include "client/app/tests/app_test_support.h"
#include "client/kit/gdi_obj.h"
#include "client/transfer/feedback_dlg.h"
#include "client/transfer/share_dlg.h"
#include "client/app/logic_events.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

// GTK starts once per process: one X server for every test here.
bool gtk_on_xvfb() {
  static ui_test::xvfb server(1024, 768);
  static const bool ready = server.running() && ui::init_gtk();
  return ready;
}

TEST(FeedbackGtk, TypedFeedbackReachesTheService) {
  ASSERT_TRUE(gtk_on_xvfb()) << "Xvfb is required (scripts/deps.sh installs it)";
  InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  nimbo_test::temp_dir dir;
  nimbo_test::fake_cloud cloud({dir.path() / "cloud"});
  client_test::staged_fake_host host;
  nimbo_test::write_file(fs::path(host.module_path()).parent_path() / "nimbo_install.ini",
                         "[install]\nfeedback_url=https://" + cloud.https_host() + "\nfeedback_uid=777\nca_file=" +
                             cloud.ca_file().string() + "\n");
  AcquireHostBinding();
  const std::string token = cloud.issue_token();
  host->set_config(u"access_token", platform::utf8_to_utf16(token));

  CFanKuiDlg dlg;
  ASSERT_TRUE(dlg.Create(nullptr));
  ui::show_window(dlg.hwnd(), ui::SW_SHOW);
  ui::RECT r;
  ui::get_window_rect(dlg.hwnd(), &r);
  std::unique_ptr<ui::bitmap> shot;
  ASSERT_GE(ui_test::wait_screen_shows_window(dlg.hwnd(), &shot), 0);

  // The success box is closed as a user would, from a timer of this
  // thread while its loop runs.
  bool box_seen = false;
  std::vector<std::function<void()>> steps;
  for (int i = 0; i < 1200; ++i)
    steps.push_back([&] {
      if (box_seen) return;
      if (auto box = ui_test::x_find_window("提示")) {
        box_seen = true;
        ui_test::x_close_window(box->id);
      }
    });
  auto click = [&](int x, int y) {
    ui_test::x_click(r.left + x, r.top + y);
    ui_test::pump_until([] { return false; }, 200);
  };
  click(150, 100);
  ui_test::x_type("a b");
  ui_test::pump_until([] { return false; }, 300);
  click(150, 250);
  ui_test::x_type("c");
  ui_test::x_key("Shift_L", true);
  ui_test::x_key("ampersand", true);
  ui_test::x_key("ampersand", false);
  ui_test::x_key("Shift_L", false);
  ui_test::x_type("d");
  ui_test::pump_until([] { return false; }, 300);
  ui_test::wait_screen_shows_window(dlg.hwnd(), &shot, 3000);
  if (shot) shot->write_png((fs::temp_directory_path() / "feedback_gtk.png").string());
  ui_test::run_steps_from_timer(std::move(steps), 50);
  click(384 + 40, 280 + 15);
  EXPECT_TRUE(ui_test::pump_until([&] { return !dlg.hwnd(); }, 30000));
  EXPECT_TRUE(box_seen);
  ui_test::run_steps_from_timer({}, 50);

  const auto messages = cloud.direct_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "a b--c&d");
  EXPECT_EQ(messages[0].uid, "777");
  EXPECT_EQ(messages[0].token, token);
  while (HostBindingCount() > 0) ReleaseHostBinding();
  InitExeDir(u"");
}

// The link edit shares the dialog's surface: it is drawn after the page, so
// the link shows once the share result arrives in the running dialog.
TEST(ShareGtk, TheLinkShowsOnTheLinkPage) {
  ASSERT_TRUE(gtk_on_xvfb());
  InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  client_test::staged_fake_host host;
  AcquireHostBinding();
  share_services s;
  s.next_request_id = [] { return uint64_t{5}; };
  CShareDlg dlg(u"", false, u"a.txt", false, true, false, nullptr, s);
  long dark = -1;
  int tick = 0;
  std::vector<std::function<void()>> steps;
  for (int i = 0; i < 300; ++i)
    steps.push_back([&] {
      ++tick;
      if (tick == 10) {
        dlg.OnCommand(ID_SHARE_CREATE);
        ShareResultMsg m;
        m.request_id = 5;
        m.url = u"http://share.test/s/0123456789";
        dlg.OnShareResult(m);
      }
      if (tick < 30 || dark > 30) return;
      ui::RECT r;
      ui::get_window_rect(dlg.hwnd(), &r);
      auto shot = ui_test::x_screenshot(r);
      if (!shot) return;
      dark = 0;
      for (int y = 72; y < 92; ++y)
        for (int x = 40; x < 400; ++x) {
          const uint32_t p = shot->pixel(x, y);
          dark += ((p >> 16) & 0xFF) < 110 && ((p >> 8) & 0xFF) < 110 && (p & 0xFF) < 110;
        }
      if (dark > 30 || tick > 250) ui::post_message(dlg.hwnd(), ui::WM_COMMAND, ui::IDOK, 0);
    });
  ui_test::run_steps_from_timer(std::move(steps), 30);
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  ui_test::run_steps_from_timer({}, 30);
  EXPECT_GT(dark, 30) << "the link's text in its box";
  while (HostBindingCount() > 0) ReleaseHostBinding();
  InitExeDir(u"");
}

}  // namespace
