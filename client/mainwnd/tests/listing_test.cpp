// The list's owner and the listing on the headless screen with the fake host
// staged as "kdm.so": the context menu as a table of cases, state texts,
// naming rules, and navigation with the listing thread (refusal while
// loading, a delivered listing shown, 304 keeping the entries, one
// revision stored once).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/app/host_binding.h"
#include "client/app/reply_table.h"
#include "client/app/tests/app_test_support.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/thumb_item_renderer.h"
#include "client/mainwnd/context_menu.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/task_record.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "client/tree/comp_tree_ex.h"
#include "client/views/list_details_items.h"
#include "client/views/tishi.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

// What a menu shows of one command: absent, greyed or enabled.
enum class shown { absent, greyed, enabled };
// Depth-first search by command id. A popup's own entry is never matched, only what lies inside
// it, and its greying is not passed down: an enabled command in a greyed popup still counts as
// enabled. Absent doubles as "not found here", so the loop goes on to the next entry after a popup
// without the id.
shown find(const std::vector<ui::menu_item>& items, UINT id) {
  for (const auto& i : items) {
    if (i.flags & ui::MF_POPUP) {
      if (shown s = find(i.popup, id); s != shown::absent) return s;
    } else if (!(i.flags & ui::MF_SEPARATOR) && i.id == id) {
      return (i.flags & (ui::MF_GRAYED | ui::MF_DISABLED)) ? shown::greyed : shown::enabled;
    }
  }
  return shown::absent;
}

