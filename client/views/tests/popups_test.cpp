// The account popup, the search box, the debug list and the sign-in page's
// close button on the headless screen with the staged skin: their places,
// the commands they post, the search box's hint and closing rules, the
// list's rows, the close button's hover and its end of the sign-in dialog.
// Each popup's picture is also written to the temp folder for a look.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/logic_events.h"
#include "client/app/sign_in_flow.h"
#include "client/app/user_login_dlg.h"
#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/views/popups.h"
#include "client/views/tests/widget_test_env.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "platform/ui/browser.h"
#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/image.h"
#include "platform/ui/shell.h"

using namespace client;

namespace {

// Holds a BSTR for the length of one call and frees it with SysFreeString. Copying is deleted
// because two holders of the same pointer would free it twice. A temporary of this type lives to
// the end of the full expression, so the callee can read the string throughout the call.
struct bstr {
  explicit bstr(const std::u16string& s) : b(bstr_from(s)) {}
  ~bstr() { SysFreeString(b); }
  bstr(const bstr&) = delete;
  bstr& operator=(const bstr&) = delete;
  operator BSTR() const { return b; }
  BSTR b;
};

// A main window that records what the popups send it.
struct recorder : ui::window_base {
  // What arrived, in order, as short texts such as "command 32818", "close" or "search 0". Tests
  // empty it through take(), so each comparison covers only what came since the last one.
  std::vector<std::string> log;
  std::vector<std::u16string> keywords;
  explicit recorder(const ui::RECT& r) {
    ui::register_class(ui::window_class{u"popups_test_main", nullptr, 0, nullptr, ui::RGB(240, 240, 240)});
    create(u"popups_test_main", 0, ui::WS_POPUP | ui::WS_VISIBLE, r, nullptr);
  }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    // Only the low word, the command id, is kept. Unlike the two messages below, a command still
    // goes on to window_base after it is logged.
    if (msg == ui::WM_COMMAND) log.push_back("command " + std::to_string(ui::LOWORD(wp)));
    if (msg == ui::WM_CLOSE) {
      // Returning 0 here keeps the close from window_base, so the recorder stays up and a test can
      // still look at the popup afterwards.
      log.push_back("close");
      return 0;
    }
    if (msg == WM_NAVIGATE_SELECT) {
      // The message carries a heap string in wp and hands over its ownership. The unique_ptr
      // deletes it on return, so the text is copied into keywords first and the pointer must not
      // be used again.
      std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(wp));
      keywords.push_back(*text);
      log.push_back("search " + std::to_string(lp));
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

// Swapping with an empty vector returns the entries and clears the source in one step. Without the
// clearing, the second check in the account test would see "command 32818" and "close" instead of
// "close" alone.
std::vector<std::string> take(std::vector<std::string>& log) {
  std::vector<std::string> out;
  out.swap(log);
  return out;
}

void save(ui::HWND hwnd, const char* name) {
  auto content = ui::window_content(hwnd);
  // A failed ASSERT leaves only this function, which must return void for it to compile; the
  // calling test records the failure and goes on. The result of write_png is not checked, so the
  // picture files do not decide a test.
  ASSERT_NE(content, nullptr);
  content->write_png((std::filesystem::temp_directory_path() / name).string());
}

// The point is taken by value, so the conversion in place changes only this copy. The headless
// mouse works in screen coordinates, while the tests name points relative to a popup.
ui::POINT screen_point(ui::HWND hwnd, ui::POINT client_pt) {
  ui::client_to_screen(hwnd, &client_pt);
  return client_pt;
}

ui::RECT window_rect(ui::HWND hwnd) {
  ui::RECT r{};
  ui::get_window_rect(hwnd, &r);
  return r;
}

class popups : public ::testing::Test {
 protected:
  void SetUp() override {
    widget_test::set_up_ui();
    sink = NimboLogicEvents::CreateInstance();
  }
  void TearDown() override {
    // The globals are cleared while the UI still exists. By now a test's locals are gone: the main
    // window may have been a local recorder, and the shell callback may hold a reference to a
    // local vector, so neither may stay registered.
    set_main_window(nullptr);
    set_account_space_provider(nullptr);
    ui::set_headless_shell(nullptr);
    sink->Release();
    widget_test::tear_down_ui();
  }

