// Window bases on the headless back end: a common popup run modally with
// scripted input (its close button, a drag, a close of its parent), the
// caption frame's buttons, tooltips and border pixels, a text-only layered
// window, the mouse-leave poller, anchors and panes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/kit/button_classes.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/tests/window_test_cells.h"
#include "client/kit/window_bases.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

using namespace client;

namespace {

constexpr ui::COLORREF kCloseNormal = ui::RGB(200, 40, 40);
// The system-button map: 5 columns x 3 rows of 20 x 16 cells.
constexpr int kCellW = 20, kCellH = 16;
// Column goes into red and row into green, so the fifteen cells differ from one another: cell (2,
// 1) is RGB(90, 90, 90) and the last one, (4, 2), is RGB(170, 150, 90).
ui::COLORREF map_cell(int c, int r) { return ui::RGB(40 * c + 10, 60 * r + 30, 90); }

// A top-level test window that logs what reaches it.
struct plain_window : ui::window_base {
  std::vector<std::string> log;
  std::vector<UINT> commands;
  // Runs while WM_CLOSE is being handled, before the base class acts on it, so a test can sample
  // other windows at that moment.
  std::function<void()> on_close;
  plain_window(const ui::RECT& r, DWORD style = ui::WS_POPUP | ui::WS_VISIBLE) {
    ui::register_class(ui::window_class{u"kit_plain", nullptr, 0, nullptr, ui::RGB(255, 255, 255)});
    create(u"kit_plain", 0, style, r, nullptr);
  }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    switch (msg) {
      // Leaves the switch instead of returning, so the base class still carries out the close; the
      // other cases end the message here.
      case ui::WM_CLOSE:
        log.push_back("close");
        if (on_close) on_close();
        break;
      case ui::WM_MOUSELEAVE:
        log.push_back("leave");
        return 0;
      case ui::WM_COMMAND:
        commands.push_back(static_cast<UINT>(ui::LOWORD(wp)));
        return 0;
      // Logged and swallowed. A click on the maximize button therefore leaves the window at its
      // size, and a test can go on using positions worked out from the original width.
      case ui::WM_SYSCOMMAND:
        log.push_back("syscommand " + std::to_string(wp));
        return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

// A popup that tells when its close button's command arrives.
struct test_popup : CCommonWnd {
  std::vector<UINT> commands;
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    // Recorded before the base class sees it, because handling the close button's command there
    // ends with the window gone.
    if (msg == ui::WM_COMMAND) commands.push_back(static_cast<UINT>(ui::LOWORD(wp)));
    return CCommonWnd::on_message(msg, wp, lp);
  }
};

class window_bases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::init_headless();
    // Static, so the directory object outlives this function: the tests create their windows and
    // frames after it has returned.
    static nimbo_test::temp_dir dir;
    const auto skin = dir.path() / "default";
    auto solid = [&](const char* relative, ui::COLORREF c) {
      // The size matters as well as the colour: the modal test expects the close button to be 30
      // wide and 24 high, which is the size of these pictures.
      kit_test::write_png(skin / relative, 30, 24, [c](int, int) { return kit_cells::rgb(c); });
    };
    solid("MainFrame/Tishi/n_close.png", kCloseNormal);
    solid("MainFrame/Tishi/n_close_hover.png", ui::RGB(230, 80, 80));
    solid("MainFrame/Tishi/n_close_pressed.png", ui::RGB(150, 20, 20));
    // The picture is 100 x 48, and integer division turns a pixel into its cell: (45, 20) falls in
    // column 2, row 1.
    kit_test::write_png(skin / "MainFrame/SysButton/system_btn.png", 5 * kCellW, 3 * kCellH,
                        [](int x, int y) { return kit_cells::rgb(map_cell(x / kCellW, y / kCellH)); });
    InitExeDir(platform::utf8_to_utf16(dir.path().string()));
    // One string per line, as number, tab, text. The tooltip test expects four of these texts
    // back. The byte vector is built from the string's iterators, so no terminating zero goes into
    // the resource.
    const std::string strings = "1000\t关闭\n1001\t最小化\n1002\t最大化\n1003\t还原\n1089\t设置\n";
    kit_test::add_resource("STRINGS", "KIT_WINDOW_TEST", std::vector<uint8_t>(strings.begin(), strings.end()));
  }
  // Capture is shared by the whole process. A test that stops between a press and its release
  // would otherwise hand it on to the next test.
  void TearDown() override { ui::release_capture(); }

