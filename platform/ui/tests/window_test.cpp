// Windows on the headless back end: geometry, painting of children into
// their top-level surface, input routing (hit tests, caption drags, double
// clicks, mouse-leave, focus and keys), and stale handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/dc.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

using namespace ui;

namespace {

// Logs the messages it handles as short strings, so a test can compare whole sequences, order
// included, with one expectation. Paints and hit tests are answered here; the other logged
// messages still reach window_base, whose default handling the focus and caption tests run
// through.
struct test_window : window_base {
  std::vector<std::string> log;
  COLORREF fill = RGB(255, 255, 255);
  int caption_height = 0;  // hit-test answers HTCAPTION above this line
  explicit test_window(const RECT& r, HWND parent = nullptr, DWORD style = WS_POPUP, DWORD ex = 0) {
    // Runs for each window made, so registering the same class name again has to be harmless.
    // CS_DBLCLKS lets the second press of a pair arrive as WM_LBUTTONDBLCLK instead of another
    // WM_LBUTTONDOWN.
    register_class(window_class{u"ui_test_win", nullptr, CS_DBLCLKS, nullptr, 0xFFFFFFFF});
    create(u"ui_test_win", ex, style, r, parent);
  }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_PAINT: {
        // The whole client area is filled, not just the invalid part, so a pixel check sees one
        // flat colour wherever this window shows.
        paint_dc d(hwnd());
        RECT c;
        get_client_rect(hwnd(), &c);
        d.fill_rect(c, fill);
        log.push_back("paint");
        return 0;
      }
      case WM_NCHITTEST:
        return ui_test::caption_hit_test(hwnd(), lp, caption_height);
      case WM_LBUTTONDOWN:
        log.push_back("down " + std::to_string(GET_X_LPARAM(lp)) + "," + std::to_string(GET_Y_LPARAM(lp)));
        break;
      case WM_LBUTTONUP:
        log.push_back("up");
        break;
      case WM_LBUTTONDBLCLK:
        log.push_back("dblclk");
        break;
      case WM_MOUSELEAVE:
        log.push_back("leave");
        break;
      case WM_SETFOCUS:
        log.push_back("setfocus");
        break;
      case WM_KILLFOCUS:
        log.push_back("killfocus");
        break;
      case WM_KEYDOWN:
        log.push_back("key " + std::to_string(wp));
        break;
      case WM_CHAR:
        // The cast keeps one byte, so only ASCII characters are logged faithfully.
        log.push_back(std::string("char ") + static_cast<char>(wp));
        break;
      case WM_SIZE:
        // The width is in the low word and the height in the high word: a maximised window logs
        // "size 1024x768".
        log.push_back("size " + std::to_string(LOWORD(static_cast<uintptr_t>(lp))) + "x" +
                      std::to_string(HIWORD(static_cast<uintptr_t>(lp))));
        break;
      case WM_ENTERSIZEMOVE:
        log.push_back("enter move");
        break;
      case WM_EXITSIZEMOVE:
        log.push_back("exit move");
        break;
    }
    // Reached after logging, so whatever the default handling sends to this window in turn is
    // logged behind its cause.
    return window_base::on_message(msg, wp, lp);
  }
  // Hands over the log and empties it; tests call it after setup to drop the messages of showing
  // and first painting.
  std::vector<std::string> take() {
    auto l = log;
    log.clear();
    return l;
  }
};

}  // namespace

class ui_window : public ::testing::Test {
 protected:
  // The screen size matters to the maximise and centring expectations below.
  void SetUp() override { init_headless(SIZE{1024, 768}); }
};

