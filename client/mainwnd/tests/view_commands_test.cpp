// Sort, view, option and navigation-bar commands on the headless main
// window: the order and selection after sorting, header clicks, the stored
// view style, the option switches, the history and more-options menus, the
// search box and the web site.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/app/autostart.h"
#include "client/mainwnd/context_menu.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "client/views/popups.h"
#include "platform/ui/controls.h"
#include "platform/ui/shell.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

// Every test starts from a window whose root listing, one folder and three files, has already
// arrived. The helpers read the list in display order, select by name, pick the settings writes
// out of the fake host's call log and press keys in a menu while it is open.
class ViewCommands : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    // The reply must carry the id of the window's own root request, so the id is read back from
    // the host's log before anything is delivered.
    const auto root = asked(".");
    ASSERT_TRUE(root);
    // Name order and size order differ on purpose: by name a, b, c; by size c (10), a (20), b
    // (30). A sort by the wrong column therefore shows up in the order.
    std::vector<ListingEntry> children = {entry(u"b.txt", false, 30), entry(u"a.txt", false, 20),
                                          entry(u"c.txt", false, 10), entry(u"docs", true)};
    deliver(*root, 0, u".", &children);
    // Drops the calls made during start-up, so that config_writes() reports only what the test
    // itself causes.
    host->clear_calls();
  }

  std::vector<std::u16string> order() {
    std::vector<std::u16string> out;
    for (int i = 0; i < wnd->list().GetItemCount(); ++i) out.push_back(wnd->list().GetItemText(i));
    return out;
  }
  std::vector<std::u16string> selected() {
    std::vector<std::u16string> out;
    for (int i : wnd->list().GetSelectedItems()) out.push_back(wnd->list().GetItemText(i));
    return out;
  }
  // Replaces the selection; an empty list of names just clears it. Items are looked up by name
  // each time because sorting changes their indexes.
  void select(const std::vector<std::u16string>& names) {
    wnd->list().GetSelection().Clear();
    for (const auto& n : names) wnd->list().GetSelection().Insert(wnd->FindItemByName(n, -1));
  }
  std::vector<std::string> config_writes() {
    std::vector<std::string> out;
    for (const std::string& c : host->calls())
      if (c.starts_with("SetConfigValue")) out.push_back(c);
    return out;
  }
  // Runs `show` and reports whether a menu came up; Esc closes it, or the
  // keys given choose in it.
  bool menu_shown(const std::function<void()>& show, std::vector<int> keys = {ui::VK_ESCAPE}) {
    // The quit an earlier test's main window posted would end the menu's loop at once.
    ui::MSG quit;
    while (ui::peek_message(&quit, nullptr, ui::WM_QUIT, ui::WM_QUIT, ui::PM_REMOVE)) {
    }
    bool seen = false;
    std::vector<std::function<void()>> steps;
    // The menu is expected to run its own loop inside show(), so the keys have to come from a
    // timer. Each step presses at most one key; steps that run before the menu is up, or after the
    // last key, do nothing.
    for (int i = 0; i < 20; ++i)
      steps.push_back([&seen, &keys] {
        if (!ui::tracked_menu_window() || keys.empty()) return;
        seen = true;
        ui::headless::press_key(keys.front());
        keys.erase(keys.begin());
      });
    const ui::UINT_PTR timer = ui_test::run_steps_from_timer(std::move(steps), 5);
    show();
    // The steps hold references to the locals seen and keys, so the timer must be gone before this
    // function returns.
    ui::kill_timer(nullptr, timer);
    ui_test::pump_pending();
    return seen;
  }
};