TEST(ContextMenu, FittedToWhatWasClicked) {
  const ui::menu m129 = LoadMainMenu();
  // Without this, the rows that expect absent would also pass on a menu that failed to load, since
  // an empty menu lacks every command.
  ASSERT_GE(m129.items().size(), 8u);
  using S = context_menu_state;
  // A click on one item: index 0 with one selected. The states below that start from a plain S
  // instead stand for a click on the empty area, so the defaults of context_menu_state are part of
  // what is tested.
  auto item = [](uint8_t state, uint8_t share, bool folder) {
    S s;
    s.index = 0;
    s.selected = 1;
    s.state = state;
    s.share = share;
    s.folder = folder;
    return s;
  };
  struct row {
    const char* what;
    S s;
    UINT id;
    shown want;
  };
  S several = item(0, 0, false);
  several.selected = 3;
  // The clicked item itself stays idle (state 0) here. Only any_busy differs from the state above,
  // so the greyed delete and copy in the table come from the rest of the selection.
  S several_busy = several;
  several_busy.any_busy = true;
  S search_one = item(0, 0, false);
  search_one.search_mode = true;
  S offline = item(0, 0, true);
  offline.offline = true;
  S empty;
  S empty_search;
  empty_search.search_mode = true;
  S empty_failed;
  empty_failed.failed = true;
  // Column 3 and descending order are chosen to differ from what a plain state gives. The marks
  // checked at the end can then only come from these fields: size for column 3, where the plain
  // state marks the name.
  S empty_details;
  empty_details.details = true;
  empty_details.sort_column = 3;
  empty_details.ascending = false;
  S with_failed_uploads;
  with_failed_uploads.failed_uploads_here = true;
  S clip_folder = item(0, 0, true);
  clip_folder.clipboard_has_items = true;
  S clip_file = item(0, 0, false);
  clip_file.clipboard_has_items = true;
  // Each row checks one command, so a label repeats for each command looked at. The pairs show
  // where absent and greyed part: a paused file keeps a greyed open, while three selected items
  // have no open at all. An uploading folder can still be opened, but a deleting one cannot.
  const row rows[] = {
      {"idle file", item(0, 0, false), IDM_OPEN, shown::enabled},
      {"idle file", item(0, 0, false), IDM_RETRY, shown::absent},
      {"idle file", item(0, 0, false), IDM_START, shown::absent},
      {"idle file", item(0, 0, false), IDM_CANCEL_SHARE, shown::absent},
      {"idle file", item(0, 0, false), IDM_VIEW_SHARE, shown::absent},
      {"idle file", item(0, 0, false), IDM_SHARE, shown::enabled},
      {"idle file", item(0, 0, false), IDM_OPEN_LOCATION, shown::absent},
      {"shared file", item(0, 1, false), IDM_SHARE, shown::absent},
      {"shared file", item(0, 1, false), IDM_VIEW_SHARE, shown::enabled},
      {"failed file", item(1, 0, false), IDM_RETRY, shown::enabled},
      {"failed file", item(1, 0, false), IDM_DELETE, shown::enabled},
      {"failed file", item(1, 0, false), IDM_DOWNLOAD, shown::greyed},
      {"paused file", item(12, 0, false), IDM_START, shown::enabled},
      {"paused file", item(12, 0, false), IDM_OPEN, shown::greyed},
      {"uploading folder", item(4, 0, true), IDM_OPEN, shown::enabled},
      {"deleting folder", item(9, 0, true), IDM_OPEN, shown::greyed},
      {"several", several, IDM_OPEN, shown::absent},
      {"several", several, IDM_RENAME, shown::absent},
      {"several", several, IDM_DELETE, shown::enabled},
      {"several busy", several_busy, IDM_DELETE, shown::greyed},
      {"several busy", several_busy, IDM_COPY, shown::greyed},
      {"one in search", search_one, IDM_OPEN_LOCATION, shown::enabled},
      {"offline", offline, IDM_OPEN, shown::greyed},
      {"paste over a folder", clip_folder, IDM_PASTE, shown::enabled},
      {"paste over a file", clip_file, IDM_PASTE, shown::greyed},
      {"empty area", empty, IDM_RETRY, shown::absent},
      {"empty area", empty, IDM_UPLOAD, shown::enabled},
      {"empty area", empty, IDM_PASTE, shown::greyed},
      {"empty area, failed uploads", with_failed_uploads, IDM_RETRY, shown::enabled},
      {"empty area in search", empty_search, IDM_UPLOAD, shown::greyed},
      {"empty area in search", empty_search, IDM_NEW_FOLDER, shown::greyed},
      {"empty area in search", empty_search, IDM_REFRESH, shown::enabled},
      {"empty area, failed", empty_failed, IDM_UPLOAD, shown::greyed},
      {"empty area, failed", empty_failed, IDM_REFRESH, shown::enabled},
  };
  for (const row& r : rows) {
    const ui::menu m = BuildContextMenu(m129, r.s);
    EXPECT_EQ(find(m.items(), r.id), r.want) << r.what << " " << r.id;
  }
  // No separator leads, ends or doubles.
  for (const S& s : {several, item(1, 1, true), empty}) {
    // The copy made by auto is needed: the built menu is a temporary that is gone at the end of
    // this statement, so a reference into it could dangle.
    const auto items = BuildContextMenu(m129, s).items();
    // Stops the test here on an empty menu, because front() and back() below are undefined on an
    // empty vector.
    ASSERT_FALSE(items.empty());
    EXPECT_FALSE(items.front().flags & ui::MF_SEPARATOR);
    EXPECT_FALSE(items.back().flags & ui::MF_SEPARATOR);
    // Starts at 1 so that each entry has a predecessor to compare with. Only the top level is
    // walked; separators inside popups are not looked at.
    for (size_t i = 1; i < items.size(); ++i)
      EXPECT_FALSE((items[i].flags & ui::MF_SEPARATOR) && (items[i - 1].flags & ui::MF_SEPARATOR));
  }
  // The radio marks follow the view and the sort.
  auto checked = [](const ui::menu& m, UINT id) {
    // A std::function rather than a plain lambda, because the walk calls itself for each popup and
    // a lambda declared with auto cannot name itself in its own initialiser.
    std::function<bool(const std::vector<ui::menu_item>&)> walk = [&](const std::vector<ui::menu_item>& items) {
      for (const auto& i : items)
        if ((i.flags & ui::MF_POPUP) ? walk(i.popup) : (i.id == id && (i.flags & ui::MF_CHECKED))) return true;
      return false;
    };
    return walk(m.items());
  };
  const ui::menu d = BuildContextMenu(m129, empty_details);
  EXPECT_TRUE(checked(d, IDM_DETAILS));
  EXPECT_FALSE(checked(d, IDM_THUMBNAILS));
  EXPECT_TRUE(checked(d, IDM_SORT_SIZE));
  EXPECT_TRUE(checked(d, IDM_DESCENDING));
  EXPECT_TRUE(checked(BuildContextMenu(m129, empty), IDM_SORT_NAME));
}