  // The centre of the popup's close button, on the screen.
  static ui::POINT close_button_centre(const CCommonWnd& popup) {
    // The popup must already be created, since the result is used without a check. Button
    // rectangles are in client coordinates: for a 300 wide popup the button spans 255..285 by
    // 12..36, so the centre is (270, 24) before the conversion to screen coordinates.
    const CKeltoButton* close = popup.buttons.FindButton(ui::IDCANCEL);
    ui::POINT p{(close->rect.left + close->rect.right) / 2, (close->rect.top + close->rect.bottom) / 2};
    ui::client_to_screen(popup.hwnd(), &p);
    return p;
  }
};

TEST_F(window_bases, ModalPopupClosesWithItsCloseButtonAndGivesTheParentBack) {
  plain_window parent(ui::make_rect(200, 200, 600, 400));
  test_popup popup;
  ASSERT_TRUE(popup.Create(ui::make_rect(0, 0, 300, 200), parent.hwnd(), true));
  ui::RECT at;
  ui::get_window_rect(popup.hwnd(), &at);
  // The origin passed to Create is not kept. The parent's centre is (500, 400), and half of 300 x
  // 200 taken off it gives (350, 300).
  EXPECT_EQ(at, ui::make_rect(350, 300, 300, 200)) << "centred on the parent";
  const CKeltoButton* close = popup.buttons.FindButton(ui::IDCANCEL);
  ASSERT_TRUE(close);
  // The button's left edge is 45 from the popup's right edge, at 255. Its top centres 24 rows in a
  // band of 49, which integer division rounds down to 12.
  EXPECT_EQ(close->rect, ui::make_rect(300 - 45, (49 - 24) / 2, 30, 24));

  const ui::POINT c = close_button_centre(popup);
  bool parent_disabled = false;
  // The steps come from a timer because the test body is held inside pump_until while the modal
  // loop runs. Press and release are separate steps, and the empty one leaves a turn for the click
  // to take effect before the fallback.
  ui_test::run_steps_from_timer({
      [&] { parent_disabled = !ui::is_window_enabled(parent.hwnd()); },
      [&] { ui::headless::mouse_button(c, 0, true); },
      [&] { ui::headless::mouse_button(c, 0, false); },
      [] {},
      // A popup the click did not close must not hold the test in its loop.
      [&] {
        if (popup.hwnd()) ui::post_message(popup.hwnd(), ui::WM_CLOSE, 0, 0);
      },
  });
  // The loop starts with the posted WM_RUN_MODAL_LOOP and runs inside its dispatch.
  ASSERT_TRUE(ui_test::pump_until([&] { return popup.hwnd() == nullptr; }));
  EXPECT_TRUE(parent_disabled);
  // This also tells a real click from the fallback: a popup ended by a plain WM_CLOSE records no
  // command, as the drag test shows.
  EXPECT_EQ(popup.commands, std::vector<UINT>{ui::IDCANCEL}) << "the click reached the popup";
  EXPECT_TRUE(ui::is_window_enabled(parent.hwnd()));
  EXPECT_EQ(ui::get_active_window(), parent.hwnd());
  // The parent would have logged a WM_CLOSE, so an empty log shows that the popup's closing was
  // not passed on to it.
  EXPECT_TRUE(parent.log.empty());
}

TEST_F(window_bases, APressOffTheButtonsMovesThePopupAndClicksNothing) {
  plain_window parent(ui::make_rect(200, 200, 600, 400));
  test_popup popup;
  ASSERT_TRUE(popup.Create(ui::make_rect(0, 0, 300, 200), parent.hwnd(), true));
  // The popup is centred at (350, 300), so this is client point (40, 120), well away from the
  // close button at 255..285 by 12..36.
  const ui::POINT grab{350 + 40, 300 + 120};
  // Filled in by a step while the popup is still open; once the loop has ended there is no window
  // left to measure.
  ui::RECT moved{};
  ui_test::run_steps_from_timer({
      [&] { ui::headless::mouse_move(grab); },
      [&] { ui::headless::mouse_button(grab, 0, true); },
      [&] { ui::headless::mouse_move(ui::POINT{grab.x + 15, grab.y + 5}); },
      [&] { ui::headless::mouse_move(ui::POINT{grab.x + 30, grab.y + 20}); },
      [&] { ui::headless::mouse_button(ui::POINT{grab.x + 30, grab.y + 20}, 0, false); },
      [&] { ui::get_window_rect(popup.hwnd(), &moved); },
      [&] { ui::post_message(popup.hwnd(), ui::WM_CLOSE, 0, 0); },
  });
  ASSERT_TRUE(ui_test::pump_until([&] { return popup.hwnd() == nullptr; }));
  // The pointer travelled (30, 20) in two moves, and the window's origin went from (350, 300) to
  // (380, 320) with its size unchanged.
  EXPECT_EQ(moved, ui::make_rect(380, 320, 300, 200));
  EXPECT_TRUE(popup.commands.empty());
  EXPECT_TRUE(ui::is_window_enabled(parent.hwnd()));
}