// The rows build on each other: each command starts from the column and direction the row before
// it left. That is why sorting by name in the fourth row gives c, b, a: the direction is still
// descending from the second. The folder docs stays first in both directions.
TEST_F(ViewCommands, SortingKeepsOneSelectedItemAndClearsSeveral) {
  struct row {
    const char* what;
    std::function<void()> command;
    std::vector<std::u16string> select;
    std::vector<std::u16string> order;
    std::vector<std::u16string> selected;
  };
  CMainWnd& w = *wnd;
  const row rows[] = {
      {"by size, one selected", [&] { w.OnSortBySize(); }, {u"c.txt"}, {u"docs", u"c.txt", u"a.txt", u"b.txt"}, {u"c.txt"}},
      {"descending, one selected", [&] { ui::send_message(w.hwnd(), ui::WM_COMMAND, IDM_DESCENDING, 0); }, {u"b.txt"}, {u"docs", u"b.txt", u"a.txt", u"c.txt"}, {u"b.txt"}},
      {"the same column again keeps the direction", [&] { w.OnSortBySize(); }, {}, {u"docs", u"b.txt", u"a.txt", u"c.txt"}, {}},
      {"by name, two selected", [&] { w.OnSortByName(); }, {u"a.txt", u"b.txt"}, {u"docs", u"c.txt", u"b.txt", u"a.txt"}, {}},
      {"ascending", [&] { w.OnSortAscending(); }, {}, {u"docs", u"a.txt", u"b.txt", u"c.txt"}, {}},
  };
  for (const row& r : rows) {
    select(r.select);
    r.command();
    EXPECT_EQ(order(), r.order) << r.what;
    EXPECT_EQ(selected(), r.selected) << r.what;
  }
  // Routed from the menu too.
  ui::send_message(w.hwnd(), ui::WM_COMMAND, IDM_SORT_SIZE, 0);
  // The last row left the list sorted by name, so the size column here can only come from the
  // command just sent.
  EXPECT_EQ(w.m_sortColumn, SORT_SIZE);
}

// A header click flips the direction even when it also changes the column, unlike the sort
// commands of the menu, which keep it. The rows run in sequence, so the expected direction
// alternates: false, true, false, true, false.
TEST_F(ViewCommands, EveryHeaderClickTurnsTheDirection) {
  CMainWnd& w = *wnd;
  struct row {
    UINT id;
    int column;
    bool ascending;
    std::vector<std::u16string> order;
  };
  // The third row flips the direction but leaves column and order alone; the flip still counts, so
  // the name click after it is ascending. In the last row all entries have the same date, and the
  // files keep the order of the row before.
  const row rows[] = {
      {50001, SORT_SIZE, false, {u"docs", u"b.txt", u"a.txt", u"c.txt"}},
      {50001, SORT_SIZE, true, {u"docs", u"c.txt", u"a.txt", u"b.txt"}},
      {50003, SORT_SIZE, false, {u"docs", u"c.txt", u"a.txt", u"b.txt"}},  // sorts nothing
      {50000, SORT_NAME, true, {u"docs", u"a.txt", u"b.txt", u"c.txt"}},
      {50002, SORT_DATE, false, {u"docs", u"a.txt", u"b.txt", u"c.txt"}},
  };
  for (const row& r : rows) {
    ui::send_message(w.hwnd(), ui::WM_COMMAND, r.id, 0);
    EXPECT_EQ(w.m_sortColumn, r.column) << r.id;
    EXPECT_EQ(w.m_sortAscending, r.ascending) << r.id;
    EXPECT_EQ(order(), r.order) << r.id;
  }
}

TEST_F(ViewCommands, ViewsStoreTheirStyleOnlyWhenTheyChange) {
  CMainWnd& w = *wnd;
  struct row {
    UINT command;
    bool details;
    std::vector<std::string> writes;
  };
  // The window starts in the thumbnail view, so the first command changes nothing and writes
  // nothing. After that only a real change is stored: 2 for details, 1 for thumbnails.
  const row rows[] = {
      {IDM_THUMBNAILS, false, {}},
      {IDM_DETAILS, true, {"SetConfigValue ListViewStyle 2"}},
      {IDM_DETAILS, true, {}},
      {IDM_THUMBNAILS, false, {"SetConfigValue ListViewStyle 1"}},
  };
  for (const row& r : rows) {
    // Cleared for each row, so the writes compared below belong to this one command.
    host->clear_calls();
    ui::send_message(w.hwnd(), ui::WM_COMMAND, r.command, 0);
    EXPECT_EQ(w.list().IsDetailsMode(), r.details) << r.command;
    EXPECT_EQ(config_writes(), r.writes) << r.command;
  }
}