// Retry and start follow the clicked item's state with one item selected or
// several; the other rules for several items still apply.
TEST(ContextMenu, TheClickedItemsStateDecidesAtEverySelectionSize) {
  const ui::menu m129 = LoadMainMenu();
  struct row {
    int selected;
    uint8_t state;
    shown retry, start, del;
  };
  // Delete is where the selection size matters. One failed item can be deleted although any_busy
  // is set for it, but with three selected the same state greys delete. Retry and start give the
  // same answer for one and for three.
  const row rows[] = {
      {1, ITEM_IDLE, shown::absent, shown::absent, shown::enabled},
      {3, ITEM_IDLE, shown::absent, shown::absent, shown::enabled},
      {1, ITEM_FAILED, shown::enabled, shown::absent, shown::enabled},
      {3, ITEM_FAILED, shown::enabled, shown::absent, shown::greyed},
      {1, ITEM_PAUSED, shown::absent, shown::enabled, shown::greyed},
      {3, ITEM_PAUSED, shown::absent, shown::enabled, shown::greyed},
      {1, ITEM_UPLOADING, shown::absent, shown::absent, shown::greyed},
      {3, ITEM_UPLOADING, shown::absent, shown::absent, shown::greyed},
  };
  for (const row& r : rows) {
    context_menu_state s;
    s.index = 0;
    s.selected = r.selected;
    s.state = r.state;
    // Every state but idle counts as busy here, failed and paused included, since the clicked item
    // is itself part of the selection.
    s.any_busy = r.state != ITEM_IDLE;
    const auto items = BuildContextMenu(m129, s).items();
    // std::to_string promotes the uint8_t to int, so the state reads as a number in a failure
    // message.
    const std::string what = std::to_string(r.selected) + " selected, state " + std::to_string(r.state);
    EXPECT_EQ(find(items, IDM_RETRY), r.retry) << what;
    EXPECT_EQ(find(items, IDM_START), r.start) << what;
    EXPECT_EQ(find(items, IDM_DELETE), r.del) << what;
    // Whatever the clicked item's state, several items never open or rename.
    if (r.selected > 1) {
      EXPECT_EQ(find(items, IDM_OPEN), shown::absent) << what;
      EXPECT_EQ(find(items, IDM_RENAME), shown::absent) << what;
    }
  }
}

TEST(ItemStateTexts, ByStatePercentAndSize) {
  const int64_t four_mib = 4 * 1024 * 1024;
  struct row {
    uint8_t state, percent;
    bool folder;
    int64_t size;
    const char16_t* want;
  };
  // The first two rows fix the limit for merging: at 100 percent a file of exactly 4194304 bytes
  // is merging, while one byte less still says uploading. A file at 0 percent has no text yet, but
  // a downloading folder shows its text at 0. Idle stays empty even with a percentage left over.
  const row rows[] = {
      {ITEM_UPLOADING, 100, false, four_mib, u"合并中..."}, {ITEM_UPLOADING, 100, false, four_mib - 1, u"上传中..."},
      {ITEM_UPLOADING, 0, false, 10, u""},                  {ITEM_DOWNLOADING, 0, true, 0, u"下载中..."},
      {ITEM_DOWNLOADING, 0, false, 0, u""},                 {ITEM_OPENING, 5, false, 0, u"打开中..."},
      {ITEM_FAILED, 0, false, 0, u"上传失败"},              {ITEM_DELETING, 0, false, 0, u"删除中..."},
      {ITEM_PAUSED, 0, false, 0, u"暂停中"},                {ITEM_IDLE, 50, false, 0, u""},
  };
  // The casts to int keep the stream from printing the uint8_t values as characters.
  for (const row& r : rows)
    EXPECT_EQ(ItemStateText(r.state, r.percent, r.folder, r.size), r.want) << int(r.state) << " " << int(r.percent);
}

using Listing = main_window_fixture;

