// Downloads and the picture viewer on Xvfb: a file and a folder chosen with
// the item menu's "下载" land in the download folder byte for byte as the
// service holds them (the folder through its job, sub-folder included); a
// double click on a picture opens the viewer, Right steps to the next
// picture, Enter closes it; closing the window quits cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/gui_harness.h"
#include "tests/support/fake_cloud/demo_data.h"

namespace {

namespace fs = std::filesystem;

constexpr char MAIN_TITLE[] = "云帆Oru";
constexpr char VIEWER_TITLE[] = "PreView";

using gui_e2e::bytes_of;
using gui_e2e::changed_pixels;
using gui_e2e::some_bytes;
using gui_e2e::tap_key;
using gui_e2e::wait_for;

using gui_e2e::colourful_pixels;

TEST(GuiDownload, AFileAndAFolderLandInTheChosenFolderAndTheViewerStepsOn) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  // Name order, folders first: box, data.bin, pic1.png, pic2.png.
  h.cloud().put_file("/box/a.bin", some_bytes(300000, 1));
  h.cloud().put_file("/box/sub/b.txt", "below\n");
  h.cloud().put_file("/data.bin", some_bytes(150000, 2));
  h.cloud().put_file("/pic1.png", nimbo_test::gradient_png(640, 480, 0xFF7E30, 0x0B3D91));
  h.cloud().put_file("/pic2.png", nimbo_test::gradient_png(480, 640, 0x10A040, 0xF0F0F0));
  const fs::path chosen = h.use_download_folder();
  ASSERT_FALSE(chosen.empty());
  ASSERT_TRUE(h.seed_stored_account());
  auto client = h.start_client();
  const auto window = h.wait_for_window(MAIN_TITLE);
  ASSERT_TRUE(window) << client->stderr_text();
  ASSERT_TRUE(wait_for([&] { return colourful_pixels(*window, 10, 80, 140, 200) > 500; }, 30000))
      << client->stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  auto diagnose = [&] {
    std::string text;
    for (const auto& r : h.cloud().requests()) text += r.method + " " + r.path + " " + r.param("path") + "\n";
    return text + client->stderr_text();
  };

  const int left = window->rect.left, top = window->rect.top;
  // Cells of the thumbnail list: 162 px apart, the first centred at (89, 140).
  auto cell = [&](int i) { return std::pair<int, int>{left + 89 + 162 * i, top + 140}; };
  // The item menu: a right click selects the item; "下载" is its second
  // entry, below "打开" and a separator.
  auto download = [&](int i) {
    const auto [x, y] = cell(i);
    ui_test::x_click(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(gui_e2e::open_context_menu(x, y)) << diagnose();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tap_key("Down");
    tap_key("Down");
    tap_key("Return");
  };

  download(1);
  const fs::path file = chosen / "data.bin";
  EXPECT_TRUE(wait_for([&] { return bytes_of(file) == h.cloud().read_file("/data.bin").value_or("-"); }, 30000))
      << diagnose();

  download(0);
  EXPECT_TRUE(wait_for(
      [&] {
        return bytes_of(chosen / "box" / "a.bin") == h.cloud().read_file("/box/a.bin").value_or("-") &&
               bytes_of(chosen / "box" / "sub" / "b.txt") == h.cloud().read_file("/box/sub/b.txt").value_or("-");
      },
      30000))
      << diagnose();
  h.screenshot(*window, "download_done");

  // The viewer: a double click on the first picture.
  const auto [px, py] = cell(2);
  ui_test::x_click(px, py);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ui_test::x_click(px, py);
  const auto viewer = h.wait_for_window(VIEWER_TITLE, 20000);
  ASSERT_TRUE(viewer) << diagnose();
  const int vw = viewer->rect.right - viewer->rect.left;
  const int vh = viewer->rect.bottom - viewer->rect.top;
  std::unique_ptr<ui::bitmap> first;
  // The large picture replaces the waiting animation.
  EXPECT_TRUE(wait_for(
      [&] {
        first = ui_test::x_screenshot(viewer->rect);
        return first && colourful_pixels(*viewer, vw / 2 - 100, vh / 2 - 60, vw / 2 + 100, vh / 2 + 60) > 10000;
      },
      20000))
      << diagnose();
  h.screenshot(*viewer, "viewer_first");
  ui_test::x_move(viewer->rect.left + vw / 2, viewer->rect.top + vh / 2);
  tap_key("Right");
  // Another picture (and name) is shown.
  std::unique_ptr<ui::bitmap> second;
  EXPECT_TRUE(wait_for(
      [&] {
        second = ui_test::x_screenshot(viewer->rect);
        return first && second && changed_pixels(*first, *second, 0, 0, vw, vh - 60) > 5000;
      },
      20000))
      << diagnose();
  h.screenshot(*viewer, "viewer_next");
  tap_key("Return");
  EXPECT_TRUE(h.wait_for_no_window(VIEWER_TITLE, 10000));

  ui_test::x_close_window(window->id);
  ASSERT_TRUE(client->wait(20000));
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
}

}  // namespace
