// The main window's floating drop window on the headless screen: the record
// hub makes it at the top right, the main window hands it the overall
// percent, command 32893 hides and shows it and stores the choice, and the
// more-options menu asked for from it opens below its centre.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/record_wnd.h"
#include "client/views/float_wnd.h"
#include "platform/ui/controls.h"

namespace {

using namespace client;

class FloatWindowWiring : public main_window_fixture {
 protected:
  std::vector<std::string> config_writes() {
    std::vector<std::string> out;
    for (const std::string& c : host->calls())
      if (c.starts_with("SetConfigValue ShowFloat")) out.push_back(c);
    return out;
  }
};

TEST_F(FloatWindowWiring, AppearsTopRightAndTakesTheOverallPercent) {
  CFloatWnd* f = wnd->FloatWindow();
  ASSERT_NE(f, nullptr);
  const int width = ui::get_system_metrics(ui::SM_CXSCREEN);
  ui::RECT r{};
  ui::get_window_rect(f->hwnd(), &r);
  EXPECT_EQ(r, (ui::RECT{width - 222, 60, width - 150, 132}));
  EXPECT_TRUE(ui::is_window_visible(f->hwnd()));

  transfer_byte_totals& totals = TransferByteTotals();
  const transfer_byte_totals saved = totals;
  totals = transfer_byte_totals{1000, 400};
  wnd->UpdateTotalProgress();
  EXPECT_EQ(f->target_percent(), 40);
  totals = saved;
}

TEST_F(FloatWindowWiring, ToggleCommandHidesShowsAndStores) {
  CFloatWnd* f = wnd->FloatWindow();
  ASSERT_NE(f, nullptr);
  host->clear_calls();
  ui::send_message(wnd->hwnd(), ui::WM_COMMAND, 32893, 0);
  EXPECT_FALSE(ui::is_window_visible(f->hwnd()));
  ui::send_message(wnd->hwnd(), ui::WM_COMMAND, 32893, 0);
  EXPECT_TRUE(ui::is_window_visible(f->hwnd()));
  EXPECT_EQ(config_writes(),
            (std::vector<std::string>{"SetConfigValue ShowFloat 0", "SetConfigValue ShowFloat 1"}));
}

TEST_F(FloatWindowWiring, RightClickOpensTheMoreMenuBelowItsCentre) {
  CFloatWnd* f = wnd->FloatWindow();
  ASSERT_NE(f, nullptr);
  ui::RECT r{};
  ui::get_window_rect(f->hwnd(), &r);
  // The quit an earlier test's main window posted would end the menu's loop at once.
  ui::MSG quit;
  while (ui::peek_message(&quit, nullptr, ui::WM_QUIT, ui::WM_QUIT, ui::PM_REMOVE)) {
  }
  std::optional<ui::RECT> menu;
  std::vector<std::function<void()>> steps;
  for (int i = 0; i < 40; ++i)
    steps.push_back([&menu] {
      if (menu || !ui::tracked_menu_window()) return;
      ui::RECT m{};
      ui::get_window_rect(ui::tracked_menu_window(), &m);
      menu = m;
      ui::headless::press_key(ui::VK_ESCAPE);
    });
  const ui::UINT_PTR timer = ui_test::run_steps_from_timer(std::move(steps), 5);
  const ui::POINT at{r.left + 20, r.top + 20};
  ui::headless::mouse_button(at, 1, true);
  ui::headless::mouse_button(at, 1, false);
  ui_test::pump_until([&] { return menu.has_value() && !ui::tracked_menu_window(); });
  ui::kill_timer(nullptr, timer);
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(menu->left, (r.left + r.right) / 2);
  EXPECT_EQ(menu->top, (r.top + r.bottom) / 2 + 10);
}

}  // namespace
