// The task tip over the floating drop window, both real, on the headless
// window layer: the rows come from a transfer pane filled by the pane
// gallery's sample owner (more running rows than the tip shows), the pointer
// is the layer's own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/transfer/gallery/pane_gallery.h"
#include "client/transfer/right_part_wnd.h"
#include "client/transfer/task_tip_wnd.h"
#include "client/views/float_wnd.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"

namespace {

using namespace client;

constexpr ui::RECT kFloatRect{800, 60, 872, 132};

struct tip_owner : float_wnd_owner {
  CRightPartWnd* pane = nullptr;
  CTaskTipWnd* tip = nullptr;
  bool RunningListShown() override { return false; }
  ui::HWND OpenTaskTip(ui::HWND parent, const ui::RECT& rect) override {
    tip = CTaskTipWnd::Open(pane, parent, rect);
    return tip ? tip->hwnd() : nullptr;
  }
};

class TaskTip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::init_headless(ui::SIZE{1280, 900});
    g_uiFaceName = ui_test::fixed_face();
    InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  }
  static void TearDownTestSuite() {
    g_uiFaceName.clear();
    g_uiFont = nullptr;
    InitExeDir(u"");
  }

  void SetUp() override {
    right_part_parts parts;
    parts.frame = &samples;
    parts.speeds = &samples.speeds();
    window = std::make_unique<pane_gallery::pane_window>(ui::make_rect(20, 20, 560, 480), parts, false);
    samples.Fill(window->pane());
    ASSERT_GT(window->pane().running().GetItemCount(), CTaskTipWnd::kMaxRows);
    owner.pane = &window->pane();
    floating = std::make_unique<CFloatWnd>(&owner);
    floating->set_step_pause_ms(0);
    ASSERT_TRUE(floating->Create(ui::WS_VISIBLE, kFloatRect, nullptr));
    floating->SetBusy(true);
  }
  void TearDown() override {
    floating.reset();
    window.reset();
    ui_test::pump_pending();
  }

  // The hover timer of the floating window opens the tip.
  CTaskTipWnd* OpenTip() {
    ui::headless::mouse_move(ui::POINT{kFloatRect.left + 36, kFloatRect.top + 30});
    ui_test::pump_pending();
    if (!ui_test::pump_until([&] { return floating->task_tip() != nullptr; })) return nullptr;
    return owner.tip;
  }

  pane_gallery::sample_owner samples;
  std::unique_ptr<pane_gallery::pane_window> window;
  tip_owner owner;
  std::unique_ptr<CFloatWnd> floating;
};

TEST_F(TaskTip, ShowsTheFirstFiveRunningRowsAndRefreshesThem) {
  CTaskTipWnd* tip = OpenTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->shown_rows(), CTaskTipWnd::kMaxRows);
  ui::RECT r{};
  ui::get_window_rect(tip->hwnd(), &r);
  const int centre = (kFloatRect.left + kFloatRect.right) / 2;
  EXPECT_EQ(r, (ui::RECT{centre - 109, kFloatRect.bottom - 12, centre + 111, kFloatRect.bottom + 200}));

  // The first row's progress changes: the tip shows it on its next refresh.
  const std::unique_ptr<ui::bitmap> before = ui::window_content(tip->hwnd());
  ASSERT_NE(before, nullptr);
  window->pane().RecordAt(0)->progress_or_error = 95;
  window->pane().RecordAt(0)->bytes_done = 8000000;
  EXPECT_EQ(ui_test::count_different(*before, *ui::window_content(tip->hwnd()), 0), 0);
  ASSERT_TRUE(ui_test::pump_until(
      [&] { return ui_test::count_different(*before, *ui::window_content(tip->hwnd()), 0) > 0; }, 3000));

  // Fewer rows than the limit: all of them.
  while (window->pane().running().GetItemCount() > 2)
    window->pane().RemoveTaskItem(window->pane().RecordAt(2)->task_id);
  ui::send_message(tip->hwnd(), ui::WM_TIMER, CTaskTipWnd::TIMER_REFRESH, 0);
  EXPECT_EQ(tip->shown_rows(), 2);
}

TEST_F(TaskTip, StaysWhileThePointerIsOnEitherWindowAndClosesElsewhere) {
  CTaskTipWnd* tip = OpenTip();
  ASSERT_NE(tip, nullptr);
  const ui::HWND handle = tip->hwnd();
  ui::RECT r{};
  ui::get_window_rect(handle, &r);
  // Onto the tip (below the floating window): the floating window's leave
  // poll finds the pointer on the tip and keeps it.
  const ui::POINT on_tip{r.left + 110, r.bottom - 40};
  ui::headless::mouse_move(on_tip);
  ASSERT_TRUE(ui_test::pump_until([&] { return !floating->hovered() && tip->tracking(); }));
  ui_test::pump_pending();
  ASSERT_TRUE(ui::is_window(handle));
  // Back onto the floating window: the tip's leave poll finds the pointer
  // there and keeps it too.
  ui::headless::mouse_move(ui::POINT{kFloatRect.left + 36, kFloatRect.top + 20});
  ASSERT_TRUE(ui_test::pump_until([&] { return floating->hovered() && !tip->tracking(); }));
  ui_test::pump_pending();
  ASSERT_TRUE(ui::is_window(handle));
  EXPECT_EQ(floating->task_tip(), handle);

  // Onto the tip again, then away from both.
  ui::headless::mouse_move(on_tip);
  ASSERT_TRUE(ui_test::pump_until([&] { return !floating->hovered() && tip->tracking(); }));
  ui::headless::mouse_move(ui::POINT{400, 700});
  ASSERT_TRUE(ui_test::pump_until([&] { return !ui::is_window(handle); }));
  EXPECT_EQ(floating->task_tip(), nullptr);
}

TEST_F(TaskTip, EndOfTransfersClosesIt) {
  ASSERT_NE(OpenTip(), nullptr);
  const ui::HWND handle = floating->task_tip();
  floating->ResetSpeed();
  floating->SetBusy(false);
  floating->CloseTaskTip();
  ASSERT_TRUE(ui_test::pump_until([&] { return !ui::is_window(handle); }));
}

}  // namespace