TEST_F(window_bases, ClosingTheParentDuringTheLoopClosesThePopupFirst) {
  plain_window parent(ui::make_rect(200, 200, 600, 400));
  test_popup popup;
  bool popup_gone_at_parent_close = false;
  // Stays false if the parent handles its WM_CLOSE while the popup still has a window, so it
  // checks the order and not just that both end up closed.
  parent.on_close = [&] { popup_gone_at_parent_close = popup.hwnd() == nullptr; };
  ASSERT_TRUE(popup.Create(ui::make_rect(0, 0, 300, 200), parent.hwnd(), true));
  // Only the parent is told to close. The popup has to be ended by its own loop's reaction to that
  // message.
  ui_test::run_steps_from_timer({[&] { ui::post_message(parent.hwnd(), ui::WM_CLOSE, 0, 0); }});
  ASSERT_TRUE(ui_test::pump_until([&] { return parent.hwnd() == nullptr; }));
  EXPECT_EQ(parent.log, std::vector<std::string>{"close"}) << "closed once, after the loop";
  EXPECT_TRUE(popup_gone_at_parent_close);
}

TEST_F(window_bases, ANonModalPopupClosesWithItsButtonToo) {
  test_popup popup;
  ASSERT_TRUE(popup.Create(ui::make_rect(0, 0, 300, 200), nullptr, false));
  const ui::POINT c = close_button_centre(popup);
  // No timer steps are needed here: with the modal argument false, no loop holds the test, so it
  // injects the click itself and then pumps.
  ui::headless::mouse_button(c, 0, true);
  ui::headless::mouse_button(c, 0, false);
  ASSERT_TRUE(ui_test::pump_until([&] { return popup.hwnd() == nullptr; }));
  EXPECT_EQ(popup.commands, std::vector<UINT>{ui::IDCANCEL});
}

// A main-window-like owner with the caption frame.
struct framed_window : plain_window {
  // Built after the plain_window base, whose constructor creates the window. Messages sent during
  // that creation reach plain_window's on_message and not the override below, so the frame is not
  // used before it exists.
  CBigCaptionImplDlg frame{this, nullptr};
  int hook;
  explicit framed_window(const ui::RECT& r) : plain_window(r, ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_MAXIMIZEBOX) {
    frame.OnCreate();
    ui::move_window(hwnd(), r.left, r.top, r.width(), r.height());  // OnCreate centred it
    ui::RECT c;
    ui::get_client_rect(hwnd(), &c);
    // Lays the buttons out for the current client size directly, without counting on the move
    // above to bring a WM_SIZE.
    frame.OnSize(c.width(), c.height());
    // The handle test comes first, so messages for other windows do not reach this frame. The
    // lambda holds this, which is why the destructor must remove the hook before the frame goes.
    hook = ui::add_pretranslate_hook([this](ui::MSG& m) { return m.hwnd == hwnd() && frame.RelayEvent(&m); });
  }
  ~framed_window() override { ui::remove_pretranslate_hook(hook); }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == ui::WM_SIZE) {
      // RelayEvent gets the whole message, including wp, where the kind of resize is carried.
      // OnSize gets just the new client size from lp: width in the low word, height in the high
      // word. The message then goes on to the base class.
      ui::MSG m{hwnd(), msg, wp, lp, 0, {}};
      frame.RelayEvent(&m);
      frame.OnSize(ui::LOWORD(static_cast<uintptr_t>(lp)), ui::HIWORD(static_cast<uintptr_t>(lp)));
    }
    if (msg == ui::WM_PAINT) {
      frame.OnPaint();
      return 0;
    }
    return plain_window::on_message(msg, wp, lp);
  }
};