TEST_F(Listing, ALoadIsShownAndAnotherNavigationWaitsForIt) {
  // The refusal below depends on this: the load begun at start-up has to be still unanswered when
  // the second navigation is tried.
  ASSERT_TRUE(wnd->m_loading) << "the start-up asks for the root";
  const auto root = asked(".");
  ASSERT_TRUE(root);
  // Navigate returns 0 when it refuses, and the folder shown stays as it was. The reload in the
  // next test returns 1.
  EXPECT_EQ(wnd->Navigate(u"docs", 0, 0), 0);
  EXPECT_EQ(wnd->ShownFolder(), u".");

  // Delivered out of order on purpose. The list puts the folder first and then sorts by name, so
  // a.png, delivered last, is expected at index 1 ahead of b.txt.
  const std::vector<ListingEntry> children = {entry(u"docs", true), entry(u"b.txt", false, 10),
                                              entry(u"a.png", false, 20)};
  // The second argument is the listing's status: 0 comes with entries, while the failure further
  // down passes 5 and no entries. The vector stays the test's own, as it lives on the stack.
  deliver(*root, 0, u".", &children);
  ASSERT_EQ(wnd->list().GetItemCount(), 3);
  EXPECT_EQ(wnd->list().GetItemText(0), u"docs");
  EXPECT_EQ(wnd->list().GetItemText(1), u"a.png");
  EXPECT_EQ(wnd->ItemData(1)->kind, KIND_PICTURE);
  EXPECT_EQ(wnd->m_statusText, u"3 项");
  // Only the root is in the history, so the refused navigation to docs has left no trace there.
  EXPECT_EQ(wnd->history().entries(), std::vector<std::u16string>{u"."});
  EXPECT_FALSE(wnd->m_failed);

  // Opening the folder asks for it; a failure shows the note.
  wnd->OpenItem(0);
  // The folder shown changes as soon as the item is opened, before the host has answered.
  EXPECT_EQ(wnd->ShownFolder(), u"docs");
  const auto docs = asked("docs");
  ASSERT_TRUE(docs);
  deliver(*docs, 5, u"docs", nullptr);
  EXPECT_TRUE(wnd->m_failed);
  EXPECT_EQ(wnd->listing_status(), 5);
}

TEST_F(Listing, NotModifiedKeepsTheEntriesLoadedBefore) {
  const auto root = asked(".");
  ASSERT_TRUE(root);
  const std::vector<ListingEntry> children = {entry(u"x.txt", false, 1), entry(u"y.txt", false, 2)};
  deliver(*root, 0, u".", &children);
  ASSERT_EQ(wnd->list().GetItemCount(), 2);
  // Forgets the start-up's request for the root, so that the one found below must come from the
  // reload.
  host->clear_calls();
  // The third argument asks for a reload, which goes out although the same folder is already
  // shown.
  EXPECT_EQ(wnd->Navigate(u".", 0, 1), 1) << "a reload always asks";
  const auto again = asked(".");
  ASSERT_TRUE(again);
  // A status other than 0 that is still no failure: it comes without entries, and the window keeps
  // the two it has. The status itself remains readable afterwards.
  deliver(*again, LISTING_NOT_MODIFIED, u".", nullptr);
  EXPECT_FALSE(wnd->m_failed);
  EXPECT_EQ(wnd->listing_status(), LISTING_NOT_MODIFIED);
  EXPECT_EQ(wnd->list().GetItemCount(), 2);
}

TEST_F(Listing, OneRevisionIsStoredOnce) {
  // The first entry is the folder itself and carries the revision; the others are its children
  // under their full paths. The vector is made with new and never deleted here, so it belongs to
  // the window after the call and must not be used again.
  auto* list = new std::vector<ListingEntry>{entry(u"docs", true, 0, u"rev1"), entry(u"docs\\a.txt", false, 3),
                                             entry(u"docs\\b.txt", false, 4)};
  wnd->OnFolderListing(list);
  comp_tree_ex* tree = comp_tree_ex::instance();
  ASSERT_TRUE(tree);
  std::vector<tree_entry> children;
  ASSERT_TRUE(tree->copy_children(u"docs", children));
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].item.size, 3);
  // The same revision again changes nothing, even a node removed since.
  tree->remove(u"docs\\a.txt");
  wnd->OnFolderListing(new std::vector<ListingEntry>{entry(u"docs", true, 0, u"rev1"), entry(u"docs\\a.txt", false, 3)});
  // Emptied before each copy so that the counts do not depend on whether copy_children appends or
  // replaces.
  children.clear();
  ASSERT_TRUE(tree->copy_children(u"docs", children));
  EXPECT_EQ(children.size(), 1u);
  // A new revision replaces the children.
  wnd->OnFolderListing(new std::vector<ListingEntry>{entry(u"docs", true, 0, u"rev2"), entry(u"docs\\c.txt", false, 5)});
  children.clear();
  ASSERT_TRUE(tree->copy_children(u"docs", children));
  // The rev2 listing names c.txt alone. One child left therefore means that the older ones were
  // dropped, not merged with the new.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].path, u"docs\\c.txt");
  // A null listing has to be accepted. No check follows, as the call passes by returning.
  wnd->OnFolderListing(nullptr);
}

