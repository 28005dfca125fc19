// The tip bar and the message box on the headless back end with the staged
// skin and the fixed test face: boxes answered by scripted keys and clicks
// while their modal loop runs, the one-time growth for long texts, and the
// tip bar's place, replacement and 5-second life on a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/logic_events.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/views/tishi.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"

using namespace client;

namespace {

// Message boxes and tip bars run for real over a visible main window, driven by injected keys and
// clicks. A message box call blocks in its own modal loop, so a test first hands its steps to a
// timer and then makes the call; the steps fire inside that loop, find the box through open_box
// and press something that ends it. Tip bars do not block, so their tests pump messages
// themselves. The fixture registers the main window before each test and clears it afterwards.
constexpr ui::RECT kMainRect{100, 100, 1100, 800};

struct main_window : ui::window_base {
  int netcheck_requests = 0;
  main_window() {
    ui::register_class(ui::window_class{u"views_tishi_main", nullptr, 0, nullptr, ui::RGB(240, 240, 240)});
    create(u"views_tishi_main", 0, ui::WS_POPUP | ui::WS_VISIBLE, kMainRect, nullptr);
  }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == WM_SHOW_NETCHECK) {
      ++netcheck_requests;
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

// The open message box, or nullptr.
ui::HWND open_box() {
  for (ui::HWND h : ui::top_level_windows()) {
    // The class name tells a dialog from the main window, which is top level too.
    if (ui::get_class_name(h) == ui::dialog_class() && ui::is_window_visible(h)) return h;
  }
  return nullptr;
}

ui::RECT client_rect(ui::HWND h) {
  ui::RECT r;
  ui::get_client_rect(h, &r);
  return r;
}

void click_at(ui::HWND h, ui::POINT client_pt) {
  ui::client_to_screen(h, &client_pt);
  ui::headless::mouse_move(client_pt);
  ui::headless::click(client_pt);
}

// Places in the box, from its bottom edge (the skin's buttons are 80 x 30,
// its close button 24 x 24).
enum class act { enter, esc, ok, ok_shifted, cancel, close, tick };
void perform(act a) {
  ui::HWND box = open_box();
  ASSERT_TRUE(box);
  // Measured anew for each act because the button row hangs from the bottom edge: at height 210 OK
  // is clicked at y 180, and in a grown box the point moves down with the button.
  const int h = client_rect(box).bottom;
  switch (a) {
    case act::enter: ui::headless::press_key(ui::VK_RETURN); break;
    case act::esc: ui::headless::press_key(ui::VK_ESCAPE); break;
    case act::ok: click_at(box, {265 + 40, h - 45 + 15}); break;
    case act::ok_shifted: click_at(box, {265 + 119 + 40, h - 45 + 15}); break;
    // Only 10 px into Cancel, at x 367, not its middle at 397: in the OK-only layout OK starts at
    // 384, so a click in the middle would hit OK instead of the empty place.
    case act::cancel: click_at(box, {265 + 80 + 12 + 10, h - 45 + 15}); break;
    case act::close: click_at(box, {520 - 45 + 12, 25}); break;
    case act::tick: click_at(box, {16 + 7, h - 17}); break;
  }
}

class tishi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::init_headless();
    g_uiFaceName = ui_test::fixed_face();
    InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  }
  void SetUp() override { set_main_window(main.hwnd()); }
  void TearDown() override {
    // A tip still open is destroyed here so that it does not carry over as the current tip of the
    // next test.
    if (CTiShiDlg* tip = CurrentTiShiTip()) ui::destroy_window(tip->hwnd());
    set_main_window(nullptr);
    ui::release_capture();
  }

