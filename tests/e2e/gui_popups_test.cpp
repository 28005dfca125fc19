// The about, network-check and update-check popups of the running client on
// Xvfb, opened from the more-options menu: the about box with the version;
// the network check, whose report reaches the service; and, with an update
// offered after the start ("manual"), the update popup with the release
// notes, whose "立即升级" starts the updater and its download window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/gui_harness.h"
#include "tests/support/fake_cloud/fake_update.h"
#include "tests/support/fake_cloud/update_offer.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;

constexpr char MAIN_TITLE[] = "云帆Oru";
constexpr char UPDATE_TITLE[] = "云帆Oru升级";
constexpr int kPopupWidth = 520, kPopupHeight = 280;
// The popups' OK button (80 x 30 at (381, 227)).
constexpr int kOkX = 421, kOkY = 242;

using gui_e2e::tap_key;
using gui_e2e::wait_for;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Dark pixels (text) in the rectangle of the window (window coordinates).
long dark(const ui_test::x_window& w, int left, int top, int right, int bottom) {
  auto shot = ui_test::x_screenshot(w.rect);
  if (!shot) return -1;
  const int s = shot->scale();
  long n = 0;
  for (int y = top * s; y < bottom * s; ++y)
    for (int x = left * s; x < right * s; ++x) {
      const uint32_t p = shot->pixel(x, y);
      n += std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}) < 160;
    }
  return n;
}

// A viewable window of that title and size.
std::optional<ui_test::x_window> window_sized(const std::string& title, int width, int height) {
  for (const auto& w : ui_test::x_top_level_windows())
    if (w.viewable && w.title == title && w.rect.width() == width && w.rect.height() == height) return w;
  return std::nullopt;
}

std::optional<ui_test::x_window> wait_for_popup(const std::string& title, uint32_t timeout_ms = 20000) {
  std::optional<ui_test::x_window> found;
  wait_for([&] { return (found = window_sized(title, kPopupWidth, kPopupHeight)).has_value(); }, timeout_ms);
  return found;
}

class GuiPopups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.ready());
    // The installation asks the test's update service, which offers nothing
    // while the client starts.
    std::ofstream(h.install() / "nimbo_install.ini", std::ios::trunc) << nimbo_test::client_install_ini(
        {h.cloud().https_host(), h.cloud().https_host(), h.cloud().storage_host()},
        {h.cloud().https_host(), h.cloud().diagnosis_host(), h.cloud().https_host(), update.manifest_url(),
         h.cloud().ca_file().string()});
    ASSERT_TRUE(h.seed_stored_account());
    client = h.start_client();
    const auto found = h.wait_for_window(MAIN_TITLE);
    ASSERT_TRUE(found) << client->stderr_text();
    main = *found;
    pause(1500);
  }

  // Opens the more-options menu (the caption's settings button, left of the
  // minimise button) and walks it with the keys.
  void menu(std::initializer_list<const char*> keys) {
    ui_test::x_click(main.rect.right - 3 * 31 - 15, main.rect.top + 12);
    pause(600);
    for (const char* k : keys) tap_key(k);
  }

  gui_e2e::harness h;
  nimbo_test::fake_update_service update{h.cloud()};
  std::unique_ptr<gui_e2e::child> client;
  ui_test::x_window main;
};

TEST_F(GuiPopups, AboutNetworkCheckAndUpdate) {
  // 反馈与升级 > 关于.
  menu({"Down", "Down", "Down", "Down", "Down", "Down", "Right", "Down", "Down", "Return"});
  auto about = wait_for_popup("关于");
  ASSERT_TRUE(about) << client->stderr_text();
  // Centred over the main window.
  EXPECT_NEAR(about->rect.left, main.rect.left + (main.rect.width() - kPopupWidth) / 2, 1);
  // The product name, "当前版本：1.0.0" and the company are written.
  EXPECT_TRUE(wait_for([&] { return dark(*about, 133, 120, 260, 138) > 40; }, 5000));
  EXPECT_GT(dark(*about, 133, 95, 220, 113), 20);
  EXPECT_GT(dark(*about, 133, 145, 260, 163), 20);
  h.screenshot(*about, "popups_about");
  // A click on the main window closes it.
  ui_test::x_click(main.rect.left + 60, main.rect.bottom - 60);
  EXPECT_TRUE(wait_for([] { return !window_sized("关于", kPopupWidth, kPopupHeight); }, 10000));

  // 网络监测: the intro and the start button; started, the report comes and
  // "立即上报" sends it.
  pause(500);
  menu({"Down", "Down", "Return"});
  auto check = wait_for_popup("网络监测");
  ASSERT_TRUE(check) << client->stderr_text();
  pause(500);
  h.screenshot(*check, "popups_netcheck_intro");
  ui_test::x_click(check->rect.left + kPopupWidth / 2, check->rect.top + kPopupHeight / 2);
  // The report fills the edit, dark text from its top-left.
  EXPECT_TRUE(wait_for([&] { return dark(*check, 40, 58, 300, 120) > 100; }, 120000)) << client->stderr_text();
  pause(300);
  h.screenshot(*check, "popups_netcheck_report");
  auto reported = [&] {
    for (const auto& r : h.cloud().requests())
      if (r.method == "PUT" && r.path == "/2/report/detect" && !r.body.empty()) return true;
    return false;
  };
  EXPECT_FALSE(reported());
  ui_test::x_click(check->rect.left + kOkX, check->rect.top + kOkY);
  EXPECT_TRUE(wait_for(reported, 20000)) << client->stderr_text();
  EXPECT_TRUE(wait_for([] { return !window_sized("网络监测", kPopupWidth, kPopupHeight); }, 10000));

  // An update is offered now, to be installed when the user wants it.
  ASSERT_TRUE(nimbo_test::offer_client_update(update, fs::path(NIMBO_BUILD_DIR) / "update_offer" / "Nimbo_Oru", "manual"));
  pause(500);
  // 反馈与升级 > 版本升级.
  menu({"Down", "Down", "Down", "Down", "Down", "Down", "Right", "Down", "Return"});
  auto popup = wait_for_popup(UPDATE_TITLE);
  ASSERT_TRUE(popup) << client->stderr_text();
  // The notes show in their edit; "可升级至：1.0.0" above it.
  EXPECT_TRUE(wait_for([&] { return dark(*popup, 40, 88, 300, 140) > 100; }, 30000)) << client->stderr_text();
  EXPECT_GT(dark(*popup, 33, 58, 200, 76), 20);
  pause(300);
  h.screenshot(*popup, "popups_update");
  // "立即升级": the updater starts, ends this client and shows its window.
  ui_test::x_click(popup->rect.left + kOkX, popup->rect.top + kOkY);
  std::optional<ui_test::x_window> dialog;
  EXPECT_TRUE(wait_for([&] { return (dialog = window_sized(UPDATE_TITLE, 574, 264)).has_value(); }, 60000))
      << client->stderr_text();
  if (dialog) h.screenshot(*dialog, "popups_updater_dialog");
  EXPECT_TRUE(client->wait(60000));
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();

  // The updater installs the offer and starts the client again; it goes.
  EXPECT_TRUE(wait_for([] { return !window_sized(UPDATE_TITLE, 574, 264); }, 180000));
  const auto again = h.wait_for_window(MAIN_TITLE, 120000);
  ASSERT_TRUE(again);
  EXPECT_GE(update.package_requests(), 1);
  ui_test::x_close_window(again->id);
  EXPECT_TRUE(h.wait_for_no_window(MAIN_TITLE, 30000));
}

}  // namespace