TEST_F(Listing, NamingRules) {
  CMainWnd& w = *wnd;
  const auto root = asked(".");
  ASSERT_TRUE(root);
  const std::vector<ListingEntry> children = {entry(u"Report.txt", false, 1), entry(u"other.txt", false, 1)};
  deliver(*root, 0, u".", &children);
  ASSERT_EQ(w.list().GetItemCount(), 2);
  // Pumps the queue first, so that a tip still waiting in posted messages is up before it is read.
  // An empty string means that no tip is shown.
  auto tip = [&] {
    ui_test::pump_pending();
    CTiShiDlg* t = CurrentTiShiTip();
    return t ? platform::utf16_to_utf8(t->text) : std::string();
  };
  struct row {
    std::u16string text;
    bool accepted;
    uint8_t state_after;
    std::string tip;
  };
  // Exactly at the limit: 180 characters are accepted, and the row that adds one more, making 181,
  // is refused as too long.
  const std::u16string long_name(180, u'n');
  // The rows take item 0 to be Report.txt. Its own name in other case is refused and leaves it
  // idle, while other.txt collides with the second item. A name with a leading dot counts as no
  // name at all. An empty tip here means that the tip is not checked.
  const row rows[] = {
      {u"report.TXT", false, ITEM_IDLE, ""},
      {u"other.txt", false, ITEM_IDLE, "名称 other.txt 已经存在!"},
      {u".hidden", false, ITEM_IDLE, "必须输入文件名！"},
      {long_name + u"x", false, ITEM_IDLE, "名称过长！"},
      {u"a:b", false, ITEM_IDLE, "文件名含有非法字符！"},
      {long_name, true, ITEM_RENAMING, ""},
  };
  for (const row& r : rows) {
    // OnEndEdit takes a pointer to a string it may change, which the const row cannot supply,
    // hence the copy.
    std::u16string text = r.text;
    // Reset for each row, so that a state left by one name cannot decide the outcome of the next.
    w.ItemData(0)->state = ITEM_IDLE;
    EXPECT_EQ(w.OnEndEdit(0, &text), r.accepted) << platform::utf16_to_utf8(r.text);
    EXPECT_EQ(w.ItemData(0)->state, r.state_after) << platform::utf16_to_utf8(r.text);
    if (!r.tip.empty()) {
      EXPECT_EQ(tip(), r.tip);
    }
  }
  // A new folder named with a leading dot is made with its default name.
  const int folder = w.InsertFolderItem(u"新建文件夹", u"", u"", 0, false, ITEM_NAMING, 0, true);
  std::u16string dot = u".x";
  // False here means only that the typed text is not taken. The folder is still made: its state
  // moves on from naming to creating.
  EXPECT_FALSE(w.OnEndEdit(folder, &dot));
  EXPECT_EQ(w.ItemData(folder)->state, ITEM_CREATING);
  // An item still being created cannot be renamed, while index -1, which is no item, is let
  // through.
  EXPECT_FALSE(w.CanEditItem(folder));
  EXPECT_TRUE(w.CanEditItem(-1));
}

