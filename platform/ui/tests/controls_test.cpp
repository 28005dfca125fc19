// The standard controls on the headless back end: the edit control's input,
// limit, selection and notifications; the report list's rows and selection;
// the tooltip relay on a fake clock; popup menus and their sub-menus driven
// by injected input; resources, strings and skin files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/controls.h"
#include "platform/ui/resources.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

using namespace ui;

namespace {

// A parent window that logs the notifications of its controls. A WM_COMMAND from control 77 with
// code 3 would be noted as "77/3", so the tests can count, search and order them as strings.
struct host_window : window_base {
  std::vector<std::string> notes;
  host_window(const RECT& r = make_rect(100, 100, 300, 200)) {
    register_class(window_class{u"ui_test_host", nullptr, 0, nullptr, RGB(240, 240, 240)});
    create(u"ui_test_host", 0, WS_POPUP | WS_VISIBLE, r, nullptr);
  }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_COMMAND) notes.push_back(std::to_string(LOWORD(wp)) + "/" + std::to_string(HIWORD(wp)));
    return window_base::on_message(msg, wp, lp);
  }
};

}  // namespace

class ui_controls : public ::testing::Test {
 protected:
  // Each test starts from a newly initialised headless screen of 1024 by 768.
  void SetUp() override { init_headless(SIZE{1024, 768}); }
};

