// The upload on Xvfb: signed in by itself, the upload button opens the file
// chooser, a path typed into it is uploaded; the new item shows its progress
// bar while the service is slow, then goes idle; the service holds the file
// byte for byte; closing quits cleanly.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cctype>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/gui_harness.h"
#include "tests/support/wait.h"

namespace {

constexpr char MAIN_TITLE[] = "云帆Oru";
constexpr char CHOOSER_TITLE[] = "请选择文件/文件夹";

using gui_e2e::wait_for;

// Types a path: letters with Shift where upper case, the punctuation of
// paths by name.
void type_path(const std::string& text) {
  for (char c : text) {
    std::string sym(1, c);
    bool shift = false;
    switch (c) {
      case '/': sym = "slash"; break;
      case '~': sym = "asciitilde"; shift = true; break;
      case '.': sym = "period"; break;
      case '-': sym = "minus"; break;
      case '_': sym = "underscore"; shift = true; break;
      default:
        if (std::isupper(static_cast<unsigned char>(c))) {
          shift = true;
          sym = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        break;
    }
    if (shift) ui_test::x_key("Shift_L", true);
    ui_test::x_key(sym.c_str(), true);
    ui_test::x_key(sym.c_str(), false);
    if (shift) ui_test::x_key("Shift_L", false);
    // After a folder the entry may complete on its own: the next key then
    // replaces the completion, once it has arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(c == '/' ? 800 : 30));
  }
}

// Pixels of the rectangle (window coordinates) that differ between two shots.
using gui_e2e::changed_pixels;

TEST(GuiUpload, APathTypedIntoTheChooserIsUploadedAndShownOnItsItem) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  h.cloud().put_file("/welcome.txt", "hello\n");
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>('a' + i * 7 % 26);
  // In the private home: typed as "~/report.txt", a short path that
  // nothing else completes into.
  const char* home = getenv("HOME");
  ASSERT_TRUE(home);
  const auto local = std::filesystem::path(home) / "report.txt";
  std::ofstream(local, std::ios::binary) << bytes;
  ASSERT_TRUE(h.seed_stored_account());
  auto client = h.start_client();
  const auto window = h.wait_for_window(MAIN_TITLE);
  ASSERT_TRUE(window) << client->stderr_text();
  // The root is listed ("welcome.txt" alone) once its request was answered.
  auto listed = [&] {
    for (const auto& r : h.cloud().requests())
      if (r.path.rfind("/2/metadata/basic", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(wait_for(listed, 30000)) << client->stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto before = ui_test::x_screenshot(window->rect);
  ASSERT_TRUE(before);

  // The upload button, right of the address bar (window width 870: 774..800, 42..68).
  const int width = window->rect.right - window->rect.left;
  ui_test::x_click(window->rect.left + width - 83, window->rect.top + 55);
  const auto chooser = h.wait_for_window(CHOOSER_TITLE, 20000);
  ASSERT_TRUE(chooser) << client->stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // Keys go to the window under the pointer (no window manager here), then
  // the chooser's location entry opens.
  ui_test::x_move(chooser->rect.left + 600, chooser->rect.top + 400);
  ui_test::x_unfocus();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ui_test::x_key("Control_L", true);
  ui_test::x_key("l", true);
  ui_test::x_key("l", false);
  ui_test::x_key("Control_L", false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A slow service keeps the item uploading long enough to be seen.
  h.cloud().set_delay(std::chrono::milliseconds(1500));
  type_path("~/report.txt");
  // The entry takes its keys (and its completions) before Enter chooses.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ui_test::x_key("Return", true);
  ui_test::x_key("Return", false);
  ASSERT_TRUE(h.wait_for_no_window(CHOOSER_TITLE, 10000)) << client->stderr_text();

  // The new item comes first: its cell (list at 1, 72) changes while uploading.
  std::unique_ptr<ui::bitmap> uploading;
  EXPECT_TRUE(wait_for(
      [&] {
        uploading = ui_test::x_screenshot(window->rect);
        return uploading && changed_pixels(*before, *uploading, 10, 80, 140, 200) > 200;
      },
      20000));
  h.screenshot(*window, "upload_uploading");

  auto diagnose = [&] {
    std::string text;
    for (const auto& r : h.cloud().requests()) text += r.method + " " + r.path + "\n";
    std::ifstream log(h.install() / "Log" / "Log.txt");
    text += std::string(std::istreambuf_iterator<char>(log), {});
    return text;
  };
  EXPECT_TRUE(wait_for([&] { return h.cloud().read_file("/report.txt").has_value(); }, 30000)) << diagnose();
  h.cloud().set_delay(std::chrono::milliseconds(0));
  const auto held = h.cloud().read_file("/report.txt");
  ASSERT_TRUE(held);
  EXPECT_TRUE(*held == bytes) << "the service holds the file byte for byte";
  // Idle: the progress bar is gone from the cell.
  EXPECT_TRUE(wait_for(
      [&] {
        auto idle = ui_test::x_screenshot(window->rect);
        return idle && uploading && changed_pixels(*uploading, *idle, 10, 80, 140, 200) > 50;
      },
      20000));
  h.screenshot(*window, "upload_done");

  ui_test::x_close_window(window->id);
  ASSERT_TRUE(client->wait(20000));
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
}

}  // namespace