  // The total comes before the used amount. Both are int64_t, so swapping them would still
  // compile.
  void sign_in_account(const std::u16string& name, int64_t quota, int64_t used) {
    sink->OnAccountInfo(1, 0, quota, used, bstr(u"u1"), bstr(u"10001"), bstr(u""), bstr(name));
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the fake time covers the
  // whole life of the UI.
  ui::fake_clock clock;
  // SetUp takes the instance from CreateInstance and TearDown gives it back with Release; tests
  // only borrow it.
  NimboLogicEvents* sink = nullptr;
};

// ---- account popup ----

TEST_F(popups, AccountPopupShowsTheAccountAndSendsItsCommandsToTheMainWindow) {
  recorder main(ui::make_rect(100, 100, 600, 400));
  set_main_window(main.hwnd());
  sign_in_account(u"云帆用户 demo@nimbo.test with a name far too long for one line", 10ll << 30, 3ll << 30);
  std::vector<std::u16string> opened;
  // Stands in for the system shell: it records the target and reports success, so a click on the
  // quota bar opens no real browser.
  ui::set_headless_shell([&](ui::shell_action, const std::u16string& target) {
    opened.push_back(target);
    return true;
  });

  CUserInfoDlg popup;
  popup.task_page = space_task_page("task.nimbo.test:8443");
  ASSERT_TRUE(popup.Create(main.hwnd()));
  EXPECT_FALSE(ui::is_window_visible(popup.hwnd())) << "created hidden; the main window shows it";
  ui::RECT client;
  ui::get_client_rect(popup.hwnd(), &client);
  EXPECT_EQ(client, ui::make_rect(0, 0, 260, 133));
  // A braced RECT is left, top, right, bottom, whereas make_rect takes x, y, width, height. This
  // bar is therefore 182 px wide and 15 px high.
  EXPECT_EQ(popup.quota_rect, (ui::RECT{70, 32, 252, 47}));
  ASSERT_EQ(popup.buttons.GetCount(), 3);
  // The two buttons are stacked without a gap: log out covers y 70 to 103 and exit 103 to 130.
  // Both leave 3 px at each side of the 260 px client area. The clicks further down rely on these
  // ranges.
  EXPECT_EQ(popup.buttons.FindButton(ID_USER_INFO_LOGOUT)->rect, (ui::RECT{3, 70, 257, 103}));
  EXPECT_EQ(popup.buttons.FindButton(ui::IDCANCEL)->rect, (ui::RECT{3, 103, 257, 130}));

  // SWP_NOSIZE makes the two zeros after the position meaningless, so the popup keeps its size.
  ui::set_window_pos(popup.hwnd(), nullptr, 300, 160, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOZORDER);
  ui::show_window(popup.hwnd(), ui::SW_SHOW);
  ui::update_window(popup.hwnd());
  save(popup.hwnd(), "popups_account.png");
  auto content = ui::window_content(popup.hwnd());
  ASSERT_NE(content, nullptr);
  // Captures content by reference, so after content is fetched again below, the same lambda reads
  // the new picture.
  const auto px = [&](int x, int y) { return widget_test::pixel_rgb(content->pixel(x, y)); };
  EXPECT_EQ(px(0, 50), widget_test::rgb_of(ui::RGB(204, 204, 204))) << "border";
  EXPECT_EQ(px(7, 7), 0xFFFFFFu) << "the avatar's white square";
  EXPECT_NE(px(33, 33), 0xFFFFFFu) << "the head picture stands in for the avatar";
  EXPECT_EQ(px(130, 120), 0xFFFFFFu);
  EXPECT_EQ(current_account_space().total, 10ull << 30) << "the quota bar reads the logic's account values";
  EXPECT_EQ(current_account_space().used, 3ull << 30);

  // An avatar set by the main window replaces the placeholder.
  CGdiObj avatar;
  {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
    cairo_t* cr = cairo_create(s);
    // Cairo takes colour parts from 0 to 1, hence the division by 255.0; an integer division would
    // turn each of them into 0.
    cairo_set_source_rgb(cr, 200 / 255.0, 30 / 255.0, 30 / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    avatar.Attach(ui::image::from_surface(s), u"");
  }
  // The popup is given only the address, so the avatar must outlive its painting. This is a plain
  // field assignment, which is why a redraw is asked for before the pixels are read again.
  popup.avatar = &avatar;
  ui::redraw_window(popup.hwnd());
  content = ui::window_content(popup.hwnd());
  EXPECT_EQ(px(20, 20), widget_test::rgb_of(ui::RGB(200, 30, 30)));
  // The white at (7, 7) seen earlier and a 40 px picture fit a picture spanning 8 to 47, which
  // makes 48 the first pixel beyond it.
  EXPECT_EQ(px(48, 48), 0xFFFFFFu) << "the square is 1 px larger than the picture";

  // Enter does nothing; the hand over the quota bar; its click opens the
  // task page; log out hides the popup; exit closes the main window.
  ui::send_message(popup.hwnd(), ui::WM_COMMAND, ui::IDOK, 0);
  ui::headless::mouse_move(screen_point(popup.hwnd(), ui::POINT{100, 40}));
  ui_test::pump_pending();
  // WM_SETCURSOR carries no position, so the mouse is moved first. The point (100, 40) lies inside
  // the quota bar, and a result of 1 says the popup chose the cursor itself; at y 10, above the
  // bar, it must be 0.
  EXPECT_EQ(ui::send_message(popup.hwnd(), ui::WM_SETCURSOR, reinterpret_cast<ui::WPARAM>(popup.hwnd()), 0), 1);
  ui::headless::click(screen_point(popup.hwnd(), ui::POINT{100, 40}));
  ui_test::pump_pending();
  EXPECT_EQ(opened, (std::vector<std::u16string>{u"https://task.nimbo.test:8443/task/novice?log_target=nimbo_my_task"}));
  ui::headless::mouse_move(screen_point(popup.hwnd(), ui::POINT{100, 10}));
  ui_test::pump_pending();
  EXPECT_EQ(ui::send_message(popup.hwnd(), ui::WM_SETCURSOR, reinterpret_cast<ui::WPARAM>(popup.hwnd()), 0), 0);

  ui::headless::click(screen_point(popup.hwnd(), ui::POINT{130, 85}));
  ui_test::pump_pending();
  EXPECT_EQ(take(main.log), (std::vector<std::string>{"command 32818"}));
  EXPECT_FALSE(ui::is_window_visible(popup.hwnd()));

  // Log out has just hidden the popup, so it has to be shown again before its exit button can be
  // clicked.
  ui::show_window(popup.hwnd(), ui::SW_SHOW);
  ui::headless::click(screen_point(popup.hwnd(), ui::POINT{130, 115}));
  ui_test::pump_pending();
  EXPECT_EQ(take(main.log), (std::vector<std::string>{"close"}));
  EXPECT_TRUE(ui::is_window(popup.hwnd())) << "the main window decides; the popup stays";
}

// ---- search box ----

class search_box : public popups {
 protected:
  void SetUp() override {
    popups::SetUp();
    main = std::make_unique<recorder>(ui::make_rect(100, 100, 600, 400));
    ui::set_active_window(main->hwnd());
  }
  void TearDown() override {
    // The main window goes before the base class takes the UI down, the reverse of the order in
    // SetUp.
    main.reset();
    popups::TearDown();
  }
  CQueryWnd* open() {
    CQueryWnd* box = CQueryWnd::Open(main->hwnd(), kButton);
    // The handle is stored apart from the box because closing a box deletes the object. After that
    // the returned pointer is dead, but open_now() can still ask about the handle.
    if (box) hwnd = box->hwnd();
    ui_test::pump_pending();
    return box;
  }
  bool open_now() const { return ui::is_window(hwnd); }

  // In screen coordinates, inside the main window. The 180 by 26 box hangs from its bottom edge
  // with the right edges in line: 530 - 180 gives the left side 350, and the top is 156.
  static constexpr ui::RECT kButton{500, 130, 530, 156};
  std::unique_ptr<recorder> main;
  ui::HWND hwnd = nullptr;
};

TEST_F(search_box, OpensUnderTheButtonWithTheHintOverTheFocusedEdit) {
  struct row {
    bool preferred_face;
    ui::RECT edit;
  };
  // The face in use changes only the top of the edit, 5 px or 8 px. The flag is set before the box
  // opens, so that the layout is made with it.
  for (const row& r : {row{true, ui::RECT{8, 5, 152, 22}}, row{false, ui::RECT{8, 8, 152, 22}}}) {
    g_preferredFaceInUse = r.preferred_face;
    CQueryWnd* box = open();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(window_rect(hwnd), (ui::RECT{350, 156, 530, 182}));
    EXPECT_FALSE(box->buttons.FindButton(ui::IDCANCEL)) << "no common close button";
    ui::RECT edit = window_rect(box->edit);
    // Converts the rectangle as two points, left with top and right with bottom. The casts depend
    // on RECT holding its four values in exactly that order.
    ui::screen_to_client(hwnd, reinterpret_cast<ui::POINT*>(&edit.left));
    ui::screen_to_client(hwnd, reinterpret_cast<ui::POINT*>(&edit.right));
    EXPECT_EQ(edit, r.edit) << r.preferred_face;
    EXPECT_EQ(ui::get_focus(), box->edit);
    EXPECT_EQ(box->buttons2.FindButton(ID_QUERY_RETURN)->rect, (ui::RECT{152, 0, 178, 26}));
    ASSERT_TRUE(box->hint_visible());
    EXPECT_EQ(window_rect(box->hint->hwnd()), (ui::RECT{360, 161, 445, 179}));
    EXPECT_NE(ui::get_window_ex_style(box->hint->hwnd()) & ui::WS_EX_TRANSPARENT, 0u);
    EXPECT_TRUE(ui::is_window_enabled(main->hwnd())) << "not modal";
    // Pictures are taken for one row only; the other row would overwrite them under the same
    // names.
    if (r.preferred_face) {
      ui::update_window(hwnd);
      save(hwnd, "popups_search.png");
      save(box->hint->hwnd(), "popups_search_hint.png");
      ui::headless::type(u"年度报告");
      ui_test::pump_pending();
      ui::update_window(hwnd);
      save(hwnd, "popups_search_typed.png");
    }
    ui::destroy_window(hwnd);  // deletes the box
    ui_test::pump_pending();
  }
}

TEST_F(search_box, EnterSendsAKeywordOnceAndClosesButKeepsAnEmptyBoxOpen) {
  struct row {
    std::u16string typed;
    bool by_button;
    std::vector<std::u16string> sent;
  };
  const row rows[] = {
      {u"", false, {}},
      {u"", true, {}},
      {u"report 2024", false, {u"report 2024"}},
      {u"  文件 ", true, {u"  文件 "}},  // the receiver trims
  };
  for (const row& r : rows) {
    ASSERT_NE(open(), nullptr);
    ui::headless::type(r.typed);
    ui_test::pump_pending();
    if (r.by_button) {
      // The middle of the return button, which spans 152 to 178 across and 0 to 26 down.
      ui::headless::click(screen_point(hwnd, ui::POINT{165, 13}));
    } else {
      ui::headless::press_key(ui::VK_RETURN);
      ui::headless::press_key(ui::VK_RETURN);  // a repeat before the close
    }
    ui_test::pump_pending();
    EXPECT_EQ(main->keywords, r.sent) << platform::utf16_to_utf8(r.typed);
    // The box stays open exactly when nothing was sent. A text with spaces around it is sent
    // unchanged, so the box does no trimming of its own.
    EXPECT_EQ(open_now(), r.sent.empty()) << platform::utf16_to_utf8(r.typed);
    if (!r.sent.empty()) {
      EXPECT_EQ(take(main->log), (std::vector<std::string>{"search 0"}));
    }
    // Rows with an empty text leave the box open, so it is removed here, and the records are
    // cleared, to give the next row a fresh start.
    if (open_now()) ui::destroy_window(hwnd);
    main->keywords.clear();
    main->log.clear();
  }
}

TEST_F(search_box, TheKeywordStopsAtEightyCharacters) {
  ASSERT_NE(open(), nullptr);
  CQueryWnd* box = open();
  ui::headless::type(std::u16string(100, u'k'));
  ui_test::pump_pending();
  // The limit already holds in the edit: of 100 typed characters 80 remain, and Enter then sends
  // those same 80.
  EXPECT_EQ(ui::get_window_text(box->edit), std::u16string(80, u'k'));
  ui::headless::press_key(ui::VK_RETURN);
  ui_test::pump_pending();
  ASSERT_EQ(main->keywords.size(), 1u);
  EXPECT_EQ(main->keywords[0].size(), 80u);
}

TEST_F(search_box, TheHintFollowsTypingAndTheInputMethod) {
  CQueryWnd* box = open();
  ASSERT_NE(box, nullptr);
  struct step {
    const char* what;
    std::function<void()> act;
    bool hint;
  };
  // The steps share one box and each starts from the state the previous one left, so their order
  // matters. The hint shows only while the edit is empty and no composition runs: "ab" hides it,
  // two backspaces bring it back.
  const step steps[] = {
      {"typing", [] { ui::headless::type(u"ab"); }, false},
      {"erasing", [] { ui::headless::type(u"\b\b"); }, true},
      {"composition starts", [] { ui::headless::composition(true); }, false},
      {"ends without text", [] { ui::headless::composition(false); }, true},
      {"starts again", [] { ui::headless::composition(true); }, false},
      {"commits text", [] { ui::headless::type(u"文件"); ui::headless::composition(false); }, false},
      {"composing over text", [] { ui::headless::composition(true); }, false},
      {"ends, text kept", [] { ui::headless::composition(false); }, false},
  };
  for (const step& s : steps) {
    s.act();
    ui_test::pump_pending();
    // This must be an ASSERT: if the box had closed, it would be deleted and the next line would
    // read a dead object.
    ASSERT_TRUE(open_now()) << s.what;
    EXPECT_EQ(box->hint_visible(), s.hint) << s.what;
  }
  // A hint made while a composition is pending is hidden at once.
  ui::headless::composition(true);
  ui_test::pump_pending();
  box->ShowHint();
  EXPECT_FALSE(box->hint_visible());
  ui::headless::composition(false);
  ui_test::pump_pending();
}

TEST_F(search_box, ClosesOnAClickOutsideAnotherApplicationOrEnterOnItself) {
  // The lambdas capture this and read hwnd when they run, so each acts on the box opened in its
  // own pass, not on the handle from when the table was built.
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"click on the main window", [] { ui::headless::click(ui::POINT{200, 300}); }},
      {"another application", [this] { ui::send_message(hwnd, ui::WM_ACTIVATEAPP, 0, 0); }},
      {"focus elsewhere", [this] { ui::set_focus(main->hwnd()); }},
      {"Enter on the box", [this] {
         // Focus moves from the edit to the box itself, which must not count as leaving it. The
         // key is then posted straight to the box, so it is the box and not the edit that handles
         // Enter.
         ui::set_focus(hwnd);
         ui_test::pump_pending();
         ui::post_message(hwnd, ui::WM_KEYDOWN, ui::VK_RETURN, 0);
       }},
  };
  for (const auto& [what, act] : ways) {
    ASSERT_NE(open(), nullptr);
    act();
    ui_test::pump_pending();
    EXPECT_FALSE(open_now()) << what;
    EXPECT_TRUE(main->keywords.empty()) << what;
    if (open_now()) ui::destroy_window(hwnd);
  }
  // A press on the box outside the edit and the button drags it.
  ASSERT_NE(open(), nullptr);
  // The hit test takes screen coordinates. With the box at (350, 156), the first point is (2, 2)
  // inside it, left of the edit; the second is (165, 9), on the return button. HTCAPTION makes the
  // system treat a press as one on a title bar.
  EXPECT_EQ(ui::send_message(hwnd, ui::WM_NCHITTEST, 0, ui::MAKELPARAM(352, 158)), ui::HTCAPTION);
  EXPECT_EQ(ui::send_message(hwnd, ui::WM_NCHITTEST, 0, ui::MAKELPARAM(515, 165)), ui::HTCLIENT);
  ui::destroy_window(hwnd);
}

// ---- debug list ----

TEST_F(popups, DebugListShowsTheNewestFailureFirstAndCancelOnlyHidesIt) {
  recorder main(ui::make_rect(100, 100, 600, 400));
  CDebugDlg debug;
  ASSERT_TRUE(debug.Create(main.hwnd()));
  EXPECT_FALSE(ui::is_window_visible(debug.hwnd()));
  EXPECT_EQ(ui::get_window_text(debug.hwnd()), u"Debug");
  ASSERT_NE(debug.list, nullptr);
  EXPECT_NE(ui::send_message(debug.list, ui::LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & ui::LVS_EX_FULLROWSELECT, 0);

  debug.AddRow(-1, 401, u"getuserinfo", u"");
  debug.AddRow(42, -7, u"/照片/旅行", u"");
  // This id is 2^53 + 1, which a double cannot hold; a detour through one would show a number
  // ending in 992.
  debug.AddRow(9007199254740993ll, 5, u"/文档/a.txt", u"/home/u/a.txt");
  const auto cell = [&](int row, int sub) {
    // The buffer starts zeroed, so a cell without text reads as an empty string. The row travels
    // in wParam, while the column and the buffer are passed in the item.
    char16_t buf[128] = {};
    ui::LVITEM it;
    it.iSubItem = sub;
    it.pszText = buf;
    it.cchTextMax = 128;
    ui::send_message(debug.list, ui::LVM_GETITEMTEXT, static_cast<ui::WPARAM>(row), reinterpret_cast<ui::LPARAM>(&it));
    return platform::utf16_to_utf8(buf);
  };
  ASSERT_EQ(ui::send_message(debug.list, ui::LVM_GETITEMCOUNT, 0, 0), 3);
  const std::vector<std::vector<std::string>> expected = {
      {"9007199254740993", "5", "/文档/a.txt", "/home/u/a.txt"},
      {"42", "-7", "/照片/旅行", ""},
      {"-1", "401", "getuserinfo", ""},
  };
  for (int row = 0; row < 3; ++row) {
    for (int sub = 0; sub < 4; ++sub) EXPECT_EQ(cell(row, sub), expected[row][sub]) << row << "," << sub;
  }

  ui::show_window(debug.hwnd(), ui::SW_SHOW);
  ui::update_window(debug.hwnd());
  save(debug.hwnd(), "popups_debug.png");
  for (UINT how : {ui::WM_COMMAND, ui::WM_CLOSE}) {
    // Shown again in each pass because the pass before has hidden it; otherwise the second way of
    // closing would prove nothing.
    ui::show_window(debug.hwnd(), ui::SW_SHOW);
    ui::send_message(debug.hwnd(), how, how == ui::WM_COMMAND ? ui::IDCANCEL : 0, 0);
    EXPECT_FALSE(ui::is_window_visible(debug.hwnd()));
    EXPECT_TRUE(ui::is_window(debug.hwnd())) << "never destroyed before the main window";
  }
  // Hiding keeps the rows, so the failures are still there when the list is shown again.
  EXPECT_EQ(ui::send_message(debug.list, ui::LVM_GETITEMCOUNT, 0, 0), 3);
}

// ---- sign-in page's close button ----

TEST_F(popups, PageCloseButtonSitsOverThePageAndClosesTheSignInDialog) {
  recorder dialog(ui::make_rect(200, 150, 788, 370));
  recorder explorer_owner(ui::make_rect(0, 0, 1, 1));  // unused placeholder
  ui::register_class(ui::window_class{u"popups_test_page", nullptr, 0, nullptr, ui::RGB(255, 255, 255)});
  struct page : ui::window_base {
  } explorer;
  // The windows form a chain: the dialog is the parent of this page, and the page is handed to the
  // close button as its parent. The button's click has to reach two levels up.
  explorer.create(u"popups_test_page", 0, ui::WS_POPUP | ui::WS_VISIBLE, ui::make_rect(235, 180, 718, 300),
                  dialog.hwnd());

  auto overlay = MakeSignInPageClose(explorer.hwnd());
  ASSERT_NE(overlay, nullptr);
  // The factory's result is cast to reach the button set and OnCancel. The overlay keeps the
  // ownership, so this pointer is valid only until the reset at the end.
  auto* close = static_cast<CloseDlg*>(overlay.get());
  EXPECT_EQ(window_rect(close->hwnd()), ui::make_rect(235 + 685, 180 + 5, 35, 35));
  EXPECT_TRUE(ui::is_window_visible(close->hwnd()));
  ui::update_window(close->hwnd());
  save(close->hwnd(), "popups_page_close.png");
  auto normal = ui::window_content(close->hwnd());

  // Hover, then out through the window's edge: the hover picture ends.
  ui::headless::mouse_move(ui::POINT{235 + 685 + 17, 185 + 17});
  ui_test::pump_pending();
  EXPECT_EQ(close->buttons.hot_index, 0);
  ui::update_window(close->hwnd());
  save(close->hwnd(), "popups_page_close_hover.png");
  EXPECT_GT(ui_test::count_different(*normal, *ui::window_content(close->hwnd()), 8), 0) << "a hover picture";
  // Three pixels above the button's top edge at 185, but still over the page. The button must
  // notice the mouse leaving although it gets no further moves inside itself.
  ui::headless::mouse_move(ui::POINT{235 + 685 + 17, 185 - 3});
  ui_test::pump_pending();
  EXPECT_EQ(close->buttons.hot_index, -1);
  ui::update_window(close->hwnd());
  EXPECT_EQ(ui_test::count_different(*normal, *ui::window_content(close->hwnd()), 0), 0);

  // The explorer moves: the button follows.
  ui::move_window(explorer.hwnd(), 300, 200, 718, 300);
  // The button is told to follow once the page has moved; its offset of 685 and 5 is then applied
  // to the new corner, giving (985, 205).
  close->FollowParent();
  EXPECT_EQ(window_rect(close->hwnd()), ui::make_rect(300 + 685, 200 + 5, 35, 35));

  // Its click closes the sign-in dialog (the parent of its parent), once.
  ui::headless::click(ui::POINT{300 + 685 + 17, 205 + 17});
  ui_test::pump_pending();
  EXPECT_EQ(take(dialog.log), (std::vector<std::string>{"close"}));
  EXPECT_FALSE(ui::is_window_visible(close->hwnd()));
  // A second cancel after the click must stay silent. The log was emptied by take(), so one more
  // close would show here.
  close->OnCancel();
  ui_test::pump_pending();
  EXPECT_TRUE(dialog.log.empty());
  // The button window is released before the page that is its parent.
  overlay.reset();
  explorer.destroy();
}

TEST_F(popups, TheSignInDialogEndsCancelledThroughThePageCloseButton) {
  sign_in_dialog_config config;
  // The callbacks answer at once with fixed values, so the dialog needs no server. Only page_close
  // is the real factory, which puts the button under test over the page.
  config.resolve = [](const std::string&) { return true; };
  config.states = [] { return std::string("s1"); };
  config.login_with_code = [](const std::u16string&) { return true; };
  config.page_close = MakeSignInPageClose;
  CUserLoginDlg dialog(make_sign_in_address("login.test:8443", "nimbo_key1", "http://127.0.0.1/cb"), config);

  ui::HWND seen_owner_disabled = nullptr;
  bool clicked = false;
  // run() does not return until the dialog ends, so the click has to come from inside its message
  // loop. The hook lets messages pass until the explorer has a window, then clicks once.
  const int hook = ui::add_pretranslate_hook([&](ui::MSG& m) {
    if (clicked || !dialog.explorer() || !dialog.explorer()->hwnd()) return false;
    // Set before the click, so that messages caused by the click cannot start another one.
    clicked = true;
    ui::RECT explorer = window_rect(dialog.explorer()->hwnd());
    seen_owner_disabled = dialog.explorer()->hwnd();
    // The button over the page, 685 px right and 5 px down of the explorer.
    ui::headless::click(ui::POINT{explorer.left + 685 + 17, explorer.top + 5 + 17});
    (void)m;
    // Returning false lets the message go on to its normal handling.
    return false;
  });
  // Puts one message in the queue before the loop starts, so the hook has something to run on.
  ui::post_message(nullptr, ui::WM_NULL, 0, 0);
  sign_in_answer answer;
  EXPECT_EQ(dialog.run(answer), sign_in_outcome::cancelled);
  // The hook refers to locals of this test, so it is removed before they go out of scope.
  ui::remove_pretranslate_hook(hook);
  EXPECT_TRUE(clicked);
  EXPECT_NE(seen_owner_disabled, nullptr);
  EXPECT_EQ(sign_in_window(), nullptr);
  EXPECT_EQ(ui::fake_browser::current(), nullptr) << "the explorer and its button went with the dialog";
}

}  // namespace