TEST_F(ViewCommands, OptionSwitches) {
  CMainWnd& w = *wnd;
  const bool shutdown = w.m_autoShutdown;
  w.OnAutoShutdown();
  EXPECT_NE(w.m_autoShutdown, shutdown);
  w.OnAutoShutdown();
  // The expected values follow from the starting state: if the switch was off, the first call
  // writes 1 and the second 0. Toggling twice also leaves the option as it was found.
  EXPECT_EQ(config_writes(), (std::vector<std::string>{std::string("SetConfigValue AutoShutDown ") + (shutdown ? "0" : "1"),
                                                       std::string("SetConfigValue AutoShutDown ") + (shutdown ? "1" : "0")}));

  const bool autostart = IsAutoStartEnabled();
  w.OnAutoStart();
  EXPECT_NE(IsAutoStartEnabled(), autostart);
  w.OnAutoStart();
  EXPECT_EQ(IsAutoStartEnabled(), autostart);

  // Hidden first, since a window that was visible all along would pass the check below without the
  // command doing anything.
  ui::show_window(w.hwnd(), ui::SW_HIDE);
  w.OnShowMainWindow();
  EXPECT_TRUE(ui::is_window_visible(w.hwnd()));
}

TEST_F(ViewCommands, WebSiteOpensTheInstalledAddressOnly) {
  std::vector<std::string> opened;
  ui::set_headless_shell([&](ui::shell_action action, const std::u16string& target) {
    if (action == ui::shell_action::open) opened.push_back(platform::utf16_to_utf8(target));
    return true;
  });
  const fs::path ini = fs::path(host.module_path()).parent_path() / "nimbo_install.ini";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command runs. It replaces the file the fixture wrote.
  std::ofstream(ini) << "[install]\napp_key=k\n";
  wnd->OnVisitWebSite();
  EXPECT_TRUE(opened.empty()) << "no address, nothing opens";
  std::ofstream(ini) << "[install]\napp_key=k\nwebsite_url=https://www.example.test/product\n";
  ui::send_message(wnd->hwnd(), ui::WM_COMMAND, 32855, 0);
  // Exactly one address in total: the first attempt added nothing, and the second picked up the
  // rewritten file without the window being created again.
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.example.test/product"});
  // The recorder refers to the local vector, so it has to be removed before the test returns.
  ui::set_headless_shell(nullptr);
}

TEST_F(ViewCommands, HistoryMenu) {
  CMainWnd& w = *wnd;
  ASSERT_EQ(w.history().index(), 0);
  EXPECT_FALSE(menu_shown([&] { w.ShowHistoryMenu(); })) << "at the first entry";

  // The menu lists the newest folder first, while an item's id is the folder's one-based place in
  // the history: the third folder, docs\x, comes at the top with id 3, and the root at the bottom
  // with id 1.
  const ui::menu m = BuildHistoryMenu({u".", u"docs", u"docs\\x"});
  ASSERT_EQ(m.items().size(), 3u);
  EXPECT_EQ(m.items()[0].text, u"docs\\x");
  EXPECT_EQ(m.items()[0].id, 3u);
  EXPECT_EQ(m.items()[2].id, 1u);

  // Into docs and its sub-folder; the menu then offers ". " and "docs".
  for (const char16_t* folder : {u"docs", u"docs\\x"}) {
    w.Navigate(folder, 0, 0);
    // Navigate only asks for the listing; the reply has to be delivered under the id of that
    // request before the next folder can be opened.
    const auto id = asked(platform::utf16_to_utf8(folder));
    ASSERT_TRUE(id);
    deliver(*id, 0, folder, nullptr);
  }
  ASSERT_EQ(w.history().index(), 2);
  host->clear_calls();
  // The first entry of the menu is the most recent one before the current.
  EXPECT_TRUE(menu_shown([&] { w.ShowHistoryMenu(); }, {ui::VK_DOWN, ui::VK_RETURN}));
  // Down and Return choose docs from the history root, docs, docs\x. The index goes from 2 to 1,
  // and the entry after the chosen one is dropped, leaving two.
  EXPECT_EQ(w.ShownFolder(), u"docs");
  EXPECT_EQ(w.history().entries(), (std::vector<std::u16string>{u".", u"docs"}));
  EXPECT_EQ(w.history().index(), 1);
}