// Search results show the keyword in their names; back in a folder, none.
TEST_F(Listing, SearchResultsPaintTheKeyword) {
  CMainWnd& w = *wnd;
  const auto root = asked(".");
  ASSERT_TRUE(root);
  const std::vector<ListingEntry> children = {entry(u"a.txt", false, 1)};
  deliver(*root, 0, u".", &children);
  ASSERT_TRUE(w.RerunSearch(u".", u"rep"));
  // Search results carry their path from the root with a leading backslash, unlike the plain names
  // of a folder's listing. As with OnFolderListing, the vector is handed over.
  auto* found = new std::vector<ListingEntry>{entry(u"\\docs\\report.txt", false, 1)};
  w.OnSearchResult(0, found);
  ASSERT_EQ(w.list().GetItemCount(), 1);
  // The keyword is looked for after a paint, so the window is made to paint now instead of waiting
  // for the queue.
  ui::update_window(w.hwnd());
  ASSERT_TRUE(w.list().GetRenderer());
  EXPECT_EQ(w.list().GetRenderer()->GetKeyword(), u"rep");

  // Leaves the search display by the flag alone, without navigating. Setting a field marks nothing
  // for repainting, so the window has to be invalidated before update_window has anything to do.
  w.address().caption_mode = false;
  ui::invalidate_rect(w.hwnd(), nullptr, false);
  ui::update_window(w.hwnd());
  EXPECT_EQ(w.list().GetRenderer()->GetKeyword(), u"");
}

// A listing that fails after a selection leaves no selection's summary
// under its notice: the status bar is emptied with the list and repainted.
TEST_F(Listing, AFailedListingClearsTheStatusBar) {
  CMainWnd& w = *wnd;
  const auto root = asked(".");
  ASSERT_TRUE(root);
  const std::vector<ListingEntry> children = {entry(u"docs", true), entry(u"a.bin", false, 256 << 20),
                                              entry(u"b.bin", false, 256 << 20), entry(u"c.bin", false, 256 << 20)};
  deliver(*root, 0, u".", &children);
  // Looked up by name because the list does its own sorting; -1 excludes no item. The selection is
  // filled directly, so the status text is brought up to date by hand in the next step.
  for (const char16_t* name : {u"a.bin", u"b.bin", u"c.bin"}) w.list().GetSelection().Insert(w.FindItemByName(name, -1));
  w.UpdateStatusText(false);
  ASSERT_TRUE(w.m_statusText.starts_with(u"已选中 3 个文件")) << platform::utf16_to_utf8(w.m_statusText);
  ui_test::pump_pending();
  // Clears the pending update area, so that whatever is found invalid below was invalidated by
  // Navigate.
  ui::validate_rect(w.hwnd(), nullptr);

  host->clear_calls();
  ASSERT_EQ(w.Navigate(u"docs", 0, 0), 1);
  ASSERT_TRUE(w.m_loading);
  ui::RECT c, r{};
  ui::get_client_rect(w.hwnd(), &c);
  // An update area reaching the bottom of the client area includes the status bar, which lies
  // along that edge. The text is checked here while the load is still running, and once more after
  // it has failed.
  ASSERT_TRUE(ui::get_update_rect(w.hwnd(), &r));
  EXPECT_GE(r.bottom, c.bottom) << "the status band repaints with the emptied list";
  EXPECT_FALSE(w.m_statusText.starts_with(u"已选中"));

  const auto docs = asked("docs");
  ASSERT_TRUE(docs);
  deliver(*docs, 5, u"docs", nullptr);
  ASSERT_TRUE(w.m_failed);
  EXPECT_FALSE(w.m_statusText.starts_with(u"已选中"));
}