  // Runs a box while the steps run one per timer tick; `seen` gets the box's
  // client size at the first step.
  int run_box(const std::u16string& text, int flags, std::vector<act> acts, ui::SIZE* seen = nullptr) {
    std::vector<std::function<void()>> steps;
    steps.push_back([seen] {
      ui::HWND box = open_box();
      if (seen && box) *seen = ui::SIZE{client_rect(box).width(), client_rect(box).height()};
    });
    for (act a : acts) steps.push_back([a] { perform(a); });
    // An idle tick lets the last act close the box before the next step looks for one still open.
    steps.push_back([] {});
    // A box the script did not close must not keep the test in its loop.
    steps.push_back([] {
      // The result -7 is none of the answers the tests expect, so a box ended here shows up as a
      // failed comparison instead of a hang.
      if (ui::HWND box = open_box()) ui::end_dialog(box, -7);
    });
    // The steps must be queued before the call below, which does not return until the box has
    // ended.
    ui_test::run_steps_from_timer(std::move(steps), 20);
    return TiShiMsgBoxMain(text, flags);
  }

  main_window main;
};

TEST_F(tishi, MessageBoxAnswersPerFlagAndInput) {
  struct row {
    const char* name;
    int flags;
    std::vector<act> acts;
    int expected;
  };
  // A result is the closing button's id, with TISHI_DONT_ASK added if the check box is ticked at
  // that moment, for Cancel and Esc as well as for OK. Ticking twice clears it, so that row
  // expects plain IDOK.
  const row rows[] = {
      {"warning, Enter", 0x30, {act::enter}, ui::IDOK},
      {"warning, Esc", 0x30, {act::esc}, ui::IDCANCEL},
      {"question, OK clicked", 0x20, {act::ok}, ui::IDOK},
      {"question, Cancel clicked", 0x20, {act::cancel}, ui::IDCANCEL},
      {"close button", 0, {act::close}, ui::IDCANCEL},
      {"don't ask ticked, OK", TISHI_DONT_ASK, {act::tick, act::ok}, ui::IDOK + TISHI_DONT_ASK},
      {"don't ask ticked, Cancel", TISHI_DONT_ASK | 0x20, {act::tick, act::cancel}, ui::IDCANCEL + TISHI_DONT_ASK},
      {"don't ask ticked, Esc", TISHI_DONT_ASK, {act::tick, act::esc}, ui::IDCANCEL + TISHI_DONT_ASK},
      {"don't ask left unticked, OK", TISHI_DONT_ASK, {act::ok}, ui::IDOK},
      {"don't ask ticked and unticked, OK", TISHI_DONT_ASK, {act::tick, act::tick, act::ok}, ui::IDOK},
      {"no check box: a click where it would be", 0x20, {act::tick, act::ok}, ui::IDOK},
      {"OK only: OK moved right", TISHI_OK_ONLY, {act::ok_shifted}, ui::IDOK},
      {"OK only: no Cancel where it would be", TISHI_OK_ONLY, {act::cancel, act::esc}, ui::IDCANCEL},
      {"OK only: close", TISHI_OK_ONLY, {act::close}, ui::IDCANCEL},
      {"two lines, Enter", TISHI_TWO_LINES, {act::enter}, ui::IDOK},
      {"all flags, ticked, OK", 0x7000030, {act::tick, act::ok_shifted}, ui::IDOK + TISHI_DONT_ASK},
  };
  for (const row& r : rows) {
    ui::SIZE seen;
    EXPECT_EQ(run_box(u"确定要删除所选的文件吗？", r.flags, r.acts, &seen), r.expected) << r.name;
    EXPECT_EQ(seen, (ui::SIZE{520, 210})) << r.name;
    EXPECT_FALSE(open_box()) << r.name;
    // However the box was closed, the main window must accept input again.
    EXPECT_TRUE(ui::is_window_enabled(main.hwnd())) << r.name;
  }
}

TEST_F(tishi, IconFollowsTheWarningBits) {
  // 0x10 and 0x20 are each one half of 0x30, and neither alone brings the warning icon: both bits
  // must be set.
  for (int flags : {0, 0x20, 0x10}) {
    CTiShiMsgDlg box(u"x", u"", flags, CTiShiMsgDlg::LAYOUT_PLAIN);
    EXPECT_NE(box.icon->path().find(u"n_ask_icon"), std::u16string::npos) << flags;
  }
  CTiShiMsgDlg warning(u"x", u"", 0x30, CTiShiMsgDlg::LAYOUT_PLAIN);
  EXPECT_NE(warning.icon->path().find(u"n_warning_icon"), std::u16string::npos);
}