TEST_F(ui_controls, EditTakesTypedTextWithinItsLimitAndNotifiesItsParent) {
  host_window host;
  HWND edit = create_window_ex(0, edit_class(), u"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 24, host.hwnd(), 77);
  ASSERT_TRUE(edit);
  send_message(edit, EM_LIMITTEXT, 8, 0);
  // The edit covers screen x 110 to 310 and y 110 to 134, so this click lands in it and gives it
  // the focus.
  headless::click(POINT{120, 120});
  ui_test::pump_pending();
  EXPECT_EQ(get_focus(), edit);
  headless::type(u"中文ab");
  headless::composition(true);  // an input method composing: only its commit arrives as text
  headless::composition(false);
  // Four characters are already in, so c, d, e and f fit and g is refused.
  headless::type(u"cdefg");
  ui_test::pump_pending();
  EXPECT_EQ(get_window_text(edit), u"中文abcdef") << "cut at the limit of 8";
  // Select "ab" and type over it; backspace; Home; Delete.
  send_message(edit, EM_SETSEL, 2, 4);
  // X replaces "ab" to give "中文Xcdef", and the backspace removes the X again. Home and Delete then
  // take the first character, which leaves "文cdef".
  headless::type(u"X\b");
  headless::press_key(VK_HOME);
  headless::press_key(VK_DELETE);
  ui_test::pump_pending();
  EXPECT_EQ(get_window_text(edit), u"文cdef");
  // Values the edit cannot report here, so both must be overwritten. After Home and Delete the
  // caret is at 0 with nothing selected.
  DWORD a = 9, b = 9;
  send_message(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  auto changes = std::count(host.notes.begin(), host.notes.end(), "77/" + std::to_string(EN_CHANGE));
  EXPECT_EQ(changes, 11);  // 8 characters taken, then typing over, backspace and delete
  EXPECT_NE(std::find(host.notes.begin(), host.notes.end(), "77/" + std::to_string(EN_SETFOCUS)), host.notes.end());
  // Comes from the g that did not fit.
  EXPECT_NE(std::find(host.notes.begin(), host.notes.end(), "77/" + std::to_string(EN_MAXTEXT)), host.notes.end());
  set_focus(host.hwnd());
  // Read without pumping first: the parent has the notice by the time set_focus returns.
  EXPECT_EQ(host.notes.back(), "77/" + std::to_string(EN_KILLFOCUS));
  // Read-only: typing changes nothing, copy still works.
  std::u16string copied;
  // The handler writes to a local variable, so it is taken off again at the end of the test.
  set_clipboard_handler(clipboard_handler{[&](const std::u16string& t) { copied = t; }, nullptr});
  send_message(edit, EM_SETREADONLY, 1, 0);
  set_focus(edit);
  send_message(edit, EM_SETSEL, 0, -1);
  headless::type(u"zz");
  headless::key(VK_CONTROL, true);
  headless::press_key('C');
  headless::key(VK_CONTROL, false);
  ui_test::pump_pending();
  EXPECT_EQ(get_window_text(edit), u"文cdef");
  EXPECT_EQ(copied, u"文cdef");
  set_clipboard_handler({});
}

TEST_F(ui_controls, TheInputMethodIsToldWhereTheEditsCaretIs) {
  host_window host;  // at (100, 100)
  HWND edit = create_window_ex(0, edit_class(), u"", WS_CHILD | WS_VISIBLE, 20, 50, 200, 24, host.hwnd(), 5);
  font_ptr font = create_font(font_desc{ui_test::fixed_face(), -12});
  // The message carries the address of the font_ptr, not the font itself, so the variable must
  // exist during the call.
  send_message(edit, WM_SETFONT, reinterpret_cast<WPARAM>(&font), 0);
  headless::click(POINT{130, 160});
  ui_test::pump_pending();
  ASSERT_EQ(get_focus(), edit);
  RECT empty = headless::ime_caret();
  // Host at 100, edit at 20 within it, and text starting 3 pixels inside the edit make 123.
  // Vertically the edit covers 150 to 174, and the caret must lie within that.
  EXPECT_EQ(empty.left, 123) << "screen x of the edit's text start";
  EXPECT_GE(empty.top, 150);
  EXPECT_LE(empty.bottom, 174);
  EXPECT_GT(empty.height(), 8);

  // Composed text arrives as characters; the caret moves past it, and with
  // it the place the candidate window is shown.
  headless::type(u"ab");
  headless::composition(true);
  headless::type(u"中文");
  headless::composition(false);
  ui_test::pump_pending();
  EXPECT_EQ(get_window_text(edit), u"ab中文");
  // Measures the same text in the same font on a separate device context, which gives the expected
  // caret position without asking the edit. One pixel of rounding is allowed.
  memory_dc d(10, 10);
  d.select_font(font);
  EXPECT_NEAR(headless::ime_caret().left, 123 + d.text_extent(u"ab中文").cx, 1);
  EXPECT_EQ(headless::ime_caret().top, empty.top);
  headless::press_key(VK_HOME);
  ui_test::pump_pending();
  // Home puts the caret back at the start of the text, and the reported place follows.
  EXPECT_EQ(headless::ime_caret().left, 123);
}

TEST_F(ui_controls, EditAlignsItsTextAndShowsTheSameAfterSetText) {
  host_window host;
  font_ptr f = create_font(font_desc{ui_test::fixed_face(), -14});
  std::vector<int> ink_left;
  // Creates one edit per alignment at the same place and records the x where its ink begins. The
  // edit is destroyed before the next is made, so a picture shows one edit.
  for (DWORD align : {ES_LEFT, ES_CENTER, ES_RIGHT}) {
    HWND edit = create_window_ex(0, edit_class(), u"", WS_CHILD | WS_VISIBLE | align, 0, 0, 200, 24, host.hwnd());
    send_message(edit, WM_SETFONT, reinterpret_cast<WPARAM>(&f), 0);
    set_window_text(edit, u"mmmm");
    ui_test::pump_pending();
    auto shown = window_content(host.hwnd());
    int left = -1;
    // Looks for the first column holding a dark pixel. The low byte is the blue part, dark in
    // black text and bright in the background. The outermost pixels are left out so that a border
    // is not taken for ink.
    for (int x = 2; x < 198 && left < 0; ++x)
      for (int y = 3; y < 21; ++y)
        if ((shown->pixel(x, y) & 0xFF) < 128) {
          left = x;
          break;
        }
    ink_left.push_back(left);
    destroy_window(edit);
  }
  ASSERT_EQ(ink_left.size(), 3u);
  EXPECT_LT(ink_left[0], 8);
  // The text is equally wide in the three edits, so centred text starts halfway between the
  // left-aligned and right-aligned starts.
  EXPECT_NEAR(ink_left[1], (ink_left[0] + ink_left[2]) / 2, 2);
  EXPECT_GT(ink_left[2], 150);
}

namespace {
// The selected rows of a report list, in order.
std::vector<int> selected_rows(HWND list) {
  std::vector<int> out;
  // The message looks for the next selected row after the given one, so -1 starts the search at
  // row 0. A negative answer ends it.
  for (LRESULT i = send_message(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); i >= 0;
       i = send_message(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))
    out.push_back(static_cast<int>(i));
  return out;
}
// Reads one cell through a buffer of the given size, terminator included. The buffer starts as
// zeros, so a row that does not exist reads as an empty string.
std::u16string item_text(HWND list, int item, int sub, int buffer = 64) {
  std::vector<char16_t> buf(static_cast<size_t>(buffer));
  LVITEM it;
  it.iSubItem = sub;
  it.pszText = buf.data();
  it.cchTextMax = buffer;
  send_message(list, LVM_GETITEMTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
  return buf.data();
}
// Takes the text by value because pszText needs a writable pointer. False means the list refused
// the cell.
bool set_item_text(HWND list, int item, int sub, std::u16string text) {
  LVITEM it;
  it.iSubItem = sub;
  it.pszText = text.data();
  return send_message(list, LVM_SETITEMTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)) != 0;
}
}  // namespace

// A failure log in the way the client keeps one: newest row first, four
// columns, full-row selection; then clicks, Ctrl+clicks and the wheel.
TEST_F(ui_controls, ReportListKeepsRowsNewestFirstAndSelectsWhatIsClicked) {
  host_window host(make_rect(100, 100, 500, 250));
  HWND list = create_window_ex(0, list_view_class(), u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 10, 10, 480, 200,
                               host.hwnd(), 1003);
  ASSERT_TRUE(list);
  // The first parameter is a mask of the styles to change. With 0 the mask is not applied; the
  // later call passes the full-row bit as mask and 0 as value to clear just that bit.
  send_message(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
  const std::pair<std::u16string, int> columns[] = {{u"task_id", 100}, {u"error_id", 100}, {u"cloud_path", 300}, {u"local_path", 300}};
  for (int i = 0; i < 4; ++i) {
    LVCOLUMN c{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT, LVCFMT_LEFT, columns[i].second, columns[i].first.c_str()};
    EXPECT_EQ(send_message(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c)), i);
  }
  // Inserting at 0 pushes the earlier rows down: "11" ends at the top and "0" at index 11. The
  // other three columns are then filled on the new row, which is at index 0 each time.
  for (int n = 0; n < 12; ++n) {
    std::u16string id = platform::utf8_to_utf16(std::to_string(n));
    LVITEM it;
    it.mask = LVIF_TEXT;
    it.iItem = 0;
    it.pszText = id.data();
    ASSERT_EQ(send_message(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it)), 0);
    EXPECT_TRUE(set_item_text(list, 0, 1, u"-" + id));
    EXPECT_TRUE(set_item_text(list, 0, 2, u"/cloud/" + id));
    EXPECT_TRUE(set_item_text(list, 0, 3, u"/home/u/" + id));
  }
  EXPECT_EQ(send_message(list, LVM_GETITEMCOUNT, 0, 0), 12);
  EXPECT_EQ(item_text(list, 0, 0), u"11");
  EXPECT_EQ(item_text(list, 0, 2), u"/cloud/11");
  EXPECT_EQ(item_text(list, 11, 3), u"/home/u/0");
  EXPECT_EQ(item_text(list, 11, 3, 5), u"/hom") << "cut to the buffer with its terminator";
  EXPECT_EQ(item_text(list, 12, 0), u"");
  // Columns run from 0 to 3 and rows from 0 to 11, so column 4 and row 12 are the first ones out
  // of range.
  EXPECT_FALSE(set_item_text(list, 0, 4, u"no such column"));
  EXPECT_FALSE(set_item_text(list, 12, 1, u"no such row"));
  // Far wider than its column of 100 pixels; the pixel check further down needs this text to prove
  // the clipping.
  EXPECT_TRUE(set_item_text(list, 1, 0, u"WWWWWWWWWWWWWWWWWWWWWWWW"));

  // Header 24 px, rows 22 px: 8 rows in view. Screen point of (x, row) in the list.
  auto at = [](int x, int row) { return POINT{110 + x, 110 + 24 + 22 * row + 11}; };
  // A click, whether Ctrl is held during it, and the selected rows expected afterwards.
  struct step {
    POINT p;
    bool ctrl;
    std::vector<int> expect;
  };
  // The steps build on each other: Ctrl+click works on the selection left by the previous step.
  // The header spans y 110 to 134, so y 115 hits it and {4} stays. The last click, without Ctrl,
  // replaces the selection.
  const std::vector<step> steps = {
      {at(250, 2), false, {2}},      // anywhere on the row
      {at(50, 4), true, {2, 4}},     // Ctrl adds
      {at(50, 2), true, {4}},        // and takes away
      {POINT{160, 115}, false, {4}}, // the header selects nothing
      {at(50, 7), false, {7}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].ctrl) headless::key(VK_CONTROL, true);
    headless::click(steps[i].p);
    if (steps[i].ctrl) headless::key(VK_CONTROL, false);
    ui_test::pump_pending();
    EXPECT_EQ(selected_rows(list), steps[i].expect) << "step " << i;
  }
  EXPECT_EQ(get_focus(), list);

  auto shown = window_content(host.hwnd());
  // The selected row is highlighted across all columns, its neighbour is not.
  EXPECT_EQ(shown->pixel(10 + 196, 10 + 24 + 22 * 7 + 11), 0xFFCCE8FFu);
  // The picture is the host's, so the list's offset of 10 is added. x 196 lies in the second
  // column beyond its short text, so the pixel shows pure row background.
  EXPECT_EQ(shown->pixel(10 + 196, 10 + 24 + 22 * 6 + 11), 0xFFFFFFFFu);
  // A long text stays inside its column, padding included.
  for (int x = 10 + 94; x < 10 + 100; ++x)
    for (int y = 10 + 24 + 22; y < 10 + 24 + 44; ++y) ASSERT_EQ(shown->pixel(x, y), 0xFFFFFFFFu) << x << "," << y;

  // Without full-row selection only the first column selects; elsewhere a click clears.
  send_message(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, 0);
  // x 250 is in the third column, which no longer selects; the click empties the selection
  // instead.
  headless::click(at(250, 1));
  ui_test::pump_pending();
  EXPECT_EQ(selected_rows(list), std::vector<int>{});
  headless::click(at(50, 1));
  ui_test::pump_pending();
  EXPECT_EQ(selected_rows(list), std::vector<int>{1});

  // The wheel scrolls three rows a notch and stops at the last row.
  headless::wheel(at(50, 0), -WHEEL_DELTA);
  // After one notch row 3 is at the top, so a click on the first visible row selects 3.
  headless::click(at(50, 0));
  ui_test::pump_pending();
  EXPECT_EQ(selected_rows(list), std::vector<int>{3});
  // Twelve rows with eight in view allow a scroll of at most 4. Five more notches ask for 3 + 15
  // and are held at 4, which puts row 11 in the eighth place.
  headless::wheel(at(50, 0), -WHEEL_DELTA * 5);
  headless::click(at(50, 7));
  ui_test::pump_pending();
  EXPECT_EQ(selected_rows(list), std::vector<int>{11});
  EXPECT_EQ(item_text(list, 11, 0), u"0");

  // A single-selection list: Ctrl+click replaces.
  set_window_style(list, get_window_style(list) | LVS_SINGLESEL);
  headless::key(VK_CONTROL, true);
  // The list is still scrolled by 4, so the visible row 6 is row 10. It replaces row 11 although
  // Ctrl is held.
  headless::click(at(50, 6));
  headless::key(VK_CONTROL, false);
  ui_test::pump_pending();
  EXPECT_EQ(selected_rows(list), std::vector<int>{10});
}

