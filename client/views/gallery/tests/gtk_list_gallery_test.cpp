// The list gallery (5,000 generated items) on the GTK back end under an Xvfb
// server of the test's own, driven with the X server's input (XTest) as a
// user would, in both modes: the wheel scrolls, a band dragged from empty
// space selects the items it crosses, a second click on the only selected
// item's name opens the editor and typed text renames it. Screenshots of
// what the screen shows are written to the temp folder for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/kit/gdi_obj.h"
#include "client/views/tishi.h"
#include "client/views/gallery/list_gallery.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"

using namespace list_gallery;

namespace {

std::unique_ptr<ui_test::xvfb> g_server;

ui::POINT centre(const ui::RECT& r) { return ui::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// One notch of the wheel: X buttons 4 (up) and 5 (down).
void wheel(int button) {
  ui_test::x_button(button, true);
  ui_test::x_button(button, false);
}

class gtk_list_gallery : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    g_server = std::make_unique<ui_test::xvfb>(1280, 1024);
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(ui::init_gtk());
    // The skin staged beside the programs.
    client::InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  }
  static void TearDownTestSuite() { g_server.reset(); }
  void SetUp() override {
    ASSERT_STREQ(ui::backend_name(), "gtk");
    gallery = std::make_unique<gallery_window>(kDefaultItems, GetParam(), false);
    ASSERT_EQ(gallery->list().GetItemCount(), kDefaultItems);
    settle(500);
  }
  void TearDown() override { gallery.reset(); }
  static void settle(uint32_t ms = 300) { ui_test::pump_until([] { return false; }, ms); }
  const char* mode() const { return GetParam() ? "details" : "thumbnails"; }
  int offset() { return gallery->list().GetCurrentMode()->m_vOffset; }
  std::vector<int> selected() { return gallery->list().GetSelectedItems(); }
  ui::POINT screen(ui::POINT client) {
    ui::client_to_screen(gallery->hwnd(), &client);
    return client;
  }

  // The screen agrees with what the window drew; both written for a look.
  void shoot(const std::string& name) {
    std::unique_ptr<ui::bitmap> shot;
    const long different = ui_test::wait_screen_shows_window(gallery->hwnd(), &shot);
    ASSERT_TRUE(shot);
    EXPECT_EQ(different, 0) << name;
    const auto path = std::filesystem::temp_directory_path() / (name + ".png");
    ASSERT_TRUE(shot->write_png(path.string()));
    std::cout << "list gallery screenshot: " << path.string() << std::endl;
  }

  std::unique_ptr<gallery_window> gallery;
};

TEST_P(gtk_list_gallery, TheWheelScrollsTheList) {
  const ui::RECT list = gallery->list_rect();
  const ui::POINT over = screen(ui::POINT{list.left + 300, list.top + 200});
  ui_test::x_move(over.x, over.y);
  settle(100);
  ASSERT_EQ(offset(), 0);
  // One row per notch.
  const int pitch = gallery->list().GetCurrentMode()->GetRowPitch();
  for (int notch = 0; notch < 3; ++notch) wheel(5);
  ASSERT_TRUE(ui_test::pump_until([&] { return offset() == 3 * pitch; })) << mode() << " at " << offset();
  // The first item is out of view, a later one shows.
  EXPECT_TRUE(gallery->item_screen_rect(0).empty() || gallery->list().GetCurrentMode()->GetFirstVisibleIndex() > 0);
  shoot(std::string("list_gallery_scrolled_") + mode());
  wheel(4);
  ASSERT_TRUE(ui_test::pump_until([&] { return offset() == 2 * pitch; })) << mode() << " at " << offset();
}

TEST_P(gtk_list_gallery, ABandFromEmptySpaceSelectsTheItemsItCrosses) {
  // Thumbnails: from the gap between the first two cells down to the
  // middle of the second row's second cell. Details: from the right of the
  // last column leftwards over three rows.
  const ui::RECT first = gallery->item_screen_rect(0), second = gallery->item_screen_rect(1);
  ASSERT_FALSE(first.empty());
  ui::POINT from, to;
  std::vector<int> expected;
  if (!GetParam()) {
    int columns = 1;
    while (gallery->item_screen_rect(columns).top == first.top) ++columns;
    ASSERT_GE(columns, 2);
    from = ui::POINT{(first.right + second.left) / 2, first.top + 10};
    to = centre(gallery->item_screen_rect(columns + 1));
    expected = {1, columns + 1};
  } else {
    const ui::RECT third = gallery->item_screen_rect(2);
    ui::RECT list = gallery->list_rect();
    ui::POINT right{list.right - 40, 0};
    right = screen(right);
    from = ui::POINT{right.x, centre(first).y};
    to = ui::POINT{first.left + 60, centre(third).y};
    expected = {0, 1, 2};
  }
  ui_test::x_move(from.x, from.y);
  settle(100);
  ui_test::x_button(1, true);
  for (int step = 1; step <= 8; ++step) {
    ui_test::x_move(from.x + (to.x - from.x) * step / 8, from.y + (to.y - from.y) * step / 8);
    settle(30);
  }
  shoot(std::string("list_gallery_band_") + mode());
  ui_test::x_button(1, false);
  ASSERT_TRUE(ui_test::pump_until([&] { return selected() == expected; }))
      << mode() << ": " << ::testing::PrintToString(selected());
  EXPECT_GT(gallery->selection_changes, 0);
  ui_test::x_move(10, 1000);  // no hover
  shoot(std::string("list_gallery_selected_") + mode());
}