TEST_F(window_bases, CaptionButtonsSitRightToLeftAndSwapOnMaximize) {
  // Declared before the window so that it outlives it. Tooltip delays pass by advancing this
  // clock, with no real waiting.
  ui::fake_clock clock;
  framed_window w(ui::make_rect(100, 100, 500, 300));
  const int W = 500;
  struct row {
    UINT command;
    int right;  // from the client's right edge
    bool visible;
  };
  // Rows follow the order of GetAt. Maximize and restore share one place, with one of them visible
  // at a time. Minimize, 40 from the right edge, gives the rectangle 440..460 in a 500 wide
  // client.
  const row layout[] = {{ui::IDCANCEL, 0, true},
                        {ID_SYS_MAXIMIZE, kCellW, true},
                        {ID_SYS_RESTORE, kCellW, false},
                        {ID_SYS_MINIMIZE, 2 * kCellW, true},
                        {ID_SYS_SETTINGS, 3 * kCellW, true}};
  ASSERT_EQ(w.frame.buttons.GetCount(), 5);
  for (int i = 0; i < 5; ++i) {
    const CKeltoButton* b = w.frame.buttons.GetAt(i);
    EXPECT_EQ(b->command_id, layout[i].command);
    EXPECT_EQ(b->rect, ui::RECT({W - layout[i].right - kCellW, 0, W - layout[i].right, kCellH})) << i;
    EXPECT_EQ(b->visible(), layout[i].visible) << i;
  }

  // The tip over the second place names what the button there does.
  auto tip_over = [&](int x) {
    // x is a client position and y = 5 lies inside the 16 high buttons. The first pump delivers
    // the move and the second lets the tip's delay run out. The text is read before the pointer
    // moves off the buttons, so that the next call starts from a new hover.
    ui::POINT p{x, 5};
    ui::client_to_screen(w.hwnd(), &p);
    ui::headless::mouse_move(p);
    ui_test::pump_pending();
    clock.advance(400);
    ui_test::pump_pending();
    std::u16string text = w.frame.tooltip.shown_text();
    ui::headless::mouse_move(ui::POINT{p.x - 300, p.y + 200});
    ui_test::pump_pending();
    return text;
  };
  // x is 475, inside the place at 460..480 that both buttons occupy; the text shows which of them
  // the tooltip goes by.
  EXPECT_EQ(tip_over(W - kCellW - 5), u"最大化");
  ui::show_window(w.hwnd(), ui::SW_MAXIMIZE);
  ui_test::pump_pending();
  EXPECT_FALSE(w.frame.buttons.FindButton(ID_SYS_MAXIMIZE)->visible());
  EXPECT_TRUE(w.frame.buttons.FindButton(ID_SYS_RESTORE)->visible());
  ui::RECT client;
  // The maximized width depends on the screen, so it is read back from the window instead of being
  // written as a number.
  ui::get_client_rect(w.hwnd(), &client);
  EXPECT_EQ(w.frame.buttons.GetAt(0)->rect.right, client.right) << "the close button follows the right edge";
  EXPECT_EQ(tip_over(client.right - kCellW - 5), u"还原");
  ui::show_window(w.hwnd(), ui::SW_RESTORE);
  ui_test::pump_pending();
  EXPECT_TRUE(w.frame.buttons.FindButton(ID_SYS_MAXIMIZE)->visible());
  EXPECT_FALSE(w.frame.buttons.FindButton(ID_SYS_RESTORE)->visible());
  EXPECT_EQ(tip_over(W - kCellW - 5), u"最大化");

  // A resize keeps the buttons and their tools at the right edge.
  ui::move_window(w.hwnd(), 100, 100, 640, 300);
  ui_test::pump_pending();
  EXPECT_EQ(w.frame.buttons.GetAt(0)->rect, ui::RECT({640 - kCellW, 0, 640, kCellH}));
  EXPECT_EQ(w.frame.buttons.GetAt(4)->rect, ui::RECT({640 - 4 * kCellW, 0, 640 - 3 * kCellW, kCellH}));
  // Tips found at the new positions show that the tooltip areas moved with the buttons: 635 is in
  // the close button at 620..640, and 575 is in settings at 560..580.
  EXPECT_EQ(tip_over(640 - 5), u"关闭");
  EXPECT_EQ(tip_over(640 - 3 * kCellW - 5), u"设置");
}