// The details header follows the listing shown: the location column only
// while search results are shown, and each column's texts under it.
TEST_F(Listing, LeavingSearchResultsRestoresTheFolderColumns) {
  CMainWnd& w = *wnd;
  w.list().SetDetailsMode();
  const auto root = asked(".");
  ASSERT_TRUE(root);
  const std::vector<ListingEntry> children = {entry(u"docs", true), entry(u"a.txt", false, 1)};
  deliver(*root, 0, u".", &children);
  // Column titles from left to right, read from the header's buttons. The last column has an empty
  // title.
  auto titles = [&] {
    std::vector<std::string> out;
    auto* details = static_cast<CLVDUIListItems*>(w.list().GetDetailsItems());
    for (int i = 0; i < details->header().GetColumnCount(); ++i)
      out.push_back(platform::utf16_to_utf8(details->header().buttons().GetAt(i)->text));
    return out;
  };
  // The name is not among m_columns, so text i belongs under title i + 1: in search results text
  // 3, "docs", stands under title 4, the location. The name asked for must be in the list, as the
  // item found is used without a check.
  auto texts = [&](const std::u16string& name) {
    std::vector<std::string> out;
    for (const std::u16string& t : w.list().GetItem(w.FindItemByName(name, -1))->m_columns)
      out.push_back(platform::utf16_to_utf8(t));
    return out;
  };
  const std::vector<std::string> folder_columns = {"名称", "大小", "修改日期", "状态", ""};
  const std::vector<std::string> search_columns = {"名称", "大小", "修改日期", "状态", "文件位置", ""};
  ASSERT_EQ(titles(), folder_columns);

  // The second round starts from a header that has already been switched there and back, so a
  // location column left behind or added twice would show.
  for (int round = 0; round < 2; ++round) {
    w.OnNavigateSelect(u"rep", 0);
    ASSERT_TRUE(w.search_mode());
    w.OnSearchResult(0, new std::vector<ListingEntry>{entry(u"\\docs\\report.txt", false, 1)});
    EXPECT_EQ(titles(), search_columns) << round;
    // The location under its title; the state texts in the last column.
    EXPECT_EQ(texts(u"report.txt"), (std::vector<std::string>{"1 Bytes", "2013-06-01 12:00", "", "docs", ""})) << round;

    w.GoBack();
    // Going back may or may not ask the host again. A request is answered only when a load is
    // really running, and both ways must end with the same columns.
    if (w.m_loading) {
      const auto again = asked(".");
      ASSERT_TRUE(again);
      deliver(*again, 0, u".", &children);
    }
    ASSERT_FALSE(w.search_mode());
    EXPECT_EQ(w.ShownFolder(), u".");
    EXPECT_EQ(titles(), folder_columns) << round;
    EXPECT_EQ(texts(u"a.txt"), (std::vector<std::string>{"1 Bytes", "2013-06-01 12:00", "", ""})) << round;
  }
}

}  // namespace

// The transfers are queued before the root listing is delivered, so this covers how known tasks
// are merged into entries that arrive later. With the records disabled no task starts, and the
// local paths need not exist.
TEST_F(Listing, QueuedTransfersShowInTheFolderTheyBelongTo) {
  const auto root = asked(".");
  ASSERT_TRUE(root);
  wnd->records()->SetEnabled(false);  // they stay queued
  bool not_added = false;
  ASSERT_TRUE(CTaskFactory::Instance().AddUpload(u"docs\\new.txt", u"/nowhere/new.txt", 3, 801, &not_added));
  ASSERT_TRUE(CTaskFactory::Instance().AddUpload(u"up.txt", u"/nowhere/up.txt", 5, 802, &not_added));
  ASSERT_GE(CTaskFactory::Instance().AddDownload(u"b.txt", u"/nowhere/b.txt", 10, false, &not_added), 0);
  const std::vector<ListingEntry> children = {entry(u"docs", true), entry(u"b.txt", false, 10),
                                              entry(u"c.txt", false, 4)};
  deliver(*root, 0, u".", &children);

  // Finds the row by its shown name, since the order is the list's own. A missing row gives -1,
  // which no uint8_t state can equal.
  auto state_of = [&](const std::u16string& name) -> int {
    for (int i = 0; i < wnd->list().GetItemCount(); ++i)
      if (wnd->list().GetItemText(i) == name) return wnd->ItemData(i)->state;
    return -1;
  };
  // Three entries were delivered and up.txt makes four. The upload to docs\new.txt adds no row of
  // its own but marks its folder, and b.txt, already listed, only changes state.
  EXPECT_EQ(wnd->list().GetItemCount(), 4) << "the upload not listed yet comes in";
  EXPECT_EQ(state_of(u"docs"), ITEM_UPLOADING) << "an upload below the folder";
  EXPECT_EQ(state_of(u"up.txt"), ITEM_UPLOADING);
  EXPECT_EQ(state_of(u"b.txt"), ITEM_DOWNLOADING);
  EXPECT_EQ(state_of(u"c.txt"), ITEM_IDLE);
}
