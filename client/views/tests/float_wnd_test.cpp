// The floating drop window on the headless window layer with the staged
// skin: the progress animation driven tick by tick, the speed meter on a
// clock of the test's, drags injected through the layer's drag seam, and a
// stand-in main window that records what reaches it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/app/drag_out.h"
#include "client/app/logic_events.h"
#include "client/base/texts.h"
#include "client/views/float_wnd.h"
#include "client/views/tests/widget_test_env.h"
#include "platform/ui/drop_target.h"
#include "platform/ui/message_queue.h"

namespace {

using namespace client;

constexpr ui::RECT kFloatRect{800, 60, 872, 132};

// The main window's part: records commands and takes dropped lists.
struct main_stand_in : ui::window_base {
  std::vector<UINT> commands;
  std::vector<std::vector<std::u16string>> uploads;
  std::vector<ui::LPARAM> upload_targets;
  main_stand_in() {
    ui::register_class(ui::window_class{u"float_test_main", nullptr, 0, nullptr, ui::RGB(255, 255, 255)});
    create(u"float_test_main", 0, ui::WS_POPUP | ui::WS_VISIBLE, ui::make_rect(100, 200, 400, 300), nullptr);
  }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    // The low word of WPARAM is the command id, so the high word is dropped before recording.
    if (msg == ui::WM_COMMAND) commands.push_back(static_cast<UINT>(ui::LOWORD(wp)));
    if (msg == WM_UPLOAD_FILES) {
      // WPARAM carries a heap-allocated list whose ownership passes to the receiver. The
      // unique_ptr frees it on return, so the names are copied into uploads first, and the same
      // message must not be handled twice.
      std::unique_ptr<std::vector<std::u16string>> list(reinterpret_cast<std::vector<std::u16string>*>(wp));
      uploads.push_back(*list);
      upload_targets.push_back(lp);
      return 1;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

// Answers the float window's questions from a flag the test sets, and keeps the rectangle of each
// tip requested. It also owns the tip window, while the float window gets just the handle.
struct recording_owner : float_wnd_owner {
  bool running_list_shown = false;
  std::vector<ui::RECT> tips;
  std::unique_ptr<CLayeredWindow> tip;
  bool RunningListShown() override { return running_list_shown; }
  ui::HWND OpenTaskTip(ui::HWND parent, const ui::RECT& rect) override {
    tips.push_back(rect);
    // Assigning here destroys a tip left from an earlier request. A failed creation gives a null
    // handle.
    tip = CLayeredWindow::CreateTextWindow(rect, parent, u"tip");
    return tip ? tip->hwnd() : nullptr;
  }
};

class FloatWnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { widget_test::set_up_ui(); }
  static void TearDownTestSuite() { widget_test::tear_down_ui(); }

  void SetUp() override {
    main = std::make_unique<main_stand_in>();
    set_main_window(main->hwnd());
    // The lambda reads the fixture's counter at call time, so a test moves the window's clock by
    // changing now.
    wnd = std::make_unique<CFloatWnd>(&owner, [this] { return now; });
    wnd->set_step_pause_ms(0);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use wnd without
    // checking it.
    ASSERT_TRUE(wnd->Create(ui::WS_VISIBLE, kFloatRect, nullptr));
  }
  void TearDown() override {
    wnd.reset();
    set_main_window(nullptr);
    ui_test::pump_pending();
  }

  // Sends the timer message directly, so ticks are handled one after another without real time
  // passing.
  void Tick(ui::UINT_PTR id, int times = 1) {
    for (int i = 0; i < times; ++i) ui::send_message(wnd->hwnd(), ui::WM_TIMER, id, 0);
  }
  ui::RECT Shown() {
    ui::RECT r{};
    ui::get_window_rect(wnd->hwnd(), &r);
    return r;
  }
  // Both kinds of drag carry the same two paths and differ just by the client's own transfer
  // format, so a different answer can come from nothing else.
  static ui::data_object_ptr Files(bool own_format) {
    auto data = std::make_shared<ui::data_object>();
    data->set_data(ui::kFormatFileList, ui::make_file_list({u"/home/u/a.txt", u"/home/u/b.txt"}));
    if (own_format) data->set_data(OwnTransferFormat(), std::vector<uint8_t>(kSourceInfoSize, 0));
    return data;
  }
  // Reads the first four bytes of the drop description as a little-endian int32, or 0 when it is
  // absent or too short. The top byte is made unsigned before the shift because a set high bit
  // would not fit a signed int; FF FF FF FF reads as -1.
  static int32_t DescriptionType(const ui::data_object& data) {
    const std::vector<uint8_t>* b = data.get_data(ui::kFormatDropDescription);
    if (!b || b->size() < 4) return 0;
    return static_cast<int32_t>((*b)[0] | ((*b)[1] << 8) | ((*b)[2] << 16) | (static_cast<uint32_t>((*b)[3]) << 24));
  }

  // Milliseconds. The speed test moves it forward; the other tests leave it still.
  uint32_t now = 10000;
  std::unique_ptr<main_stand_in> main;
  // Declared before wnd so that it is destroyed after it, since the window holds a pointer to it.
  recording_owner owner;
  std::unique_ptr<CFloatWnd> wnd;
};

TEST_F(FloatWnd, ProgressClampsAndMovesThereInEightTicks) {
  struct row {
    int percent;
    float shown;
  } rows[] = {{0, 0.05f}, {95, 0.93f}, {100, 1.0f}, {40, 0.40f}, {-3, 0.05f}, {99, 0.93f}};
  for (const row& r : rows) {
    wnd->SetProgress(r.percent);
    const float from = wnd->shown_progress();
    Tick(CFloatWnd::TIMER_PROGRESS, 4);
    // Four ticks are half the way, so the target must not be reached yet. A row that already
    // starts at its target has no halfway point and skips this.
    if (std::fabs(from - r.shown) > 0.001f) {
      EXPECT_GT(std::fabs(wnd->shown_progress() - r.shown), 0.001f) << r.percent;
    }
    Tick(CFloatWnd::TIMER_PROGRESS, 4);
    EXPECT_NEAR(wnd->shown_progress(), r.shown, 0.001f) << r.percent;
    Tick(CFloatWnd::TIMER_PROGRESS, 3);  // the ninth tick ends it: no overshoot
    EXPECT_NEAR(wnd->shown_progress(), r.shown, 0.001f) << r.percent;
  }
}

TEST_F(FloatWnd, RepeatedPercentStartsNoAnimation) {
  wnd->SetProgress(95);
  Tick(CFloatWnd::TIMER_PROGRESS, 4);
  // 97 is shown as 93 as well: the running animation goes on undisturbed.
  wnd->SetProgress(97);
  // Four ticks before the second call and four after make the eight an animation takes. Had 97
  // restarted it, the bar would be only half through its new run here.
  Tick(CFloatWnd::TIMER_PROGRESS, 4);
  EXPECT_NEAR(wnd->shown_progress(), 0.93f, 0.001f);
  EXPECT_EQ(wnd->target_percent(), 93);
}

TEST_F(FloatWnd, SpeedFollowsTheFiveSecondWindow) {
  // Expected texts go through the same size formatter, so the rows test the computed speed and not
  // the wording of units.
  auto text = [](uint64_t speed) { return format_size_text(static_cast<int64_t>(speed), true) + u"/s"; };
  EXPECT_EQ(wnd->speed_text(), u"0B/s");
  struct row {
    uint32_t after_ms;
    int bytes_per_second;
    std::u16string expected;
  } rows[] = {
      // One 25 ms slot with data counts as a whole one.
      {0, 5000, text(5000 * 1000 / 25)},
      // The last speed again: nothing is added, the text stays.
      {1000, 5000 * 1000 / 25, text(5000 * 1000 / 25)},
      // Nothing after activity: the window is 41 slots long now.
      {0, 0, text(5000 * 1000 / (41 * 25))},
      {2000, 1, text(5001 * 1000 / (121 * 25))},
      // The 5 s window drained of the first sample.
      {4000, 0, text(1 * 1000 / (200 * 25))},
      {6000, 7, text(7 * 1000 / (200 * 25))},
  };
  for (const row& r : rows) {
    // The times add up over the rows. With 25 ms slots, the third row is 1000 ms after the first:
    // 40 slots on, plus the current one, makes 41, and 5000000 / 1025 gives 4878 bytes a second.
    // The window stops growing at 200 slots, which is 5 s.
    now += r.after_ms;
    wnd->AddBytes(r.bytes_per_second);
    EXPECT_EQ(wnd->speed_text(), r.expected) << r.bytes_per_second;
  }
  wnd->SetProgress(50);
  wnd->ResetSpeed();
  EXPECT_EQ(wnd->speed_text(), u"0B/s");
  // A reset shows exactly 0, below the 0.05 that SetProgress(0) gives, so it does not pass through
  // that clamp.
  EXPECT_EQ(wnd->shown_progress(), 0.0f);
  EXPECT_EQ(wnd->target_percent(), 0);
  wnd->AddBytes(10);
  EXPECT_EQ(wnd->speed_text(), text(10 * 1000 / 25));  // the old samples are gone
}

// The source allows copy and move, and the window must choose copy. Entering sets the description,
// the next move enlarges the window by 9 pixels on each side, from 72 to 90, and the drop has to
// undo that before it returns.
TEST_F(FloatWnd, DropUploadsIntoTheRootAndRestoresTheSize) {
  const ui::POINT over{kFloatRect.left + 36, kFloatRect.top + 36};
  ui::data_object_ptr data = Files(false);
  ui::headless::drag_begin(data, ui::DROPEFFECT_COPY | ui::DROPEFFECT_MOVE);
  EXPECT_EQ(ui::headless::drag_move(over), ui::DROPEFFECT_COPY);  // enter
  EXPECT_EQ(DescriptionType(*data), DROPIMAGE_COPY);
  EXPECT_FALSE(wnd->drag_over());
  EXPECT_EQ(ui::headless::drag_move(over), ui::DROPEFFECT_COPY);  // over: the window grows
  EXPECT_TRUE(wnd->drag_over());
  EXPECT_EQ(Shown(), (ui::RECT{kFloatRect.left - 9, kFloatRect.top - 9, kFloatRect.right + 9, kFloatRect.bottom + 9}));
  EXPECT_EQ(ui::headless::drag_drop(over), ui::DROPEFFECT_COPY);
  EXPECT_FALSE(wnd->drag_over());
  EXPECT_EQ(Shown(), kFloatRect);
  // The list reaches the main window through the queue, so the test pumps until it arrives.
  ASSERT_TRUE(ui_test::pump_until([&] { return !main->uploads.empty(); }));
  EXPECT_EQ(main->uploads[0], (std::vector<std::u16string>{u"/home/u/a.txt", u"/home/u/b.txt"}));
  EXPECT_EQ(main->upload_targets[0], kDropOnFloatWindow);
}

// The point (20, 20) lies outside the enlarged window as well, whose left edge is at 791, so this
// move is a leave. 90 is the resting width of 72 plus 9 on both sides.
TEST_F(FloatWnd, LeavingDuringADragShrinksBack) {
  ui::headless::drag_begin(Files(false), ui::DROPEFFECT_COPY);
  ui::headless::drag_move(ui::POINT{kFloatRect.left + 10, kFloatRect.top + 10});
  ui::headless::drag_move(ui::POINT{kFloatRect.left + 12, kFloatRect.top + 10});
  EXPECT_EQ(Shown().width(), 90);
  ui::headless::drag_move(ui::POINT{20, 20});
  EXPECT_FALSE(wnd->drag_over());
  EXPECT_EQ(Shown(), kFloatRect);
  // The drag is still in progress after leaving, so it is ended here and does not reach into the
  // next test.
  ui::headless::drag_cancel();
}

TEST_F(FloatWnd, DragFromTheClientItselfIsRefused) {
  const ui::POINT over{kFloatRect.left + 36, kFloatRect.top + 36};
  ui::data_object_ptr data = Files(true);
  ui::headless::drag_begin(data, ui::DROPEFFECT_COPY | ui::DROPEFFECT_MOVE);
  EXPECT_EQ(ui::headless::drag_move(over), ui::DROPEFFECT_NONE);
  EXPECT_EQ(DescriptionType(*data), DROPIMAGE_INVALID);
  EXPECT_EQ(ui::headless::drag_move(over), ui::DROPEFFECT_NONE);
  EXPECT_FALSE(wnd->drag_over());
  EXPECT_EQ(Shown(), kFloatRect);
  EXPECT_EQ(ui::headless::drag_drop(over), ui::DROPEFFECT_NONE);
  // Without pumping, a wrongly posted list would still sit in the queue and the empty check would
  // pass.
  ui_test::pump_pending();
  EXPECT_TRUE(main->uploads.empty());
}

// Walks one window through idle, busy with the running list shown, and busy without it. The same
// hover tick is sent in each state, so the outcome depends on those two flags alone.
TEST_F(FloatWnd, HoverOpensTheTipOnlyWhileBusy) {
  ui::send_message(wnd->hwnd(), ui::WM_MOUSEMOVE, 0, ui::MAKELPARAM(10, 10));
  EXPECT_TRUE(wnd->hovered());
  Tick(CFloatWnd::TIMER_HOVER);
  EXPECT_TRUE(owner.tips.empty());
  EXPECT_EQ(wnd->task_tip(), nullptr);

  // Busy, with the main window showing the running list: that window comes
  // up instead of a tip.
  wnd->SetBusy(true);
  owner.running_list_shown = true;
  Tick(CFloatWnd::TIMER_HOVER);
  EXPECT_TRUE(owner.tips.empty());
  EXPECT_EQ(ui::get_foreground_window(), main->hwnd());

  owner.running_list_shown = false;
  Tick(CFloatWnd::TIMER_HOVER);
  ASSERT_EQ(owner.tips.size(), 1u);
  const int centre = (kFloatRect.left + kFloatRect.right) / 2;
  // The centre is 836, so the tip spans 727 to 947, 220 wide, and 120 to 332, with its top 12
  // pixels over the window's lower edge.
  EXPECT_EQ(owner.tips[0], (ui::RECT{centre - 109, kFloatRect.bottom - 12, centre + 111, kFloatRect.bottom + 200}));
  ASSERT_NE(wnd->task_tip(), nullptr);
  // One tip at a time.
  Tick(CFloatWnd::TIMER_HOVER);
  EXPECT_EQ(owner.tips.size(), 1u);

  // The tip asks to go.
  const ui::HWND tip = wnd->task_tip();
  // The handle was saved beforehand because task_tip() turns null once the tip has closed.
  ui::post_message(wnd->hwnd(), WM_CLOSE_TASK_TIP, 0, 0);
  ASSERT_TRUE(ui_test::pump_until([&] { return !ui::is_window(tip); }));
  EXPECT_EQ(wnd->task_tip(), nullptr);
}

TEST_F(FloatWnd, RightClickAsksForTheMoreOptionsMenu) {
  wnd->SetBusy(true);
  // Opens a tip first, so the test can also show that the right click takes it down.
  ui::send_message(wnd->hwnd(), ui::WM_TIMER, CFloatWnd::TIMER_HOVER, 0);
  const ui::HWND tip = wnd->task_tip();
  ASSERT_NE(tip, nullptr);
  const ui::POINT at{kFloatRect.left + 30, kFloatRect.top + 30};
  ui::headless::mouse_button(at, 1, true);
  ui::headless::mouse_button(at, 1, false);
  ASSERT_TRUE(ui_test::pump_until([&] { return !main->commands.empty(); }));
  EXPECT_EQ(main->commands, std::vector<UINT>{20017});
  EXPECT_FALSE(ui::is_window(tip));
}

TEST_F(FloatWnd, DoubleClickTogglesTheMainWindow) {
  ui::send_message(wnd->hwnd(), ui::WM_LBUTTONDBLCLK, 0, ui::MAKELPARAM(10, 10));
  EXPECT_FALSE(ui::is_window_visible(main->hwnd()));
  ui::send_message(wnd->hwnd(), ui::WM_LBUTTONDBLCLK, 0, ui::MAKELPARAM(10, 10));
  EXPECT_TRUE(ui::is_window_visible(main->hwnd()));
}

}  // namespace