TEST_F(window_bases, CaptionButtonsPostSystemCommandsAndTheDragZoneIsNotTheirs) {
  framed_window w(ui::make_rect(100, 100, 500, 300));
  const int W = 500;
  // The maximize and minimize buttons end as system commands to the owner.
  for (int x : {W - kCellW - 5, W - 2 * kCellW - 5}) {
    // The window's corner is at (100, 100), so client x 475 and 455 become screen x 575 and 555,
    // and y 105 is client row 5.
    ui::headless::mouse_button(ui::POINT{100 + x, 105}, 0, true);
    ui::headless::mouse_button(ui::POINT{100 + x, 105}, 0, false);
    ui_test::pump_pending();
  }
  // The owner's WM_COMMAND handler just records the id and returns, so the system commands checked
  // next do not come from it.
  EXPECT_EQ(w.commands, (std::vector<UINT>{ID_SYS_MAXIMIZE, ID_SYS_MINIMIZE}));
  EXPECT_EQ(w.log, (std::vector<std::string>{"syscommand " + std::to_string(ui::SC_MAXIMIZE),
                                             "syscommand " + std::to_string(ui::SC_MINIMIZE)}));

  // A press at (10, 10) belongs to the drag zone: the buttons never see it.
  ui::MSG press{w.hwnd(), ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, ui::MAKELPARAM(10, 10), 0, {}};
  // The clicks above may have left any values here, so the press is checked for changing nothing
  // and not against fixed numbers.
  const int hot = w.frame.buttons.hot_index, pressed = w.frame.buttons.pressed_index;
  EXPECT_TRUE(w.frame.RelayEvent(&press));
  EXPECT_EQ(w.frame.buttons.hot_index, hot);
  EXPECT_EQ(w.frame.buttons.pressed_index, pressed);
  EXPECT_EQ(ui::get_capture(), nullptr);
  EXPECT_TRUE(w.frame.InDragZone(ui::POINT{10, 10}));
  // These points pin the zone's edges: with W = 500, x = 375 is inside and 376 is not, and row 37
  // is inside and row 38 is not.
  EXPECT_TRUE(w.frame.InDragZone(ui::POINT{W - 125, 37}));
  EXPECT_FALSE(w.frame.InDragZone(ui::POINT{W - 124, 10}));
  EXPECT_FALSE(w.frame.InDragZone(ui::POINT{10, 38}));
}