TEST_P(gtk_list_gallery, ASecondClickOnTheNameRenamesInPlace) {
  const int index = 13;  // "notes_0013.txt"
  const std::u16string old_name = gallery->list().GetItemText(index);
  ASSERT_EQ(old_name, u"notes_0013.txt");
  // The editor's rectangle, from content to client coordinates.
  ui::RECT text;
  client::CListItemsBase* shown = gallery->list().GetCurrentMode();
  shown->GetItemTextRect(&text, index);
  ASSERT_FALSE(text.empty());
  const ui::RECT list = gallery->list().GetListRect();
  text = ui::offset_rect(text, list.left - shown->m_hOffset, list.top - shown->m_vOffset);
  const ui::POINT at = screen(centre(text));
  ui_test::x_click(at.x, at.y);
  ASSERT_TRUE(ui_test::pump_until([&] { return selected() == std::vector<int>{index}; })) << mode();
  // The second click comes after the double-click time, so it is no double click.
  settle(ui::get_double_click_time() + 200);
  ui_test::x_click(at.x, at.y);
  ASSERT_TRUE(ui_test::pump_until([&] {
    ui::HWND edit = gallery->list().GetEditor().hwnd();
    return edit && ui::is_window_visible(edit) && ui::get_focus() == edit;
  })) << mode();
  // The name up to its last dot is selected: typing replaces it.
  ui_test::x_type("renamed");
  settle(200);
  shoot(std::string("list_gallery_rename_") + mode());
  ui_test::x_key("Return", true);
  ui_test::x_key("Return", false);
  ASSERT_TRUE(ui_test::pump_until([&] { return gallery->renamed_index == index; })) << mode();
  EXPECT_EQ(gallery->renamed_to, u"renamed.txt");
  EXPECT_EQ(gallery->list().GetItemText(index), u"renamed.txt");
  EXPECT_FALSE(gallery->list().GetEditor().hwnd() && ui::is_window_visible(gallery->list().GetEditor().hwnd()));
}

TEST_P(gtk_list_gallery, AMessageBoxOverTheListIsAnsweredByAClick) {
  // The box runs its own loop; the clicks come from timer steps inside it:
  // wait until it is up, look at it, click its OK button (265 + 40,
  // height - 30 in the box), as the message box's own tests place it.
  ui::HWND box = nullptr;
  std::unique_ptr<ui::bitmap> shot;
  std::vector<std::function<void()>> steps(20, [] {});
  steps.push_back([&] {
    for (ui::HWND h : ui::top_level_windows())
      if (h != gallery->hwnd() && ui::is_window_visible(h)) box = h;
    if (!box) return;
    ui::RECT r;
    ui::get_window_rect(box, &r);
    shot = ui_test::screenshot(r);
    ui_test::x_click(r.left + 265 + 40, r.bottom - 45 + 15);
  });
  ui_test::run_steps_from_timer(std::move(steps), 15);
  const int answer = client::TiShiMsgBox(u"删除这 3 个文件吗？", 0x20, gallery->hwnd());
  // The steps hold references to this test's locals: they must be over.
  ASSERT_TRUE(ui_test::pump_until([] { return ui_test::steps_left() == 0; }));
  ASSERT_TRUE(box) << mode() << ": no box was shown";
  EXPECT_EQ(answer, ui::IDOK) << mode();
  EXPECT_FALSE(ui::is_window(box));
  ASSERT_TRUE(shot);
  const auto path = std::filesystem::temp_directory_path() / (std::string("list_gallery_message_box_") + mode() + ".png");
  ASSERT_TRUE(shot->write_png(path.string()));
  std::cout << "list gallery screenshot: " << path.string() << std::endl;
}

INSTANTIATE_TEST_SUITE_P(modes, gtk_list_gallery, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "details" : "thumbnails"; });

}  // namespace
