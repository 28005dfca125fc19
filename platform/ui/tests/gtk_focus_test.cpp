// Activation on the GTK back end under an Xvfb server of the test's own: two
// top-level windows shown one after the other settle with the second one
// active and holding the X server's keyboard focus; the desktop's late
// reports of the first activation do not start a tug of war between them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

namespace {

std::unique_ptr<ui_test::xvfb> g_server;
int g_activations = 0;

ui::LRESULT counting_proc(ui::HWND hwnd, UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  if (msg == ui::WM_ACTIVATE && ui::LOWORD(wp) != ui::WA_INACTIVE) ++g_activations;
  return ui::def_window_proc(hwnd, msg, wp, lp);
}

TEST(GtkFocus, TwoWindowsActivatedInARowSettle) {
  g_server = std::make_unique<ui_test::xvfb>(800, 600);
  ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
  ASSERT_TRUE(ui::init_gtk());
  ui::register_class(ui::window_class{u"gtk_focus_test", counting_proc, 0, nullptr, ui::RGB(200, 200, 200)});
  ui::HWND first = ui::create_window_ex(0, u"gtk_focus_test", u"first", ui::WS_POPUP, 10, 10, 200, 100, nullptr);
  ui::HWND second = ui::create_window_ex(0, u"gtk_focus_test", u"second", ui::WS_POPUP, 300, 10, 200, 100, nullptr);
  ui::show_window(first, ui::SW_SHOW);
  ui::show_window(second, ui::SW_SHOW);

  // Quiet: no activation for 500 ms; a tug of war never gets there.
  auto last_change = std::chrono::steady_clock::now();
  int seen = g_activations;
  const bool settled = ui_test::pump_until(
      [&] {
        if (g_activations != seen) {
          seen = g_activations;
          last_change = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - last_change > std::chrono::milliseconds(500);
      },
      10000);
  EXPECT_TRUE(settled) << g_activations << " activations";
  EXPECT_LT(g_activations, 10);
  EXPECT_EQ(ui::get_active_window(), second);
  const auto x_second = ui_test::x_find_window("second");
  ASSERT_TRUE(x_second);
  // The server applies focus requests in its own time; on a loaded machine
  // the last one may land after the layer went quiet.
  ui_test::pump_until([&] { return ui_test::x_focus_window() == x_second->id; }, 5000);
  EXPECT_EQ(ui_test::x_focus_window(), x_second->id);
  EXPECT_EQ(ui::get_active_window(), second);
  ui::destroy_window(second);
  ui::destroy_window(first);
}

}  // namespace