TEST_F(ui_window, ChildrenPaintIntoTheirTopLevelSurfaceClippedByTheParent) {
  test_window top(make_rect(100, 100, 60, 40));
  top.fill = RGB(255, 0, 0);
  // Deliberately wider than its parent: it spans columns 10 to 109 of a surface 60 wide, so only
  // columns 10 to 59 can show, in rows 5 to 14.
  test_window child(make_rect(10, 5, 100, 10), top.hwnd(), WS_CHILD | WS_VISIBLE);
  child.fill = RGB(0, 0, 255);
  show_window(top.hwnd(), SW_SHOW);
  ui_test::pump_pending();
  auto shown = window_content(top.hwnd());
  ASSERT_TRUE(shown);
  // Pixels read as 0xAARRGGBB while COLORREF keeps red in its low byte, so RGB(255, 0, 0) comes
  // back as 0xFFFF0000.
  EXPECT_EQ(shown->pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(shown->pixel(10, 5), 0xFF0000FFu);
  EXPECT_EQ(shown->pixel(59, 14), 0xFF0000FFu) << "clipped at the parent's edge";
  EXPECT_EQ(shown->pixel(10, 15), 0xFFFF0000u);
  RECT r;
  get_window_rect(child.hwnd(), &r);
  // Clipping affects painting only: the rectangle keeps its full width of 100, offset by the
  // parent's origin (100 + 10, 100 + 5).
  EXPECT_EQ(r, make_rect(110, 105, 100, 10));
  POINT p{0, 0};
  client_to_screen(child.hwnd(), &p);
  EXPECT_EQ(p, (POINT{110, 105}));
  EXPECT_EQ(window_from_point(POINT{115, 107}), child.hwnd());
  // Client row 20 of the parent, below the child's last row 14, so the hit falls through to the
  // parent.
  EXPECT_EQ(window_from_point(POINT{115, 120}), top.hwnd());
  EXPECT_EQ(window_from_point(POINT{5, 5}), nullptr);
  // Repainting the parent repaints the child over it.
  top.take();
  child.take();
  invalidate_rect(top.hwnd(), nullptr, false);
  ui_test::pump_pending();
  EXPECT_EQ(top.take(), (std::vector<std::string>{"paint"}));
  EXPECT_EQ(child.take(), (std::vector<std::string>{"paint"}));
  EXPECT_EQ(window_content(top.hwnd())->pixel(12, 6), 0xFF0000FFu);
}

TEST_F(ui_window, ClicksDoubleClicksAndLeaveAreRoutedToTheWindowUnderThePointer) {
  test_window w(make_rect(200, 200, 100, 100));
  test_window other(make_rect(400, 200, 50, 50));
  show_window(w.hwnd(), SW_SHOW);
  // Shown last, this window takes the activation, which is why the first click on w logs
  // "setfocus" ahead of its press.
  show_window(other.hwnd(), SW_SHOW);
  ui_test::pump_pending();
  w.take();
  TRACKMOUSEEVENT tme;
  tme.flags = TME_LEAVE;
  tme.hwnd = w.hwnd();
  headless::mouse_move(POINT{210, 220});
  track_mouse_event(tme);
  headless::click(POINT{210, 220});
  headless::click(POINT{211, 220});  // within the double-click distance and time
  headless::click(POINT{211, 220});  // a third press starts over
  headless::mouse_move(POINT{420, 220});
  headless::mouse_move(POINT{230, 220});  // back: no second leave without tracking again
  ui_test::pump_pending();
  // Positions are client coordinates: 210,220 on a window at 200,200 gives 10,20. The third press,
  // one pixel further right, gives 11,20.
  EXPECT_EQ(w.take(), (std::vector<std::string>{"setfocus", "down 10,20", "up", "dblclk", "up", "down 11,20", "up", "leave"}));
  EXPECT_EQ(get_active_window(), w.hwnd());
}

TEST_F(ui_window, ACaptionHitTestDragsAnUndecoratedWindow) {
  test_window w(make_rect(100, 100, 200, 150));
  w.caption_height = 30;
  show_window(w.hwnd(), SW_SHOW);
  ui_test::pump_pending();
  w.take();
  // The move loop runs inside the press's dispatch; the rest of the drag
  // arrives while it runs.
  UINT_PTR timer = ui_test::run_steps_from_timer({[] { headless::mouse_move(POINT{170, 150}); },
                                                  [] { headless::mouse_move(POINT{190, 160}); },
                                                  [] { headless::mouse_button(POINT{190, 160}, 0, false); }},
                                                 10);
  headless::mouse_move(POINT{120, 110});
  // The press lies at 20,10 in the window, above the caption line at 30, so it hits HTCAPTION.
  // That grab offset is kept: releasing at 190,160 leaves the origin at 170,150.
  headless::mouse_button(POINT{120, 110}, 0, true);
  // Both conditions count: the capture can be empty before the press is dispatched, and the steps
  // must have run out before the final position is read.
  ASSERT_TRUE(ui_test::pump_until([&] { return ui_test::steps_left() == 0 && get_capture() == nullptr; }));
  kill_timer(nullptr, timer);
  ui_test::pump_pending();
  RECT r;
  get_window_rect(w.hwnd(), &r);
  EXPECT_EQ(r, make_rect(170, 150, 200, 150));
  auto log = w.take();
  EXPECT_NE(std::find(log.begin(), log.end(), "enter move"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "exit move"), log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), "down 20,10"), 0) << "a caption press is not a client press";
}