TEST_F(ui_controls, TooltipShowsAfterItsDelayAndGoesOnAPress) {
  // Time moves only when the test advances it, so the delay can be checked to the millisecond.
  fake_clock clock(0);
  host_window host;
  tooltip tip;
  ASSERT_TRUE(tip.create(host.hwnd()));
  // The areas are relative to the host, which stands at (100, 100): screen point (110, 110) is
  // (10, 10) in the first tool and (160, 110) is (60, 10) in the second.
  tip.add_tool(host.hwnd(), 1, RECT{0, 0, 50, 50}, u"close");
  tip.add_tool(host.hwnd(), 2, RECT{50, 0, 100, 50}, u"minimise");
  tip.set_delay(400);
  // The tooltip learns of the mouse through messages relayed to it before they are dispatched.
  // Returning false lets the host still receive them.
  int hook = add_pretranslate_hook([&](MSG& m) {
    if (m.hwnd == host.hwnd()) tip.relay_event(m);
    return false;
  });
  struct step {
    std::function<void()> act;
    uint64_t advance;
    std::u16string shown;
  };
  // The time passes after the action, and the text is checked last. 399 ms shows nothing and 1 ms
  // more completes the delay of 400. After the press the tip stays away until the mouse reaches
  // another tool.
  const std::vector<step> steps = {
      {[] { headless::mouse_move(POINT{110, 110}); }, 399, u""},
      {[] {}, 1, u"close"},
      {[] { headless::mouse_move(POINT{112, 111}); }, 1000, u"close"},  // moving within the tool keeps it
      {[] { headless::mouse_button(POINT{112, 111}, 0, true); }, 1000, u""},  // a press takes it down
      {[] { headless::mouse_button(POINT{112, 111}, 0, false); }, 0, u""},
      {[] { headless::mouse_move(POINT{160, 110}); }, 400, u"minimise"},
      {[] { headless::mouse_move(POINT{160, 190}); }, 1000, u""},  // outside every tool
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].act();
    // Pumped twice: first so the input arrives and the delay starts counting, then so the timer
    // that has run out is handled.
    ui_test::pump_pending();
    clock.advance(steps[i].advance);
    ui_test::pump_pending();
    EXPECT_EQ(tip.shown_text(), steps[i].shown) << "step " << i;
  }
  tip.set_max_width(60);
  // Back over the first tool, whose tip must now keep within the width of 60.
  headless::mouse_move(POINT{120, 120});
  ui_test::pump_pending();
  clock.advance(400);
  ui_test::pump_pending();
  RECT r;
  get_window_rect(tip.hwnd(), &r);
  EXPECT_LE(r.width(), 60);
  EXPECT_NE(get_active_window(), tip.hwnd()) << "a tip never takes the activation";
  // The hook refers to the local host and tip, so it has to go before they do.
  remove_pretranslate_hook(hook);
}

