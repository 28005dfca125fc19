// The main window's commands on Xvfb, as a user gives them: a search typed
// into the search box lists what the service found; the details view from
// the list's menu and back to thumbnails; a file deleted after the
// question, another renamed in place and a new folder named in place, each
// checked on the service's stored tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/gui_harness.h"
#include "tests/support/wait.h"

namespace {

constexpr char MAIN_TITLE[] = "云帆Oru";

using gui_e2e::wait_for;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void key(const char* name) { gui_e2e::tap_key(name, 120); }

// Pixels of the rectangle (window coordinates) that are not white.
long ink(const ui_test::x_window& w, int left, int top, int right, int bottom) {
  auto shot = ui_test::x_screenshot(w.rect);
  if (!shot) return -1;
  long n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const uint32_t p = shot->pixel(x, y);
      n += std::min({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}) < 245;
    }
  return n;
}

// Thumbnail cell i of the first row: 146 x 134 from (17 + 162 i, 95).
int cell_x(int i) { return 90 + 162 * i; }
constexpr int kCellY = 162;
constexpr int kCellTextY = 217;
long cell_ink(const ui_test::x_window& w, int i) { return ink(w, cell_x(i) - 60, 105, cell_x(i) + 60, 215); }
// The details header (its titles and dividers): blank above the thumbnail cells.
long header_ink(const ui_test::x_window& w) { return ink(w, 10, 76, 400, 94); }

// A viewable top-level window other than the main one whose height is
// within the range (the search box, a menu, the question).
std::optional<ui_test::x_window> popup(unsigned long main_id, int min_height, int max_height) {
  for (const auto& w : ui_test::x_top_level_windows()) {
    const int h = w.rect.bottom - w.rect.top;
    if (w.viewable && w.id != main_id && h >= min_height && h <= max_height) return w;
  }
  return std::nullopt;
}

TEST(GuiCommands, SearchViewsDeleteRenameAndNewFolder) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  h.cloud().put_file("/docs/readme.txt", "read me\n");
  h.cloud().put_file("/alpha.txt", "a\n");
  h.cloud().put_file("/beta.txt", "b\n");
  h.cloud().put_file("/gamma.txt", "c\n");
  ASSERT_TRUE(h.seed_stored_account());
  auto client = h.start_client();
  const auto window = h.wait_for_window(MAIN_TITLE);
  ASSERT_TRUE(window) << client->stderr_text();
  const ui_test::x_window& w = *window;
  const int left = w.rect.left, top = w.rect.top, width = w.rect.right - w.rect.left;
  auto at = [&](int x, int y) { ui_test::x_move(left + x, top + y); };
  auto click = [&](int x, int y) { ui_test::x_click(left + x, top + y); };
  auto context_menu = [&](int x, int y) { return gui_e2e::open_context_menu(left + x, top + y, 60).has_value(); };
  auto searched = [&] {
    for (const auto& r : h.cloud().requests())
      if (r.path.rfind("/2/search/basic", 0) == 0 && r.param("query") == "beta") return true;
    return false;
  };
  // docs, alpha.txt, beta.txt, gamma.txt in the first row, the fifth cell
  // blank (an unpainted window is black).
  auto root_shown = [&] { return cell_ink(w, 3) > 300 && cell_ink(w, 4) == 0; };
  const bool listed = wait_for(root_shown, 30000);
  h.screenshot(w, "commands_root");
  ASSERT_TRUE(listed) << client->stderr_text();
  pause(500);

  // The search button opens the box under it; the typed keyword is searched.
  click(width - 52, 55);
  auto box = std::optional<ui_test::x_window>();
  ASSERT_TRUE(wait_for([&] { return (box = popup(w.id, 20, 30)).has_value(); }, 10000)) << client->stderr_text();
  ui_test::x_move((box->rect.left + box->rect.right) / 2, (box->rect.top + box->rect.bottom) / 2);
  pause(300);
  ui_test::x_type("beta");
  pause(200);
  h.screenshot(w, "commands_search_box");
  key("Return");
  EXPECT_TRUE(wait_for(searched, 20000)) << client->stderr_text();
  EXPECT_TRUE(wait_for([&] { return cell_ink(w, 0) > 300 && cell_ink(w, 1) == 0; }, 20000));
  h.screenshot(w, "commands_search_results");
  click(85, 54);  // back to the root
  ASSERT_TRUE(wait_for(root_shown, 20000));
  pause(500);

  // Details from the empty area's menu (查看 > 详细信息), then thumbnails again.
  EXPECT_TRUE(context_menu(700, 450));
  pause(300);
  h.screenshot(w, "commands_context_menu");
  for (const char* k : {"Down", "Down", "Down", "Right"}) key(k);
  pause(300);
  h.screenshot(w, "commands_view_menu");
  key("Down");
  key("Return");
  EXPECT_TRUE(wait_for([&] { return header_ink(w) > 30; }, 10000));
  h.screenshot(w, "commands_details");
  EXPECT_TRUE(context_menu(700, 450));
  pause(300);
  for (const char* k : {"Down", "Down", "Down", "Right", "Return"}) key(k);
  ASSERT_TRUE(wait_for([&] { return header_ink(w) == 0 && root_shown(); }, 10000));
  pause(500);

  // Delete gamma.txt with the Delete key; the question is answered OK.
  click(cell_x(3), kCellY);
  pause(300);
  key("Delete");
  auto question = std::optional<ui_test::x_window>();
  ASSERT_TRUE(wait_for([&] { return (question = popup(w.id, 100, 300)).has_value(); }, 10000))
      << client->stderr_text();
  pause(300);
  h.screenshot(w, "commands_delete_question");
  ui_test::x_move((question->rect.left + question->rect.right) / 2, (question->rect.top + question->rect.bottom) / 2);
  pause(200);
  key("Return");
  EXPECT_TRUE(wait_for([&] { return !h.cloud().read_file("/gamma.txt").has_value(); }, 20000))
      << client->stderr_text();
  EXPECT_TRUE(h.cloud().read_file("/beta.txt").has_value());

  // Rename beta.txt in place: F2, the name before ".txt" is replaced.
  click(cell_x(2), kCellY);
  pause(800);
  at(cell_x(2), kCellTextY);
  key("F2");
  pause(500);
  ui_test::x_type("delta");
  pause(200);
  h.screenshot(w, "commands_rename");
  key("Return");
  EXPECT_TRUE(wait_for([&] { return h.cloud().read_file("/delta.txt").has_value(); }, 20000))
      << client->stderr_text();
  EXPECT_FALSE(h.cloud().read_file("/beta.txt").has_value());
  EXPECT_EQ(h.cloud().read_file("/delta.txt").value_or(""), "b\n");

  // A new folder from the empty area's menu, named in place.
  EXPECT_TRUE(context_menu(700, 450));
  pause(300);
  for (const char* k : {"Down", "Down", "Return"}) key(k);
  pause(600);
  at(cell_x(0), kCellTextY);
  pause(200);
  ui_test::x_type("projects");
  pause(200);
  h.screenshot(w, "commands_new_folder");
  key("Return");
  EXPECT_TRUE(wait_for(
      [&] {
        const auto p = h.cloud().local_path("/projects");
        std::error_code ec;
        return p && std::filesystem::is_directory(*p, ec);
      },
      20000))
      << client->stderr_text();
  pause(500);
  h.screenshot(w, "commands_done");

  ui_test::x_close_window(w.id);
  ASSERT_TRUE(client->wait(20000));
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
  EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
}

}  // namespace