TEST_F(ui_window, KeysAndCharactersGoToTheFocusWhichFollowsActivation) {
  test_window a(make_rect(0, 0, 50, 50)), b(make_rect(100, 0, 50, 50));
  show_window(a.hwnd(), SW_SHOW);
  show_window(b.hwnd(), SW_SHOW);
  ui_test::pump_pending();
  EXPECT_EQ(get_focus(), b.hwnd());
  a.take();
  b.take();
  // Lands in a, which takes the focus from b before any key is sent.
  headless::click(POINT{10, 10});
  headless::key(VK_SHIFT, true);
  headless::press_key('A');
  headless::type(u"A");
  headless::key(VK_SHIFT, false);
  ui_test::pump_pending();
  EXPECT_EQ(get_focus(), a.hwnd());
  EXPECT_EQ(b.take(), (std::vector<std::string>{"killfocus"}));
  // Key 16 is VK_SHIFT and 65 is 'A'. Key releases have no case in on_message and leave no entry.
  EXPECT_EQ(a.take(), (std::vector<std::string>{"setfocus", "down 10,10", "up", "key 16", "key 65", "char A"}));
  // Hiding the active window activates nothing stale.
  show_window(a.hwnd(), SW_HIDE);
  // The focus is empty although b is still visible; the active window is only required not to be
  // a.
  EXPECT_EQ(get_focus(), nullptr);
  EXPECT_NE(get_active_window(), a.hwnd());
}

TEST_F(ui_window, DisabledWindowsTakeNoInputAndMaximiseUsesTheWorkArea) {
  test_window w(make_rect(10, 10, 100, 100), nullptr, WS_POPUP | WS_MAXIMIZEBOX);
  show_window(w.hwnd(), SW_SHOW);
  ui_test::pump_pending();
  w.take();
  enable_window(w.hwnd(), false);
  // Read without pumping: the focus loss must be delivered before enable_window returns.
  EXPECT_EQ(w.take(), (std::vector<std::string>{"killfocus"}));
  headless::click(POINT{20, 20});
  ui_test::pump_pending();
  EXPECT_TRUE(w.take().empty());
  enable_window(w.hwnd(), true);
  show_window(w.hwnd(), SW_MAXIMIZE);
  RECT r;
  get_window_rect(w.hwnd(), &r);
  // The headless work area is the whole screen.
  EXPECT_EQ(r, (RECT{0, 0, 1024, 768}));
  EXPECT_TRUE(is_zoomed(w.hwnd()));
  show_window(w.hwnd(), SW_RESTORE);
  get_window_rect(w.hwnd(), &r);
  EXPECT_EQ(r, make_rect(10, 10, 100, 100));
  auto log = w.take();
  EXPECT_NE(std::find(log.begin(), log.end(), "size 1024x768"), log.end());
  // Nothing is pumped after the restore, since a paint dispatched then could take the last place
  // in the log.
  EXPECT_EQ(log.back(), "size 100x100");
  center_window(w.hwnd());
  get_window_rect(w.hwnd(), &r);
  // (1024 - 100) / 2 = 462 and (768 - 100) / 2 = 334.
  EXPECT_EQ(r, make_rect(462, 334, 100, 100));
}

TEST_F(ui_window, StaleHandlesAreRefusedEverywhere) {
  HWND stale;
  {
    test_window w(make_rect(0, 0, 10, 10));
    // The handle outlives its window, which is destroyed at the end of this scope.
    stale = w.hwnd();
  }
  RECT r;
  POINT p;
  EXPECT_FALSE(is_window(stale));
  EXPECT_FALSE(get_window_rect(stale, &r));
  EXPECT_FALSE(client_to_screen(stale, &p));
  EXPECT_FALSE(show_window(stale, SW_SHOW));
  EXPECT_FALSE(invalidate_rect(stale, nullptr, true));
  EXPECT_FALSE(set_window_text(stale, u"x"));
  EXPECT_EQ(set_timer(stale, 1, 10), 0u);
  EXPECT_EQ(set_capture(stale), nullptr);
  EXPECT_EQ(window_content(stale), nullptr);
  // The class was registered by the window above, so the stale parent is the reason for refusal;
  // the next call has no parent and fails on its class name.
  EXPECT_EQ(create_window_ex(0, u"ui_test_win", u"", WS_CHILD, 0, 0, 1, 1, stale), nullptr);
  EXPECT_EQ(create_window_ex(0, u"no such class", u"", WS_POPUP, 0, 0, 1, 1, nullptr), nullptr);
}
