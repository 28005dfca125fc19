// The main window acts on what the user chose while the list changes under
// the selection: on Xvfb with a window manager (openbox), two files are
// selected, a paste from a file manager uploads a file into the shown folder
// (its item comes in first), and Delete with OK removes exactly the two
// chosen files from the service.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/gui_harness.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr char MAIN_TITLE[] = "云帆Oru";

using gui_e2e::wait_for;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ui::POINT cell(const ui_test::x_window& w, int index) { return gui_e2e::thumbnail_cell(w, index); }
void click(ui::POINT p, bool ctrl = false) { gui_e2e::click_with_pointer(p, ctrl); }

TEST(GuiSelection, DeleteAfterAPasteInsertedAtTheTopTakesExactlyTheChosenFiles) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.start_window_manager());
  for (const char* name : {"w1.txt", "w2.txt", "w3.txt", "w4.txt"})
    h.cloud().put_file(std::string("/") + name, std::string(name) + "\n");
  const fs::path home = getenv("HOME");
  std::ofstream(home / "pasted.txt", std::ios::binary) << "pasted\n";
  ASSERT_TRUE(h.seed_stored_account());
  auto client = h.start_client();
  const auto window = h.wait_for_window(MAIN_TITLE);
  ASSERT_TRUE(window) << client->stderr_text();
  const ui_test::x_window& w = *window;
  auto diagnose = [&] {
    std::string text;
    for (const auto& r : h.cloud().requests()) text += r.method + " " + r.path + " " + r.param("path") + "\n";
    return text + client->stderr_text();
  };
  auto listed = [&] {
    for (const auto& r : h.cloud().requests())
      if (r.path.rfind("/2/metadata/basic", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(wait_for(listed, 30000)) << diagnose();
  pause(800);

  // w2.txt and w4.txt chosen (cells 1 and 3).
  click(cell(w, 1));
  click(cell(w, 3), true);
  h.screenshot(w, "selection_chosen");

  // A file manager's copied file pasted into the folder: its item comes in
  // first while the upload runs, and stays when it is done.
  auto fm = h.start_dnd_peer({"copy-files", "copy", (home / "pasted.txt").string()});
  ASSERT_TRUE(fm && fm->wait_line("ready"));
  ui_test::x_key("Control_L", true);
  gui_e2e::tap_key("v", 0);
  ui_test::x_key("Control_L", false);
  ASSERT_TRUE(wait_for([&] { return h.cloud().read_file("/pasted.txt") == "pasted\n"; }, 60000)) << diagnose();
  pause(1500);
  h.screenshot(w, "selection_after_paste");

  gui_e2e::tap_key("Delete", 300);
  std::optional<ui_test::x_window> question;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& q : ui_test::x_top_level_windows()) {
          const int height = q.rect.bottom - q.rect.top;
          if (q.viewable && q.id != w.id && height >= 100 && height <= 300) question = q;
        }
        return question.has_value();
      },
      10000))
      << diagnose();
  pause(300);
  h.screenshot(*question, "selection_delete_question");
  gui_e2e::tap_key("Return", 300);

  EXPECT_TRUE(wait_for([&] { return !h.cloud().read_file("/w2.txt") && !h.cloud().read_file("/w4.txt"); }, 20000))
      << diagnose();
  pause(1000);
  EXPECT_EQ(h.cloud().read_file("/w1.txt"), "w1.txt\n");
  EXPECT_EQ(h.cloud().read_file("/w3.txt"), "w3.txt\n");
  EXPECT_EQ(h.cloud().read_file("/pasted.txt"), "pasted\n") << diagnose();
  h.screenshot(w, "selection_done");

  ui_test::x_close_window(w.id);
  ASSERT_TRUE(client->wait(20000));
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
}

}  // namespace