TEST_F(ui_controls, PopupMenuReturnsTheClickedCommandAndSkipsDisabledItems) {
  host_window host;
  // A line holds the command, the text and optional flags, separated by tabs: g greys the item and
  // c checks it. A lone "-" is a separator and counts as an item, which makes four.
  menu m = menu::parse(u"101\tOpen\n102\tDisabled\tg\n-\n103\tChecked\tc\n");
  ASSERT_EQ(m.items().size(), 4u);
  EXPECT_TRUE(m.items()[1].flags & MF_GRAYED);
  EXPECT_TRUE(m.items()[2].flags & MF_SEPARATOR);
  EXPECT_TRUE(m.items()[3].flags & MF_CHECKED);
  // Items are 24 px high from y = 2 of the menu at (300, 300).
  struct row {
    std::vector<POINT> clicks;
    UINT expect;
  };
  // Open covers y 302 to 326, so 314 hits it. The disabled item follows up to 350, so 338 hits
  // that, and 370 falls in the last item below the separator.
  const row rows[] = {
      {{POINT{320, 314}}, 101},
      {{POINT{320, 338}, POINT{320, 370}}, 103},  // the disabled item does nothing; the menu stays
      {{POINT{50, 50}}, 0},                        // a press outside cancels
  };
  for (const auto& r : rows) {
    std::vector<std::function<void()>> steps;
    for (POINT p : r.clicks) {
      steps.push_back([p] { headless::mouse_move(p); });
      steps.push_back([p] { headless::mouse_button(p, 0, true); });
      steps.push_back([p] { headless::mouse_button(p, 0, false); });
    }
    // track_popup_menu blocks until the menu closes, so the clicks must be scheduled beforehand
    // and are played by a timer inside its loop.
    UINT_PTR timer = ui_test::run_steps_from_timer(std::move(steps));
    EXPECT_EQ(track_popup_menu(m, TPM_RETURNCMD, 300, 300, host.hwnd()), r.expect);
    // The menu can close before the last step has been played, as after a press outside, so the
    // timer is stopped here and cannot disturb the next row.
    kill_timer(nullptr, timer);
    EXPECT_EQ(tracked_menu_window(), nullptr);
    EXPECT_EQ(get_capture(), nullptr);
  }
  // Keyboard, and the notification form.
  UINT_PTR timer = ui_test::run_steps_from_timer({[] { headless::press_key(VK_DOWN); },
                                                  [] { headless::press_key(VK_DOWN); },
                                                  [] { headless::press_key(VK_RETURN); }});
  // Without TPM_RETURNCMD the result is just 1, and the command goes to the owner as WM_COMMAND,
  // seen after pumping. The first Down selects 101; the second passes over the disabled item and
  // the separator to 103.
  EXPECT_EQ(track_popup_menu(m, 0, 300, 300, host.hwnd()), 1u);
  kill_timer(nullptr, timer);
  ui_test::pump_pending();
  EXPECT_EQ(host.notes, (std::vector<std::string>{"103/0"}));
}