TEST_F(tishi, LongTextGrowsTheBoxOnceUnlessLimitedToTwoLines) {
  std::u16string text;
  for (int i = 0; i < 14; ++i) text += u"the quick brown fox jumps over the lazy dog ";
  // The text's height in the box's large font over the plain layout's width.
  ui::memory_dc m(1, 1);
  m.select_font(make_ui_font(2, false));
  ui::RECT r{130, 0, 500, 0};
  // DT_CALCRECT draws nothing and sets r to the wrapped text's height instead. The width, 500 -
  // 130 = 370 px, has to match the box's, or the lines would break elsewhere.
  m.draw_text(text, &r, ui::DT_CALCRECT | ui::DT_WORDBREAK | ui::DT_NOPREFIX);
  const int grown = r.height() + 125;
  // Guards the test itself: a text that fitted the normal 210 px would leave the growth untried.
  ASSERT_GT(grown, 210);

  std::vector<int> heights;
  std::string png = ::testing::TempDir() + "message_box_grown.png";
  ui_test::run_steps_from_timer({
      [&] { heights.push_back(client_rect(open_box()).height()); },
      // Later paints keep the size.
      [&] { ui::redraw_window(open_box()); },
      [&] { heights.push_back(client_rect(open_box()).height()); },
      [&] { ui::window_content(open_box())->write_png(png); },
      [&] { perform(act::ok); },  // OK moved down with the growth
      [] {},
      [&] {
        if (ui::HWND box = open_box()) ui::end_dialog(box, -7);
      },
  });
  EXPECT_EQ(TiShiMsgBoxMain(text, 0x20), ui::IDOK);
  // Equal heights before and after the forced repaint show that growth happens once; growing again
  // on each paint would make the second one larger.
  EXPECT_EQ(heights, (std::vector<int>{grown, grown}));

  ui::SIZE seen;
  const std::string two = ::testing::TempDir() + "message_box_two_lines.png";
  ui_test::run_steps_from_timer({[&] { seen = {client_rect(open_box()).width(), client_rect(open_box()).height()}; },
                                 [&] { ui::window_content(open_box())->write_png(two); },
                                 [] { perform(act::esc); }});
  // The same text now stays at 210 px because TISHI_TWO_LINES rules out the growth. The check box
  // is left unticked, so Esc gives plain IDCANCEL.
  EXPECT_EQ(TiShiMsgBoxMain(text, TISHI_TWO_LINES | TISHI_DONT_ASK), ui::IDCANCEL);
  EXPECT_EQ(seen, (ui::SIZE{520, 210}));
}

TEST_F(tishi, DetailBoxAndCacheErrorBoxCaptions) {
  const std::string png = ::testing::TempDir() + "message_box_detail.png";
  ui_test::run_steps_from_timer({[&] { ui::window_content(open_box())->write_png(png); }, [] { perform(act::enter); }});
  EXPECT_EQ(TiShiMsgBoxDetail(u"以下文件上传失败：", u"报告.docx、照片.jpg、a-very-long-name-of-a-file.txt", 0x20, nullptr),
            ui::IDOK);

  const std::string err = ::testing::TempDir() + "message_box_cache_error.png";
  // OK is clicked at its shifted place, x 384 to 464, as in the OK-only layout.
  ui_test::run_steps_from_timer({[&] { ui::window_content(open_box())->write_png(err); }, [] { perform(act::ok_shifted); }});
  EXPECT_EQ(TiShiCacheErrorBox({{1, u"知道了"}}, main.hwnd()), ui::IDOK);
}

