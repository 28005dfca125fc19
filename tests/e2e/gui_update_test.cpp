// An offered update as scripts/run.sh --offer-update shows it, on the test
// build (reused through BUILD_DIR): the client starts the updater, whose
// download window appears centred and on top, fills its bar while the
// service serves the package, and closes; the updater installs the client of
// the later version and starts it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/program_info.h"
#include "tests/e2e/gui_harness.h"

namespace {

namespace fs = std::filesystem;

const std::string SCRIPT = std::string(NIMBO_SOURCE_DIR) + "/scripts/run.sh";
const std::string DIALOG_TITLE = "云帆Oru升级";

using gui_e2e::script_environment;

// How far the bar's fill reaches on the screen (window x; 0 when none):
// the fill is blue on the pale track, on the row through its middle.
int fill_reach(const ui_test::x_window& w) {
  auto shot = ui_test::x_screenshot(w.rect);
  if (!shot) return 0;
  const int s = shot->scale();
  int reach = 0;
  for (int x = 92; x < 482; ++x) {
    const uint32_t p = shot->pixel(x * s, 130 * s);
    const int r = static_cast<int>((p >> 16) & 0xFF), b = static_cast<int>(p & 0xFF);
    if (r < 0x90 && b > 0xC0) reach = x;
  }
  return reach;
}

std::string installed_version(const fs::path& program) {
  platform::product_version v;
  if (!platform::file_version(program.string(), v)) return {};
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
         std::to_string(v.revision);
}

TEST(GuiUpdate, AnOfferedUpdateRunsWithItsDialogAndTheNewClientStarts) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  const fs::path run_folder = h.folder() / "run";
  script_environment env(run_folder, NIMBO_BUILD_DIR);
  auto run = h.start({"/bin/bash", SCRIPT, "--fresh", "--offer-update"}, "run-offer");

  const auto dialog = h.wait_for_window(DIALOG_TITLE, 240000);
  ASSERT_TRUE(dialog) << run->stderr_text();
  EXPECT_EQ(dialog->rect.width(), 574);
  EXPECT_EQ(dialog->rect.height(), 264);
  // Centred on the 1280 x 1024 screen, above every other window.
  EXPECT_EQ(dialog->rect.left, (1280 - 574) / 2);
  EXPECT_EQ(dialog->rect.top, (1024 - 264) / 2);
  std::optional<ui_test::x_window> top;
  for (const auto& w : ui_test::x_top_level_windows())
    if (w.viewable) top = w;
  ASSERT_TRUE(top);
  EXPECT_EQ(top->id, dialog->id);
  h.screenshot(*dialog, "update_dialog");

  // The bar fills until the window closes.
  int reach = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (ui_test::x_find_window(DIALOG_TITLE) && std::chrono::steady_clock::now() < deadline) {
    reach = std::max(reach, fill_reach(*dialog));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(ui_test::x_find_window(DIALOG_TITLE));
  // At least the download's 40 % (the left end and 76 of 191 segments).
  EXPECT_GE(reach, 92 + 4 + 2 * 76) << run->stderr_text();

  // The updater started the client again: a new user meets its sign-in
  // dialog, now from the client of the later version.
  const auto client = h.wait_for_window("云帆Oru", 120000);
  ASSERT_TRUE(client) << run->stderr_text();
  EXPECT_EQ(installed_version(run_folder / "install" / "Nimbo_Oru"), "1.0.0.2");
  for (const char* entry : {"~nimboflaxupdatdepackage.zip", "~nimboupdatedir", "~backup"})
    EXPECT_FALSE(fs::exists(run_folder / "install" / entry)) << entry;
  h.screenshot(*client, "update_restarted_client");
  ui_test::x_close_window(client->id);

  // The script waits for the new client, then stops the service, which
  // tells that it served the package.
  ASSERT_TRUE(run->wait(60000)) << run->stderr_text();
  EXPECT_EQ(run->exit_code(), 0) << run->stderr_text();
  const std::string output = run->stderr_text();
  EXPECT_NE(output.find("The updated client ended"), std::string::npos) << output;
  EXPECT_FALSE(run->sanitizer_report()) << output;
  const std::string service = nimbo_test::read_file(run_folder / "service.out");
  EXPECT_NE(service.find(" package requests=1"), std::string::npos) << service;
}

}  // namespace