TEST_F(ui_controls, SubMenusOpenBesideTheirItemAndChooseFromInside) {
  host_window host;
  // ">" opens a sub-menu under the item it names and "<" closes it, so the lines between belong to
  // Sort. The top level keeps four items: Open, Sort, the separator and Exit.
  const menu m = menu::parse(u"101\tOpen\n>\tSort\n201\tName\trc\n202\tTime\tr\n<\n-\n103\tExit\n");
  ASSERT_EQ(m.items().size(), 4u);
  EXPECT_TRUE(m.items()[1].flags & MF_POPUP);
  ASSERT_EQ(m.sub_menu(1).items().size(), 2u);
  EXPECT_TRUE(m.sub_menu(1).items()[0].flags & MF_CHECKED);
  // An item without a sub-menu gives an empty menu, so a caller can look inside without testing
  // first.
  EXPECT_TRUE(m.sub_menu(0).items().empty());
  // Commands are found inside sub-menus; copies are independent.
  menu copy = m;
  // Moves the mark within the commands 201 to 202 onto 202. The original still has 201 checked,
  // which the later line relies on to show that the copy does not share its sub-menu.
  EXPECT_TRUE(copy.check_radio(201, 202, 202));
  EXPECT_TRUE(copy.enable(201, false));
  EXPECT_TRUE(copy.sub_menu(1).items()[1].flags & MF_CHECKED);
  EXPECT_TRUE(copy.sub_menu(1).items()[0].flags & MF_GRAYED);
  EXPECT_TRUE(m.sub_menu(1).items()[0].flags & MF_CHECKED) << "the original is untouched";
  copy.insert(0, MF_GRAYED, 0, u"version 1.2.3");
  EXPECT_EQ(copy.items().front().text, u"version 1.2.3");

  // The menu at (300, 300): Open 302..326, Sort 326..350, Exit 359..383;
  // Sort's sub-menu opens at its right edge level with it: Name 326..350, Time 350..374.
  RECT root;
  // Counts the visible menu windows; "#32768" is the window class of menus.
  auto menus_up = [] {
    int n = 0;
    for (HWND w : top_level_windows())
      if (get_class_name(w) == u"#32768" && is_window_visible(w)) ++n;
    return n;
  };
  int menus_seen = 0;
  // The sub-menu's place depends on the root menu's right edge, which is unknown until the menu is
  // up. The point is therefore computed when the step runs, and move and click take functions
  // instead of points.
  auto at_sub = [&root](int y) { return POINT{root.right + 20, y}; };
  auto move = [](std::function<POINT()> p) { return [p] { headless::mouse_move(p()); }; };
  auto click = [](std::function<POINT()> p) {
    return std::vector<std::function<void()>>{[p] { headless::mouse_button(p(), 0, true); },
                                              [p] { headless::mouse_button(p(), 0, false); }};
  };
  auto key = [](int vk) { return [vk] { headless::press_key(vk); }; };
  // Records the number of open menus in the middle of a run, since they are gone once tracking
  // returns.
  auto note = [&] { return [&] { menus_seen = menus_up(); }; };
  // Has to run before a step that uses at_sub, and while the root menu is the one open, because it
  // fills the rectangle at_sub reads.
  auto learn_root = [&] { return [&] { get_window_rect(tracked_menu_window(), &root); }; };
  struct row {
    std::vector<std::function<void()>> steps;
    UINT expect;
    int menus_seen;  // windows up at the note step
  };
  // Strings several lists of steps together in order, as a click is itself a list of press and
  // release.
  auto join = [](std::vector<std::vector<std::function<void()>>> parts) {
    std::vector<std::function<void()>> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // In the first row y 362 falls into Time, so 202 is returned with two menus up. In the first key
  // row two Downs reach Sort, Right enters at Name and Down goes to Time. Left closes the
  // sub-menu, Enter reopens it at Name and the second Enter chooses 201.
  const row rows[] = {
      // Hover Sort, go right into its sub-menu, click Time.
      {join({{learn_root(), move([] { return POINT{320, 338}; }), note(), move([&] { return at_sub(362); })},
             click([&] { return at_sub(362); })}),
       202, 2},
      // Moving on to Exit closes the sub-menu.
      {join({{learn_root(), move([] { return POINT{320, 338}; }), move([] { return POINT{320, 371}; }), note()},
             click([] { return POINT{320, 371}; })}),
       103, 1},
      // A click on Sort chooses nothing; a press outside cancels.
      {join({{learn_root(), move([] { return POINT{320, 338}; })}, click([] { return POINT{320, 338}; }),
             {note(), [] { headless::mouse_button(POINT{50, 50}, 0, true); }}}),
       0, 2},
      // Keys: Right opens with its first item, Left closes, Enter opens and chooses.
      {{key(VK_DOWN), key(VK_DOWN), key(VK_RIGHT), key(VK_DOWN), key(VK_LEFT), note(), key(VK_RETURN), key(VK_RETURN)},
       201, 1},
      // Esc closes one level at a time.
      {{key(VK_DOWN), key(VK_DOWN), key(VK_RIGHT), key(VK_ESCAPE), note(), key(VK_ESCAPE)}, 0, 1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    // A count that cannot occur, so a note step that did not run fails the comparison below.
    menus_seen = -1;
    UINT_PTR timer = ui_test::run_steps_from_timer(rows[i].steps);
    EXPECT_EQ(track_popup_menu(m, TPM_RETURNCMD, 300, 300, host.hwnd()), rows[i].expect) << "row " << i;
    kill_timer(nullptr, timer);
    EXPECT_EQ(menus_seen, rows[i].menus_seen) << "row " << i;
    EXPECT_EQ(menus_up(), 0) << "row " << i;
    EXPECT_EQ(get_capture(), nullptr);
  }
}

TEST(ui_resources, StringsPlaceholdersAndSkinFilesAreFoundSafely) {
  // The table holds a number, a tab and a text on each line; the line with # is a comment. The
  // arrays are static because the entries point into them and must not outlast them. The
  // terminating zero is left out of the size.
  static const char strings[] = "# client texts\n131\t微软雅黑\n1030\t网络已断开，操作失败!\n2000\t%s of %d\\n%%\n";
  static const uint8_t png[] = {1, 2, 3};
  static const resource_entry entries[] = {
      {"STRINGS", "main", reinterpret_cast<const uint8_t*>(strings), sizeof(strings) - 1},
      {"PNG", "logo", png, sizeof(png)},
  };
  register_resources(entries);
  EXPECT_EQ(load_string(131), u"微软雅黑");
  EXPECT_EQ(load_string(1030), u"网络已断开，操作失败!");
  EXPECT_EQ(load_string(9999), u"");
  // Type and name are matched without regard to case.
  EXPECT_EQ(find_resource("png", "LOGO").size(), 3u);
  EXPECT_TRUE(find_resource("PNG", "nothing").empty());
  EXPECT_EQ(load_image_resource("PNG", "logo")->width(), 0) << "undecodable bytes give an empty image";

  struct row {
    std::u16string text;
    std::vector<std::u16string> args;
    std::u16string expect;
  };
  // %s and %d take the arguments in turn, whatever the letter, and %1 and %2 by position. Inserted
  // text is not scanned again, so the argument "%d" stays as it is, and a placeholder with no
  // argument left becomes empty. A lone % or an unknown letter is kept.
  const row rows[] = {
      {load_string(2000), {u"3", u"5"}, u"3 of 5\n%"},
      {u"%s%s%s", {u"%d", u"%n"}, u"%d%n"},  // arguments are never formats
      {u"%2 before %1", {u"a", u"b"}, u"b before a"},
      {u"100%", {}, u"100%"},
      {u"%x stays", {u"a"}, u"%x stays"},
  };
  for (const auto& r : rows) EXPECT_EQ(replace_placeholders(r.text, r.args), r.expect);

  nimbo_test::temp_dir dir;
  std::filesystem::create_directories(dir.path() / "default" / "MainFrame" / "MainPanel");
  std::ofstream(dir.path() / "default" / "MainFrame" / "MainPanel" / "back_Normal.png") << "x";
  auto root = dir.path() / "default";
  auto want = dir.path() / "default" / "MainFrame" / "MainPanel" / "back_Normal.png";
  // The file on disk is called back_Normal.png. A request in another case, or with backslashes,
  // still finds it, and the result carries the spelling used on disk.
  EXPECT_EQ(find_skin_file(root, u"MainFrame/MainPanel/back_normal.png"), want);
  EXPECT_EQ(find_skin_file(root, u"mainframe\\MAINPANEL\\back_normal.PNG"), want);
  // A path that climbs with ".." or starts at the root gives an empty result, the same answer as
  // for a missing file.
  EXPECT_EQ(find_skin_file(root, u"MainFrame/../../etc/passwd"), std::filesystem::path());
  EXPECT_EQ(find_skin_file(root, u"/etc/passwd"), std::filesystem::path());
  EXPECT_EQ(find_skin_file(root, u"MainFrame/missing.png"), std::filesystem::path());
  EXPECT_EQ(find_skin_file(root, u"MainFrame/MainPanel"), std::filesystem::path()) << "a folder is not a skin file";
}

TEST(ui_text, TheUiFaceFallsBackAndSaysWhichIsInUse) {
  // Neither face exists, so preferred is false and the choice comes from the built-in fallbacks.
  const ui_face_choice& c = choose_ui_face({u"No Such Face 1", u"No Such Face 2"});
  EXPECT_FALSE(c.preferred);
  // scripts/deps.sh installs the first of the CJK faces the layer knows.
  EXPECT_EQ(c.face, u"WenQuanYi Micro Hei");
  EXPECT_TRUE(c.cjk);
  EXPECT_TRUE(face_installed(c.face));
  // Its Chinese glyphs are its own: full-width, one em each.
  memory_dc d(100, 30);
  d.select_font(create_font(font_desc{c.face, -12}));
  // Two full-width glyphs at 12 pixels each make 24; glyphs borrowed from another face could have
  // another width.
  EXPECT_EQ(d.text_extent(u"中文").cx, 24);
  EXPECT_TRUE(face_installed(ui_test::fixed_face()));
  EXPECT_FALSE(face_installed(u"No Such Face 1"));
  // Sizes: pixels, cell height and points.
  EXPECT_DOUBLE_EQ(create_font(font_desc{u"Sans", -12})->pixel_size(), 12.0);
  // The third value is in tenths of a point: 90 is 9 points, and 9 * 96 / 72 is 12 pixels.
  EXPECT_DOUBLE_EQ(create_font(font_desc{u"Sans", 0, 90})->pixel_size(), 12.0);
  // A positive size is the height of the whole cell, with the room above and below the letters, so
  // the face itself comes out smaller than 12.
  EXPECT_LT(create_font(font_desc{u"DejaVu Sans", 12})->pixel_size(), 12.0);
}

TEST(ui_resources, FilesOfTheTreeAreBuiltIntoTheProgram) {
  // This test registers nothing: the strings and the two-frame GIF must already be in the program.
  EXPECT_EQ(replace_placeholders(load_string(7001), {u"%d"}), u"测试 %d");
  EXPECT_EQ(load_string(7002), u"line one\nline two");
  auto spinner = load_image_resource("GIF", "spinner");
  EXPECT_EQ(spinner->frame_count(), 2);
  EXPECT_EQ(spinner->width(), 1);
}

TEST_F(ui_controls, CursorsComeFromCurResourcesAndShowOverTheirWindows) {
  cursor c = load_cursor_resource("col_resize");
  ASSERT_TRUE(c && c->picture);
  // The comparison is of pointers, so a second load under another spelling must return the very
  // same cursor.
  EXPECT_EQ(load_cursor_resource("COL_RESIZE"), c) << "loaded once and shared";
  ASSERT_EQ(c->picture->width(), 32);
  EXPECT_EQ(c->hot_spot.x, 15);
  EXPECT_EQ(c->hot_spot.y, 7);
  memory_dc d(32, 32);
  c->picture->draw_at(d, 0, 0);
  // Pixels are alpha, red, green and blue from the top byte down: opaque red here, opaque blue at
  // the hot spot. At (20, 2) the alpha is 0, so the transparent part leaves the new bitmap
  // untouched.
  EXPECT_EQ(d.bitmap().pixel(2, 2), 0xFFFF0000u);
  EXPECT_EQ(d.bitmap().pixel(15, 7), 0xFF0000FFu);
  EXPECT_EQ(d.bitmap().pixel(20, 2) >> 24, 0u);

  // Damaged or foreign bytes give no cursor.
  auto good = find_resource("CURSOR", "col_resize");
  // Static, like the entries and names below, because the registered entries point into these
  // bytes and strings.
  static std::vector<std::vector<uint8_t>> bad;
  bad.assign(4, std::vector<uint8_t>(good.begin(), good.end()));
  bad[0].resize(30);  // cut inside the picture
  bad[1][2] = 1;      // an icon, not a cursor
  // The offset is stored in bytes 18 to 21, lowest byte first, so 0x7F in byte 21 makes it at
  // least 0x7F000000.
  bad[2][21] = 0x7F;  // the picture's offset far past the end
  // The file header of 6 bytes and one directory entry of 16 stay intact, so the picture's data
  // begins at 22. The 40 bytes from there on are overwritten.
  std::fill(bad[3].begin() + 22, bad[3].begin() + 62, 0xEE);  // a directory over garbage
  static std::vector<resource_entry> entries;
  static std::vector<std::string> names;
  // The names are completed before the next loop takes their c_str(). Growing the vector moves the
  // strings, and pointers taken earlier could then lead to freed memory.
  for (size_t i = 0; i < bad.size(); ++i) names.push_back("bad" + std::to_string(i));
  for (size_t i = 0; i < bad.size(); ++i) entries.push_back({"CURSOR", names[i].c_str(), bad[i].data(), bad[i].size()});
  register_resources(entries);
  for (const auto& name : names) EXPECT_EQ(load_cursor_resource(name), nullptr) << name;
  EXPECT_EQ(load_cursor_resource("missing"), nullptr);

  // As a class cursor it shows over the window's client area.
  register_class(window_class{u"ui_test_cursor", nullptr, 0, load_cursor_resource("col_resize"), 0xFFFFFFFF});
  HWND w = create_window_ex(0, u"ui_test_cursor", u"", WS_POPUP | WS_VISIBLE, 100, 100, 80, 60, nullptr);
  // Inside the window, which covers x 100 to 180 and y 100 to 160.
  headless::mouse_move(POINT{120, 120});
  ui_test::pump_pending();
  // set_cursor returns the cursor it replaces, which is how the test reads the one that was
  // showing.
  EXPECT_EQ(set_cursor(load_cursor(cursor_id::arrow)), load_cursor_resource("col_resize"));
  destroy_window(w);
}