TEST_F(tishi, TipBarIsReplacedKeptAboveTheBottomAndGoesAfterFiveSeconds) {
  // Created before the first tip, so that the tip's whole life is measured on fake time.
  ui::fake_clock clock;
  // Gives the tip's rectangle relative to the main window's client area, so the expected places do
  // not depend on where that window is on the screen.
  auto place_of = [&](ui::HWND tip) {
    ui::RECT r;
    ui::get_window_rect(tip, &r);
    ui::POINT origin{0, 0};
    ui::client_to_screen(main.hwnd(), &origin);
    return ui::offset_rect(r, -origin.x, -origin.y);
  };
  ShowTiShiTip(u"上传失败", false, false);
  CTiShiDlg* first = CurrentTiShiTip();
  ASSERT_TRUE(first);
  const ui::HWND first_hwnd = first->hwnd();
  EXPECT_TRUE(ui::is_window_visible(first_hwnd));
  // Centred, with its lower edge 33 px above the bottom: left is (1000 - 430) / 2 = 285, top is
  // 700 - 33 - 45 = 622.
  EXPECT_EQ(place_of(first_hwnd), ui::make_rect((1000 - 430) / 2, 700 - 33 - 45, 430, 45));

  clock.advance(3000);
  ui_test::pump_pending();
  ShowTiShiTip(u"已添加到上传列表", true, true);
  EXPECT_FALSE(ui::is_window(first_hwnd)) << "the older tip bar goes at once";
  CTiShiDlg* second = CurrentTiShiTip();
  ASSERT_TRUE(second);
  const ui::HWND tip = second->hwnd();
  const std::string png = ::testing::TempDir() + "tip_bar.png";
  ui_test::pump_pending();
  ui::window_content(main.hwnd())->write_png(png);

  ui::move_window(main.hwnd(), 100, 100, 800, 500);
  // For the new 800 x 500 client area the place becomes left 185, top 422.
  RepositionTiShiTip();
  EXPECT_EQ(place_of(tip), ui::make_rect((800 - 430) / 2, 500 - 33 - 45, 430, 45));

  // Its own five seconds count from its creation.
  clock.advance(4000);
  ui_test::pump_pending();
  // The second tip appeared at 3000, so at 7000 it is four seconds old and must still be there,
  // although five seconds from the first tip ended at 5000.
  EXPECT_TRUE(ui::is_window(tip));
  clock.advance(1000);
  EXPECT_TRUE(ui_test::pump_until([&] { return !ui::is_window(tip); }, 2000));
  EXPECT_EQ(CurrentTiShiTip(), nullptr);
}

TEST_F(tishi, TipBarReportLinkAsksForTheNetworkCheckOnceAndCloseButtonCloses) {
  ShowTiShiTip(u"网络异常", true, false);
  CTiShiDlg* tip = CurrentTiShiTip();
  ASSERT_TRUE(tip);
  ASSERT_TRUE(tip->link->visible());
  click_at(tip->hwnd(), {365, 25});
  EXPECT_TRUE(ui_test::pump_until([&] { return main.netcheck_requests == 1; }));
  // The first click disables the link, which is why the same click again leaves the count at 1.
  EXPECT_TRUE(tip->link->disabled());
  click_at(tip->hwnd(), {365, 25});
  ui_test::pump_pending();
  EXPECT_EQ(main.netcheck_requests, 1);

  // The handle is kept because the tip object must not be used once the click has closed the bar.
  const ui::HWND h = tip->hwnd();
  click_at(h, {400 + 8, 45 / 2});
  EXPECT_TRUE(ui_test::pump_until([&] { return !ui::is_window(h); }));
  EXPECT_EQ(CurrentTiShiTip(), nullptr);

  ShowTiShiTip(u"没有链接", false, true);
  EXPECT_FALSE(CurrentTiShiTip()->link->visible());
  // A long text stops short of the link and the close button.
  ShowTiShiTip(u"文件夹“2013年度报告与全部附件”中有 1234 个文件上传失败，请检查网络后重试", true, false);
  ui_test::pump_pending();
  ui::window_content(main.hwnd())->write_png(::testing::TempDir() + "tip_bar_long.png");
}

}  // namespace