TEST_F(window_bases, FrameBordersPutTheirPixels) {
  plain_window owner(ui::make_rect(0, 0, 100, 80));
  auto render = [&](CRoundDialog& frame) {
    // The frame needs its size before it paints. It draws into a memory bitmap, and the copy drops
    // the alpha byte so that pixels compare directly with rgb().
    frame.OnSize(100, 80);
    ui::memory_dc d(100, 80);
    frame.Paint(&d);
    std::vector<uint32_t> px(100 * 80);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x) px[static_cast<size_t>(y * 100 + x)] = d.bitmap().pixel(x, y) & 0xFFFFFF;
    return px;
  };
  using kit_cells::rgb;
  CRoundDialog round(&owner, nullptr);
  auto p = render(round);
  // Captures p by reference, so after p is assigned again for the second frame the same lambda
  // reads the new pixels.
  auto at = [&](int x, int y) { return p[static_cast<size_t>(y * 100 + x)]; };
  const int r = 100, b = 80;
  struct pixel {
    int x, y;
    ui::COLORREF c;
  };
  // The right and bottom borders lie one pixel inside the area: columns r - 2 and rows b - 2 carry
  // the border colour, while r - 1 and b - 1 stay white.
  const pixel round_pixels[] = {
      {0, 0, ui::RGB(62, 87, 100)},       {50, 0, ui::RGB(62, 87, 100)},      {r - 2, 40, ui::RGB(62, 87, 100)},
      {0, 40, ui::RGB(62, 87, 100)},      {50, b - 2, ui::RGB(62, 87, 100)},  {50, 1, ui::RGB(194, 212, 231)},
      {1, 1, ui::RGB(97, 108, 115)},      {r - 3, 1, ui::RGB(97, 108, 115)},  {3, 1, ui::RGB(180, 199, 218)},
      {r - 5, 1, ui::RGB(180, 199, 218)}, {2, 2, ui::RGB(96, 140, 172)},      {r - 4, 2, ui::RGB(96, 140, 172)},
      {1, 2, ui::RGB(166, 186, 205)},     {1, b - 3, ui::RGB(97, 108, 115)},  {r - 3, b - 3, ui::RGB(97, 108, 115)},
      {2, b - 3, ui::RGB(155, 170, 178)}, {1, b - 4, ui::RGB(155, 170, 178)}, {r - 3, b - 4, ui::RGB(155, 170, 178)},
      {r - 1, 40, ui::RGB(255, 255, 255)}, {50, b - 1, ui::RGB(255, 255, 255)},
  };
  for (const pixel& q : round_pixels) EXPECT_EQ(at(q.x, q.y), rgb(q.c)) << q.x << "," << q.y;
  // The caption band: dark at the top, lighter at its bottom, white below.
  EXPECT_EQ(at(50, 3) >> 16, 40u);
  // Shifting by 16 leaves the red byte. It rises from 40 at row 3 to 72 at row 31, the band's last
  // row.
  EXPECT_EQ(at(50, 31) >> 16, 72u);
  EXPECT_EQ(at(50, 32), 0xFFFFFFu);

  CBigCaptionImplDlg big(&owner, nullptr);
  p = render(big);
  // Unlike the round frame, this border reaches the outermost column and row, r - 1 and b - 1,
  // with its own colours in the corners.
  const pixel big_pixels[] = {
      {0, 0, ui::RGB(94, 95, 101)},     {r - 1, 0, ui::RGB(94, 95, 101)}, {0, b - 1, ui::RGB(94, 94, 97)},
      {r - 1, b - 1, ui::RGB(94, 94, 97)}, {50, 0, ui::RGB(153, 153, 153)}, {r - 1, 40, ui::RGB(153, 153, 153)},
      {50, b - 1, ui::RGB(153, 153, 153)}, {0, 40, ui::RGB(153, 153, 153)}, {50, 10, ui::RGB(255, 255, 255)},
  };
  for (const pixel& q : big_pixels) EXPECT_EQ(at(q.x, q.y), rgb(q.c)) << q.x << "," << q.y;
}

TEST_F(window_bases, ATextOnlyLayeredWindowShowsGreyTextOnTheWindowColourAtAlpha200) {
  auto w = CLayeredWindow::CreateTextWindow(ui::make_rect(300, 300, 120, 24), nullptr, u"搜索我的文件");
  ASSERT_TRUE(w);
  EXPECT_TRUE(ui::is_window_visible(w->hwnd()));
  // The window must appear without taking activation.
  EXPECT_NE(ui::get_active_window(), w->hwnd());
  const DWORD ex = ui::get_window_ex_style(w->hwnd());
  EXPECT_EQ(ex & (ui::WS_EX_LAYERED | ui::WS_EX_TOOLWINDOW | ui::WS_EX_TOPMOST),
            ui::WS_EX_LAYERED | ui::WS_EX_TOOLWINDOW | ui::WS_EX_TOPMOST);
  auto shown = ui::window_content(w->hwnd());
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->width(), 120);
  // White at alpha 200 (premultiplied), and text in RGB(187, 187, 187) at the same alpha.
  EXPECT_EQ(shown->pixel(118, 1), 0xC8C8C8C8u);
  const uint32_t text = 0xC8000000u | (0x92u << 16) | (0x92u << 8) | 0x92u;  // 187 * 200 / 255
  // Glyph edges blend between the background's 200 and the text's 146, so the darkest pixel is the
  // one nearest to full text colour. One byte is enough because the text is grey, and the
  // tolerance of 3 allows for blending and rounding.
  int darkest = 255;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 120; ++x) darkest = std::min(darkest, static_cast<int>(shown->pixel(x, y) & 0xFF));
  EXPECT_NEAR(darkest, static_cast<int>(text & 0xFF), 3);

  // Neither picture nor text: nothing to show.
  CLayeredWindow empty;
  ASSERT_TRUE(empty.Create(0, ui::make_rect(0, 0, 50, 20), nullptr));
  // The update reports failure and the window stays hidden, instead of showing up blank.
  EXPECT_FALSE(empty.UpdateLayered());
  EXPECT_FALSE(ui::is_window_visible(empty.hwnd()));
}

