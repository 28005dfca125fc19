// The main window on Xvfb against the demo content: signed in by itself, it
// lists the cloud root in thumbnails; a double click opens a folder and the
// back button returns; closing quits cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/gui_harness.h"
#include "tests/support/fake_cloud/demo_data.h"
#include "tests/support/wait.h"

namespace {

constexpr char MAIN_TITLE[] = "云帆Oru";

using gui_e2e::wait_for;

using gui_e2e::colourful_pixels;

TEST(GuiMainWindow, ListsTheDemoRootInThumbnailsAndOpensAFolder) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(nimbo_test::make_demo_data(h.cloud(), h.folder() / "demo"));
  h.cloud().put_file("/welcome.txt", "hello\n");
  h.cloud().put_file("/sunset.png", nimbo_test::gradient_png(64, 48, 0xFF7E30, 0x0B3D91));
  ASSERT_TRUE(h.seed_stored_account());
  auto client = h.start_client();
  const auto window = h.wait_for_window(MAIN_TITLE);
  ASSERT_TRUE(window) << client->stderr_text();

  // The first thumbnail cell (top-left of the list) shows a folder icon; the
  // list rectangle starts at (1, 72).
  EXPECT_TRUE(wait_for([&] { return colourful_pixels(*window, 10, 80, 140, 200) > 500; }, 30000))
      << client->stderr_text();
  // Laid out: the status bar counts the items ("7 项").
  EXPECT_TRUE(wait_for([&] { return colourful_pixels(*window, 12, 620 - 26, 60, 620 - 6) > 20; }, 20000));
  const auto shot = h.screenshot(*window, "main_window_demo_root");
  std::printf("screenshot: %s\n", shot.c_str());

  // A double click on the first cell (a folder: folders sort first) opens it;
  // the service is asked for that folder.
  auto listed = [&](const std::string& needle) {
    for (const auto& r : h.cloud().requests())
      if (r.path.find(needle) != std::string::npos || r.param("path").find(needle) != std::string::npos) return true;
    return false;
  };
  const int cx = window->rect.left + 70, cy = window->rect.top + 130;
  ui_test::x_click(cx, cy);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ui_test::x_click(cx, cy);
  EXPECT_TRUE(wait_for([&] { return listed("Documents"); }, 20000));
  // Two items: nothing in the fifth cell.
  EXPECT_TRUE(wait_for([&] { return colourful_pixels(*window, 690, 100, 790, 200) == 0; }, 20000));
  h.screenshot(*window, "main_window_documents");
  // The back button shows the root again, its fifth folder included.
  ui_test::x_click(window->rect.left + 85, window->rect.top + 54);
  EXPECT_TRUE(wait_for([&] { return colourful_pixels(*window, 690, 100, 790, 200) > 500; }, 20000));

  ui_test::x_close_window(window->id);
  ASSERT_TRUE(client->wait(20000));
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
}

}  // namespace
