// The uninstaller in a staged install on Xvfb: a reason, "直接卸载", the
// progress, the finish page and "确定" remove the install folder (the
// uninstaller's own file included), the store's keys and the autostart entry;
// the three pages are photographed on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "client/app/autostart.h"
#include "platform/registry.h"
#include "platform/shortcut.h"
#include "tests/e2e/gui_harness.h"
#include "uninstaller/uninstall_steps.h"

namespace {

namespace fs = std::filesystem;
using platform::registry_hive;

constexpr char TITLE[] = "云帆Oru卸载";
constexpr char SUITE_KEY[] = "Software\\NimboOru";
constexpr char UNINSTALL_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\云帆Oru";

// A press in the dialog's client coordinates.
void click(const ui_test::x_window& w, int x, int y) { ui_test::x_click(w.rect.left + x, w.rect.top + y); }

// The screen's pixel at a point of the dialog.
uint32_t pixel(const ui_test::x_window& w, int x, int y) {
  auto shot = ui_test::x_screenshot(ui::make_rect(w.rect.left + x, w.rect.top + y, 1, 1));
  return shot ? (shot->pixel(0, 0) & 0xFFFFFF) : 0;
}

// The message box of a running client ("云帆Oru"), answered with its first
// button (Retry at the start, OK at the uninstallation) once no client of
// the user runs; true when one was answered.
bool answer_client_box() {
  const auto box = ui_test::x_find_window("云帆Oru");
  if (!box || uninstaller::IsClientRunning()) return false;
  ui_test::x_click(box->rect.left + box->rect.width() / 4, box->rect.bottom - 12);
  return true;
}

using gui_e2e::wait_for;

TEST(GuiUninstall, ReasonUninstallProgressFinishRemovesTheInstallation) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  const fs::path install = h.install();
  ASSERT_TRUE(fs::exists(install / "unsetup"));
  // What an installation leaves in the store and the desktop.
  const auto hkcu = registry_hive::current_user;
  platform::reg_set_string(hkcu, SUITE_KEY, "InstallPath", install.string());
  platform::reg_set_string(hkcu, SUITE_KEY, "CachePath", (h.folder() / "cache_folder").string() + "/");
  platform::reg_set_string(registry_hive::local_machine, UNINSTALL_KEY, "DisplayName", "云帆Oru");
  platform::reg_set_string(hkcu, client::AUTOSTART_RUN_KEY, client::AUTOSTART_VALUE, (install / "Nimbo_Oru").string());
  ASSERT_TRUE(platform::create_autostart_entry(client::AUTOSTART_VALUE, (install / "Nimbo_Oru").string()));
  fs::create_directories(h.folder() / "cache_folder" / "FileCacho");
  fs::create_directories(h.folder() / "cache_folder" / "kept");

  // It refuses while a client of this user runs: the other tests' ended
  // before this one, but a client of another run of the suite on the machine
  // may come and go; its box is answered once it has gone.
  auto unsetup = h.start({(install / "unsetup").string()}, "unsetup");
  ASSERT_TRUE(unsetup);
  std::optional<ui_test::x_window> window;
  ASSERT_TRUE(wait_for(
      [&] {
        window = ui_test::x_find_window(TITLE);
        if (!window) answer_client_box();
        return window.has_value();
      },
      180000))
      << unsetup->stderr_text();
  EXPECT_EQ(window->rect.width(), 674);
  EXPECT_EQ(window->rect.height(), 444);
  h.screenshot(*window, "uninstall_reasons");

  // "性能不好", then "直接卸载" (offered only once a reason other than the
  // first is chosen).
  click(*window, 218, 178);
  const uint32_t before = pixel(*window, 534, 361);
  ASSERT_TRUE(wait_for([&] { return pixel(*window, 534, 361) != before; }, 5000));
  h.screenshot(*window, "uninstall_reason_chosen");
  click(*window, 534, 361);

  // The progress page: the button's place is empty while it runs.
  const uint32_t empty = 0xF4F8FA;
  ASSERT_TRUE(wait_for(
      [&] {
        if (answer_client_box()) click(*window, 534, 361);
        return pixel(*window, 534, 361) == empty;
      },
      180000))
      << unsetup->stderr_text();
  ASSERT_TRUE(wait_for([&] { return !platform::reg_key_exists(hkcu, SUITE_KEY); }, 10000));
  h.screenshot(*window, "uninstall_progress");
  // The finish page: "确定" in the same place.
  ASSERT_TRUE(wait_for([&] { return pixel(*window, 534, 361) != empty; }, 20000)) << unsetup->stderr_text();
  h.screenshot(*window, "uninstall_finished");
  EXPECT_TRUE(fs::exists(install / "unsetup"));
  EXPECT_FALSE(fs::exists(install / "Nimbo_Oru"));

  click(*window, 534, 361);
  ASSERT_TRUE(unsetup->wait(20000));
  EXPECT_EQ(unsetup->exit_code(), 0) << unsetup->stderr_text();
  EXPECT_FALSE(unsetup->sanitizer_report()) << unsetup->stderr_text();
  EXPECT_FALSE(fs::exists(install));
  EXPECT_FALSE(platform::reg_key_exists(hkcu, SUITE_KEY));
  EXPECT_FALSE(platform::reg_key_exists(registry_hive::local_machine, UNINSTALL_KEY));
  EXPECT_FALSE(platform::reg_get_string(hkcu, client::AUTOSTART_RUN_KEY, client::AUTOSTART_VALUE));
  EXPECT_FALSE(platform::autostart_entry_exists(client::AUTOSTART_VALUE));
  EXPECT_FALSE(fs::exists(h.folder() / "cache_folder" / "FileCacho"));
  EXPECT_TRUE(fs::exists(h.folder() / "cache_folder" / "kept"));
}

}  // namespace