TEST_F(window_bases, TheMouseLeavePollerPostsOneLeave) {
  ui::fake_clock clock;
  struct step {
    const char* what;
    ui::POINT pointer;
    bool cover;  // another window over the point
  };
  // In the first case the pointer goes outside the window, which spans 200..400 each way. In the
  // second it stays at (250, 250), and a window at 240..270 comes between.
  const step cases[] = {{"pointer left", {50, 50}, false}, {"covered", {250, 250}, true}};
  for (const step& s : cases) {
    plain_window w(ui::make_rect(200, 200, 200, 200));
    // The pointer must be inside before polling starts, so that the first interval can show that
    // no leave is posted while it stays there.
    ui::headless::mouse_move(ui::POINT{250, 250});
    ui_test::pump_pending();
    ASSERT_NE(ui::set_timer(w.hwnd(), kMouseLeaveTimerId, kMouseLeaveInterval, MouseLeavePollProc), 0u);
    clock.advance(100);
    ui_test::pump_pending();
    EXPECT_TRUE(w.log.empty()) << s.what;
    // Declared outside the condition so that the covering window lives until the polling rounds
    // are over.
    std::unique_ptr<plain_window> cover;
    if (s.cover) cover = std::make_unique<plain_window>(ui::make_rect(240, 240, 30, 30));
    ui::headless::mouse_move(s.pointer);
    // Several rounds, because a single one could not show a repeat. The window just logs the
    // leave, so stopping after one is up to the poller.
    for (int i = 0; i < 4; ++i) {
      clock.advance(100);
      ui_test::pump_pending();
    }
    EXPECT_EQ(w.log, std::vector<std::string>{"leave"}) << s.what;
  }
}

TEST_F(window_bases, AnchorsAndPanesMoveTheirItems) {
  CKeltoText a(ui::RECT{10, 10, 50, 30}, u"a", 1, 5, false, 0, 0, 0, 0);
  CKeltoText b(ui::RECT{10, 10, 50, 30}, u"b", 2, 5, false, 0, 0, 0, 0);
  CKeltoText c(ui::RECT{10, 10, 50, 30}, u"c", 3, 5, false, 0, 0, 0, 0);
  const anchor_entry anchors[] = {{&a, 8, 0, anchor_entry::KEEP_RIGHT},
                                  {&b, 8, 6, anchor_entry::KEEP_RIGHT_BOTTOM},
                                  {&c, 8, 6, 0}};
  // Margins are measured from the far edges and the item's size is kept: the right edge becomes
  // 300 - 8 = 292 and the left 252, the bottom 200 - 6 = 194 and the top 174. With flags 0 the
  // margins are ignored.
  ApplyAnchors(ui::SIZE{300, 200}, anchors);
  EXPECT_EQ(a.rect, ui::RECT({252, 10, 292, 30}));
  EXPECT_EQ(b.rect, ui::RECT({252, 174, 292, 194}));
  EXPECT_EQ(c.rect, ui::RECT({10, 10, 50, 30}));

  plain_window host(ui::make_rect(0, 0, 300, 200));
  CLeftPartWnd pane;
  pane.buttons.capture_window = host.hwnd();
  pane.buttons.repaint_callback = &pane;
  // Set directly, so the items do not move; it is the starting point from which SetRect works out
  // the shift.
  pane.rect = ui::RECT{0, 40, 120, 200};
  pane.buttons.AddButton(new CKeltoText(ui::RECT{10, 50, 100, 70}, u"x", 7, 5, false, 0, 0, 0, 0));
  ui::RECT moved{20, 60, 140, 220};
  // The pane's corner goes from (0, 40) to (20, 60), and its item is shifted by the same (20, 20).
  pane.SetRect(&moved);
  EXPECT_EQ(pane.buttons.GetAt(0)->rect, ui::RECT({30, 70, 120, 90}));
  EXPECT_EQ(pane.rect, moved);
  ui::memory_dc d(300, 220);
  pane.Draw(&d, nullptr);
  EXPECT_EQ(d.bitmap().pixel(25, 200), kit_test::opaque(kit_cells::rgb(ui::RGB(249, 249, 249))));
  // The right edge is exclusive: column 139 is the pane's last and carries its edge line, while
  // column 140 is left as the bitmap began, at zero. Row 200 is below the item, so its drawing
  // does not interfere.
  EXPECT_EQ(d.bitmap().pixel(139, 200), kit_test::opaque(kit_cells::rgb(ui::RGB(200, 200, 200))));
  EXPECT_EQ(d.bitmap().pixel(140, 200), 0u);
}

}  // namespace