TEST_F(ViewCommands, MoreMenuChecksItsTwoOptions) {
  const ui::menu all = LoadMainMenu();
  auto flags_of = [](const ui::menu& m, UINT id) {
    for (const auto& i : m.items())
      if (i.id == id && !(i.flags & ui::MF_POPUP)) return i.flags;
    // Stands for an item that was not found. All its bits are set, so a missing item looks checked
    // and fails the rows that expect no check mark.
    return 0xFFFFFFFFu;
  };
  struct row {
    bool shutdown, shown;
  };
  for (const row r : {row{false, false}, row{true, false}, row{false, true}}) {
    const ui::menu m = BuildMoreMenu(all, r.shutdown, r.shown);
    EXPECT_EQ((flags_of(m, 32852) & ui::MF_CHECKED) != 0, r.shutdown);
    EXPECT_EQ((flags_of(m, 32893) & ui::MF_CHECKED) != 0, r.shown);
    EXPECT_NE(flags_of(m, 32857), 0xFFFFFFFFu) << "the settings pop-up";
  }
  // The command is sent, not posted, so it returns only after the Esc from the timer has closed
  // the menu.
  EXPECT_TRUE(menu_shown([&] { ui::send_message(wnd->hwnd(), ui::WM_COMMAND, ID_MORE_MENU, 0); }));
}

// Ids without a caption give an empty string. The blank at the end of the caption for 20008 is
// part of the expected value.
TEST_F(ViewCommands, KitButtonCaptions) {
  const std::pair<UINT, std::u16string> rows[] = {
      {20000, u"后退"}, {20001, u"前进"}, {20005, u"刷新"}, {20006, u"上传"},  {20007, u"新建文件夹"},
      {20008, u"下载 "}, {20009, u"删除"}, {20010, u""},    {20012, u""},     {20018, u""},
  };
  for (const auto& [id, caption] : rows) EXPECT_EQ(KitButtonStatName(id), caption) << id;
}

TEST_F(ViewCommands, SearchBoxOpensUnderItsButtonAndRootButtonNavigates) {
  CMainWnd& w = *wnd;
  const CKeltoButton* search = w.buttons().FindButton(ID_SEARCH);
  ASSERT_TRUE(search);
  w.ShowQueryWnd();
  CQueryWnd* box = nullptr;
  // The box is found by its handler's type among the top-level windows, as ShowQueryWnd is called
  // here without getting a pointer back.
  for (ui::HWND h : ui::top_level_windows())
    if (auto* q = dynamic_cast<CQueryWnd*>(ui::get_window_handler(h))) box = q;
  ASSERT_TRUE(box);
  ui::RECT r;
  ui::get_window_rect(box->hwnd(), &r);
  // The button's rectangle is in client coordinates and the box's in screen coordinates, so the
  // corner is converted before comparing. The box hangs from the button's lower right corner and
  // extends to the left.
  ui::POINT corner{search->rect.right, search->rect.bottom};
  ui::client_to_screen(w.hwnd(), &corner);
  EXPECT_EQ(r.right, corner.x);
  EXPECT_EQ(r.left, corner.x - CQueryWnd::kWidth);
  EXPECT_EQ(r.top, corner.y);
  EXPECT_EQ(r.height(), CQueryWnd::kHeight);
  ui::destroy_window(box->hwnd());

  w.Navigate(u"docs", 0, 0);
  deliver(*asked("docs"), 0, u"docs", nullptr);
  host->clear_calls();
  ui::send_message(w.hwnd(), ui::WM_COMMAND, ID_BACK_TO_ROOT, 0);
  // The test delivers no reply for the root, so the shown folder must change with the request
  // itself.
  EXPECT_EQ(w.ShownFolder(), u".");
}

}  // namespace
