// The file list host in a headless host window with recording owners: what
// an inactive list does, deletions and their selection, the item objects
// kept for reuse, which list takes keys, the routing of the host's messages,
// and a drag injected through the window layer reaching the owner.
//
// Points are taken from the current mode's item rectangles, so the cases
// hold for any layout of the items.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/views/list_view.h"
#include "platform/ui/backend.h"
#include "platform/ui/drop_target.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

using namespace client;

namespace {

// Drives lists through a shared fixture and compares what their owners recorded with exact
// expectations. Input takes one of two paths: a hand-built message passed straight to RelayEvent,
// or an injected event that is pumped through the host window's hook to the lists registered in
// host.lists. That vector holds plain pointers while the tests own the lists, so it has to be
// emptied before messages are pumped after a list has died. The focused list id is a global that
// outlives a test, so the fixture resets it before each one.
std::string text_of(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Stands in for the list's owner. Calls go to log as text, repaint requests to invalid and painted
// item indexes to drawn, so a test can compare order and count as well as presence. Painting
// callbacks put nothing on the surface, and drag-over is answered without a log entry.
struct recording_owner : IListViewMsg {
  std::vector<std::string> log;
  std::vector<ui::RECT> invalid;
  std::vector<int> drawn;
  DWORD drag_answer = ui::DROPEFFECT_COPY;
  std::vector<uint8_t> dropped_description;

  DWORD OnDragEnter(ui::HWND, ui::data_object* data, DWORD, ui::POINT) override {
    log.push_back("enter");
    // Written into the dragged data itself, so OnDrop can read the same block back and show that
    // it survived the trip through the window layer.
    set_drop_description(u"上传到", u"docs", data, DROPIMAGE_COPY);
    return drag_answer;
  }
  void OnDragLeave(ui::HWND) override {
    log.push_back("leave");
  }
  DWORD OnDragOver(ui::HWND, ui::data_object*, DWORD, ui::POINT) override { return drag_answer; }
  DWORD OnDrop(ui::HWND, ui::data_object* data, DWORD def, DWORD allowed, ui::POINT) override {
    // The effects are logged as numbers: copy is 1 and move is 2, so a default of copy with both
    // allowed reads "drop 1 3".
    log.push_back("drop " + std::to_string(def) + " " + std::to_string(allowed));
    if (const auto* b = data->get_data(ui::kFormatDropDescription)) dropped_description = *b;
    return def;
  }
  void OnFreeItemData(int list, int index) override {
    log.push_back("free " + std::to_string(list) + " " + std::to_string(index));
  }
  bool DrawItem(int, ui::dc*, const ui::RECT*, int index, int) override {
    drawn.push_back(index);
    return false;
  }
  void DrawItemColumn(ui::dc*, const ui::RECT*, int, int) override {}
  void DrawHeaderColumn(ui::dc*, const ui::RECT*, int, int) override {}
  void DrawItemButton(int, ui::dc*, const ui::RECT*, int, int, bool) override {}
  bool CanEditItem(int) override { return true; }
  bool OnEndEdit(int, std::u16string*) override { return true; }
  bool QueryFlag() override { return false; }
  void OnItemDblClick(int list, int index) override {
    log.push_back("dblclk " + std::to_string(list) + " " + std::to_string(index));
  }
  void OnKeyDown(UINT vk) override { log.push_back("key " + std::to_string(vk)); }
  void OnItemContextMenu(int list, int index) override {
    log.push_back("menu " + std::to_string(list) + " " + std::to_string(index));
  }
  void OnSelectionChanged() override { log.push_back("selection"); }
  // Copies the rectangle, so the list must pass a real one here; a null would be dereferenced.
  void InvalidateRect(const ui::RECT* r) override { invalid.push_back(*r); }
  void OnItemButtonClick(int, int, int) override {}
  CGdiObj* GetItemThumbnail(int) override { return nullptr; }

  bool has(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
};

// A host window relaying its queued messages to its lists, as the main
// window's PreTranslateMessage does.
struct host_window : ui::window_base, IKeltoButtonMsg {
  std::vector<CListViewDUI*> lists;
  int hook = 0;
  host_window() {
    ui::register_class(ui::window_class{u"list_host_test", nullptr, ui::CS_DBLCLKS, nullptr, 0xFFFFFFFF});
    create(u"list_host_test", 0, ui::WS_POPUP | ui::WS_VISIBLE, ui::make_rect(100, 50, 900, 700), nullptr);
    ui::set_active_window(hwnd());
    ui::set_focus(hwnd());
    // The hook returns false whatever the lists answer, so a message is offered to each registered
    // list and then still goes on to the window. With two lists it is up to them to ignore what is
    // not theirs.
    hook = ui::add_pretranslate_hook([this](ui::MSG& m) {
      for (CListViewDUI* l : lists) l->RelayEvent(&m);
      return false;
    });
  }
  ~host_window() override { ui::remove_pretranslate_hook(hook); }
  void InvalidateRect(const ui::RECT* r) override { ui::invalidate_rect(hwnd(), r, false); }
  // Host client point -> screen.
  ui::POINT screen(ui::POINT p) const {
    ui::client_to_screen(hwnd(), &p);
    return p;
  }
};

// Integer halves, so an odd width or height rounds to a pixel that is still inside a rectangle of
// at least one pixel.
ui::POINT centre(const ui::RECT& r) { return ui::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

class ListView : public ::testing::Test {
 protected:
  // GoogleTest runs this before it constructs the first fixture object, so the headless backend is
  // up before the host member creates its window.
  static void SetUpTestSuite() { ui::init_headless(); }
  void SetUp() override { g_focusedListId = -1; }
  // The test's own list is already destroyed when this runs, so the pointers are dropped before
  // the queue is pumped; the other way round, the hook would relay leftovers to dead lists.
  void TearDown() override {
    host.lists.clear();
    ui_test::pump_pending();
  }

  // The caller owns the list and must keep the owner alive longer, which declaring the owner first
  // achieves. Names repeat after ten items, so index 10 is item0 again. The list joins host.lists
  // after its layout is done.
  std::unique_ptr<CListViewDUI> make_list(recording_owner* owner, bool active, int id, const ui::RECT& rect,
                                          int items, bool drop = false) {
    auto list = std::make_unique<CListViewDUI>(active, &host, host.hwnd(), owner, drop);
    list->Create(&rect, id);
    for (int i = 0; i < items; ++i) {
      std::u16string name = u"item" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
      list->InsertItem(-1, &name, true, false);
    }
    list->Relayout();
    host.lists.push_back(list.get());
    return list;
  }

  // Gives a point in the host's client coordinates, fit for msg; injected input needs it passed
  // through host.screen first.
  ui::POINT item_point(CListViewDUI& list, int index) {
    ui::RECT r;
    list.GetCurrentMode()->GetItemWindowRect(&r, index);
    return centre(r);
  }

  // Packs the point into lParam as mouse messages carry it. For a key message the same slot holds
  // the repeat count, so {1, 0} means one press. The time and the screen point stay zero, which is
  // why wheel messages are built by hand.
  ui::MSG msg(UINT message, ui::WPARAM wp, ui::POINT p) {
    return ui::MSG{host.hwnd(), message, wp, ui::MAKELPARAM(p.x, p.y), 0, {}};
  }

  host_window host;
  const ui::RECT rect_ = ui::make_rect(20, 40, 820, 600);
};

TEST_F(ListView, InactiveListIgnoresInputAndDrawsNothingUntilActivated) {
  recording_owner owner;
  auto list = make_list(&owner, false, 1002, rect_, 4);
  ui::POINT p = item_point(*list, 1);

  // The surface is as large as the host window, so drawing outside the list's rectangle would show
  // up as well.
  ui::memory_dc dc(900, 700, 1);
  list->Draw(&dc, &rect_, true);
  for (auto m : {ui::WM_LBUTTONDOWN, ui::WM_LBUTTONUP, ui::WM_LBUTTONDBLCLK, ui::WM_RBUTTONDOWN, ui::WM_RBUTTONUP}) {
    ui::MSG m1 = msg(m, 0, p);
    EXPECT_EQ(list->RelayEvent(&m1), 0);
  }
  ui::MSG key = msg(ui::WM_KEYDOWN, ui::VK_DOWN, {1, 0});
  list->RelayEvent(&key);
  EXPECT_TRUE(owner.log.empty());
  EXPECT_TRUE(owner.drawn.empty());
  EXPECT_TRUE(list->GetSelectedItems().empty());
  EXPECT_EQ(g_focusedListId, -1);
  long touched = 0;
  // Samples every fifth pixel both ways, 180 by 140 points, instead of reading the whole surface.
  for (int y = 0; y < 700; y += 5)
    for (int x = 0; x < 900; x += 5) touched += dc.bitmap().pixel(x, y) != 0;
  EXPECT_EQ(touched, 0);

  owner.invalid.clear();
  list->SetActive(true);
  // Activation asks for exactly one repaint, of the whole list rectangle.
  EXPECT_EQ(owner.invalid, std::vector<ui::RECT>{rect_});
  list->Draw(&dc, &rect_, true);
  // Compared as a set, since the order of drawing and repeated draws of an item do not matter
  // here.
  EXPECT_EQ(std::set<int>(owner.drawn.begin(), owner.drawn.end()), (std::set<int>{0, 1, 2, 3}));
  ui::MSG down = msg(ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, p);
  ui::MSG up = msg(ui::WM_LBUTTONUP, 0, p);
  list->RelayEvent(&down);
  list->RelayEvent(&up);
  EXPECT_EQ(g_focusedListId, 1002);
  EXPECT_EQ(list->GetSelectedItems(), std::vector<int>{1});
  EXPECT_TRUE(owner.has("selection"));
}

TEST_F(ListView, DeletionRemapsTheSelection) {
  // Indexes refer to five items, item0 to item4; expected holds the selection after the deletion,
  // in the new numbering. In the third row 1 stays, while 3 and 4 become 2 and 3.
  struct row {
    std::vector<int> selected;
    int deleted;
    std::vector<int> expected;
  } rows[] = {
      {{2}, 2, {2}},           // the only selected item: its successor takes its place
      {{4}, 4, {}},            // the last one: nothing follows
      {{1, 3, 4}, 2, {1, 2, 3}},  // an unselected one: those above move down
      {{1, 2}, 2, {1}},        // one of several: the others stay
      {{0}, 3, {0}},
  };
  for (bool recycle : {false, true}) {
    for (const row& r : rows) {
      recording_owner owner;
      auto list = make_list(&owner, true, 1, rect_, 5);
      if (recycle) list->SetFlags(list->GetFlags() | LV_RECYCLE);
      // The selection is filled directly, without a click or SelectItem, so several items can be
      // chosen at once.
      for (int i : r.selected) list->GetSelection().Insert(i);
      list->GetCurrentMode()->m_hotIndex = 4;
      owner.log.clear();
      list->DeleteItem(r.deleted);
      EXPECT_EQ(list->GetSelectedItems(), r.expected) << r.deleted << " recycle " << recycle;
      // The free call is the whole log: a deletion does not report a selection change, even when
      // it empties the selection.
      EXPECT_EQ(owner.log, std::vector<std::string>{"free 1 " + std::to_string(r.deleted)});
      ASSERT_EQ(list->GetItemCount(), 4);
      // With recycling the removed object is kept as a spare, so five objects back four items.
      EXPECT_EQ(list->GetItemObjectCount(), recycle ? 5u : 4u);
      // The hot item follows its item; a deleted one leaves none.
      EXPECT_EQ(list->GetCurrentMode()->m_hotIndex, r.deleted == 4 ? -1 : 3);
      // The names of the items after the deleted one moved up.
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(text_of(list->GetItemText(i)), "item" + std::to_string(i < r.deleted ? i : i + 1));
      host.lists.clear();
    }
  }
}

TEST_F(ListView, RecyclingKeepsFiveThousandSpares) {
  recording_owner owner;
  auto list = make_list(&owner, true, 1, rect_, 0);
  list->SetFlags(list->GetFlags() | LV_RECYCLE);
  // Three header columns give two stored texts per item, because column 0 is the item's name; the
  // text of column 2 therefore sits at m_columns[1].
  list->SetHeaderColumnCount(3);
  const std::u16string size = u"12 KB";
  for (int i = 0; i < 7000; ++i) {
    std::u16string name = u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    int at = list->InsertItem(5, &name, true, false);
    ASSERT_EQ(at, i);
    list->SetSubItemText(at, 2, &size);
    // Marks the objects as used, so that a reused one which kept its old state would be noticed.
    list->GetItem(at)->m_state = LIST_ITEM_FADED;
  }
  list->Relayout();
  CListItem* first = list->GetItem(0);
  ASSERT_EQ(first->m_columns, (std::vector<std::u16string>{u"", size}));
  list->SelectItem(10);

  owner.log.clear();
  list->DeleteAllItems();
  // The owner is told about all 7000 items, in index order, no matter which objects are then kept
  // as spares.
  ASSERT_EQ(owner.log.size(), 7000u);
  EXPECT_EQ(owner.log.front(), "free 1 0");
  EXPECT_EQ(owner.log.back(), "free 1 6999");
  EXPECT_EQ(list->GetItemCount(), 0);
  // Of the 7000 objects 5000 stay, so the remaining 2000 are released.
  EXPECT_EQ(list->GetItemObjectCount(), 5000u);
  EXPECT_TRUE(list->GetSelectedItems().empty());

  // An append takes the first spare, with fresh state and column texts.
  const std::u16string name = u"again";
  EXPECT_EQ(list->InsertItem(7, &name, true, true), 0);
  // Comparing the pointers shows that the object itself is reused, namely the one that was item 0
  // before.
  EXPECT_EQ(list->GetItem(0), first);
  EXPECT_EQ(first->m_name, name);
  EXPECT_EQ(first->m_imageIndex, 7);
  EXPECT_EQ(first->m_state, 0u);
  EXPECT_EQ(first->m_columns, (std::vector<std::u16string>{u"", u""}));
  // The total is unchanged because a spare became an item: one in use and 4999 waiting.
  EXPECT_EQ(list->GetItemObjectCount(), 5000u);
  // One put first is a new object ahead of the spares.
  EXPECT_EQ(list->InsertItem(7, &name, false, true), 0);
  EXPECT_NE(list->GetItem(0), first);
  EXPECT_EQ(list->GetItem(1), first);
  // Two items in use and 4999 spares; the limit of 5000 did not stop a new object from being
  // added.
  EXPECT_EQ(list->GetItemObjectCount(), 5001u);

  // Without recycling nothing is kept.
  list->SetFlags(list->GetFlags() & ~LV_RECYCLE);
  list->DeleteAllItems();
  // Clearing the flag and deleting everything releases the old spares along with the two items.
  EXPECT_EQ(list->GetItemObjectCount(), 0u);
}

TEST_F(ListView, KeysReachOnlyTheListLastPressed) {
  // Separate owners tell the lists apart: the log that gains "key 40", the number of the down
  // arrow, names the list that took the key. The lists lie one above the other, from 10 to 310 and
  // from 320 to 620.
  recording_owner running, finished;
  auto a = make_list(&running, true, 1001, ui::make_rect(10, 10, 400, 300), 3);
  auto b = make_list(&finished, true, 1002, ui::make_rect(10, 320, 400, 300), 3);

  auto key = [] {
    ui::headless::press_key(ui::VK_DOWN);
    ui_test::pump_pending();
  };
  key();  // no list was pressed yet
  EXPECT_FALSE(running.has("key 40"));
  EXPECT_FALSE(finished.has("key 40"));

  ui::headless::click(host.screen(item_point(*a, 0)));
  ui_test::pump_pending();
  key();
  EXPECT_TRUE(running.has("key 40"));
  EXPECT_FALSE(finished.has("key 40"));

  // A press outside both lists keeps the focus where it was.
  running.log.clear();
  // The point lies right of and below both lists but still inside the 900 by 700 host, so the
  // press does reach the hook and is offered to both.
  ui::headless::click(host.screen({850, 650}));
  ui_test::pump_pending();
  key();
  EXPECT_TRUE(running.has("key 40"));

  // Emptied so that the earlier key presses cannot pass for one delivered after the focus moved.
  running.log.clear();
  ui::headless::click(host.screen(item_point(*b, 2)));
  ui_test::pump_pending();
  key();
  EXPECT_FALSE(running.has("key 40"));
  EXPECT_TRUE(finished.has("key 40"));
  EXPECT_EQ(g_focusedListId, 1002);
}

TEST_F(ListView, RoutesTheHostsMessages) {
  recording_owner owner;
  auto few = make_list(&owner, true, 1, rect_, 6);
  ui::POINT p3 = item_point(*few, 3);

  // A double click: only for the focused list; on empty space no item is opened.
  ui::MSG dbl = msg(ui::WM_LBUTTONDBLCLK, 0, p3);
  // No list has been pressed yet, so the message is refused; the same message is accepted below,
  // once a press has made this list the focused one.
  EXPECT_EQ(few->RelayEvent(&dbl), 0);
  ui::MSG down = msg(ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, p3);
  few->RelayEvent(&down);
  ui::MSG up = msg(ui::WM_LBUTTONUP, 0, p3);
  few->RelayEvent(&up);
  EXPECT_EQ(few->RelayEvent(&dbl), 1);
  const ui::POINT nowhere{rect_.right - 30, rect_.bottom - 2};
  // Makes sure the chosen point really is empty, or the next check would prove nothing.
  ASSERT_EQ(few->GetCurrentMode()->HitTest(&nowhere, nullptr), -1);
  ui::MSG empty = msg(ui::WM_LBUTTONDBLCLK, 0, nowhere);
  // The list still claims the double click on empty space, yet the owner hears of one opening in
  // total, that of item 3.
  EXPECT_EQ(few->RelayEvent(&empty), 1);
  EXPECT_EQ(std::count_if(owner.log.begin(), owner.log.end(), [](auto& l) { return l.rfind("dblclk", 0) == 0; }), 1);
  EXPECT_TRUE(owner.has("dblclk 1 3"));

  // Messages of other windows are not the list's.
  ui::MSG other = down;
  // The rest is a press on item 3 that would normally count, so the window handle alone makes the
  // difference.
  other.hwnd = nullptr;
  owner.log.clear();
  few->RelayEvent(&other);
  EXPECT_TRUE(owner.log.empty());
  host.lists.clear();

  // Sixty items do not fit into a height of 600, which gives the offset room to move.
  auto list = make_list(&owner, true, 2, rect_, 60);
  CListItemsBase* mode = list->GetCurrentMode();
  // The scroll bar's arrows.
  ASSERT_EQ(mode->m_vOffset, 0);
  ui::MSG line_down{host.hwnd(), ui::WM_COMMAND, ID_SCROLL_DOWN, 0, 0, {}};
  list->RelayEvent(&line_down);
  const int after_down = mode->m_vOffset;
  EXPECT_GT(after_down, 0);
  ui::MSG line_up{host.hwnd(), ui::WM_COMMAND, ID_SCROLL_UP, 0, 0, {}};
  list->RelayEvent(&line_up);
  EXPECT_EQ(mode->m_vOffset, 0);

  // The wheel takes a screen point, and scrolls only inside the list.
  auto wheel = [&](ui::POINT client, int delta) {
    ui::POINT s = host.screen(client);
    ui::MSG w{host.hwnd(), ui::WM_MOUSEWHEEL, ui::MAKEWPARAM(0, delta), ui::MAKELPARAM(s.x, s.y), 0, s};
    list->RelayEvent(&w);
  };
  wheel({rect_.right + 10, rect_.top + 10}, -120);
  EXPECT_EQ(mode->m_vOffset, 0);
  wheel(centre(rect_), -120);
  EXPECT_GT(mode->m_vOffset, 0);

  // Deactivation ends a press and gives the mouse back.
  ui::set_capture(host.hwnd());
  // Fakes a press in progress together with the capture above, without sending a button message.
  mode->m_pressedIndex = 3;
  // Unlike the press with a null window earlier, this message is acted on although it names no
  // window.
  ui::MSG deactivate{nullptr, ui::WM_ACTIVATE, ui::WA_INACTIVE, 0, 0, {}};
  list->RelayEvent(&deactivate);
  EXPECT_EQ(ui::get_capture(), nullptr);
  EXPECT_EQ(mode->m_pressedIndex, -1);
}

TEST_F(ListView, DragThroughTheLayerReachesTheOwnerWithItsDescription) {
  recording_owner owner, plain_owner;
  // The last argument registers the host window as a drop target, so the injected drag can find
  // the list.
  auto list = make_list(&owner, true, 1, rect_, 6, true);
  ui::POINT p2 = item_point(*list, 2);

  auto data = std::make_shared<ui::data_object>();
  data->set_data(ui::kFormatFileList, ui::make_file_list({u"/tmp/x.bin"}));
  ui::headless::drag_begin(data, ui::DROPEFFECT_COPY | ui::DROPEFFECT_MOVE);
  EXPECT_EQ(ui::headless::drag_move(host.screen(item_point(*list, 0))), ui::DROPEFFECT_COPY);
  // Moving to another item stays within the same drag, so the owner gets no second enter and no
  // leave, as the log below confirms.
  EXPECT_EQ(ui::headless::drag_move(host.screen(p2)), ui::DROPEFFECT_COPY);
  // The hover follows the drag.
  EXPECT_EQ(list->GetCurrentMode()->m_hotIndex, 2);
  EXPECT_EQ(ui::headless::drag_drop(host.screen(p2)), ui::DROPEFFECT_COPY);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"enter", "drop 1 3"}));

  // The block as the owner wrote it: 1044 bytes, copy image, both texts.
  ASSERT_EQ(owner.dropped_description.size(), kDropDescriptionSize);
  // Starts as zeros, so unused text space and the upper bytes of the image value are checked as
  // well.
  std::vector<uint8_t> expected(kDropDescriptionSize, 0);
  expected[0] = 1;
  const std::u16string message = u"上传到", insert = u"docs";
  for (size_t i = 0; i < message.size(); ++i) {
    // The message starts at byte 4, low byte first, so its third character fills bytes 8 and 9.
    // The insert text starts at 524, which leaves the message 520 bytes, or 260 characters.
    expected[4 + 2 * i] = static_cast<uint8_t>(message[i] & 0xFF);
    expected[5 + 2 * i] = static_cast<uint8_t>(message[i] >> 8);
  }
  // These characters are plain ASCII, so their high bytes stay at the zero already there.
  for (size_t i = 0; i < insert.size(); ++i) expected[524 + 2 * i] = static_cast<uint8_t>(insert[i]);
  EXPECT_EQ(owner.dropped_description, expected);

  // A list made without the register-drop flag takes no drop, and its
  // destruction leaves no registration behind.
  list.reset();
  host.lists.clear();
  EXPECT_EQ(ui::get_drop_target(host.hwnd()), nullptr);
  auto plain = make_list(&plain_owner, true, 1001, rect_, 6, false);
  EXPECT_EQ(ui::get_drop_target(host.hwnd()), nullptr);
  ui::headless::drag_begin(data, ui::DROPEFFECT_COPY);
  EXPECT_EQ(ui::headless::drag_drop(host.screen(p2)), ui::DROPEFFECT_NONE);
  EXPECT_TRUE(plain_owner.log.empty());
}

TEST_F(ListView, RepaintsOnlyWhatChanged) {
  recording_owner owner;
  auto list = make_list(&owner, true, 1, rect_, 60);
  list->SelectItem(1);

  owner.invalid.clear();
  const std::u16string renamed = u"renamed";
  list->SetItemText(2, &renamed);
  ui::RECT r2;
  list->GetCurrentMode()->GetItemWindowRect(&r2, 2);
  // Exactly one request, for the item's rectangle cut to the list's own, so a row that sticks out
  // does not repaint its surroundings.
  EXPECT_EQ(owner.invalid, std::vector<ui::RECT>{ui::intersect_rect(r2, rect_)});

  // Out of view, and sub-item texts: nothing to repaint.
  owner.invalid.clear();
  list->InvalidateItem(59);
  list->SetHeaderColumnCount(2);
  list->SetSubItemText(3, 1, &renamed);
  EXPECT_TRUE(owner.invalid.empty());

  // A sort reorders the objects but not the selection, and repaints the list.
  list->SortItems([](const CListItem* a, const CListItem* b) { return a->m_name > b->m_name; }, true);
  // The comparison sorts downwards, and "renamed" comes before the item names because r is greater
  // than i.
  EXPECT_EQ(text_of(list->GetItemText(0)), "renamed");
  EXPECT_EQ(text_of(list->GetItemText(1)), "item9");
  // The selection belongs to the position: index 1 stays selected, though item1 was there before
  // and item9 is there now.
  EXPECT_EQ(list->GetSelectedItems(), std::vector<int>{1});
  EXPECT_EQ(owner.invalid, std::vector<ui::RECT>{rect_});
}

TEST_F(ListView, ItemTipsFollowTheVisibleItems) {
  // Declared before the list, so the clock that times the tip outlives it.
  ui::fake_clock clock;
  recording_owner owner;
  auto list = make_list(&owner, true, 1, rect_, 6);
  EXPECT_EQ(list->GetToolTip().tool_count(), 0u);  // without the flag: none

  list->SetFlags(list->GetFlags() | LV_ITEM_TIPS);
  list->Relayout();
  EXPECT_EQ(list->GetToolTip().tool_count(), 6u);
  list->DeleteItem(0);
  // The tip of the deleted item is gone without a further Relayout call from the test.
  EXPECT_EQ(list->GetToolTip().tool_count(), 5u);

  // Resting over an item shows its name.
  ui::headless::mouse_move(host.screen(item_point(*list, 1)));
  // The move is delivered before the clock jumps, so that the rest over the item starts first and
  // the jump counts towards the delay.
  ui_test::pump_pending();
  clock.advance(1100);
  ASSERT_TRUE(ui_test::pump_until([&] { return list->GetToolTip().showing(); }, 2000));
  // Item 0 was deleted, so index 1 now carries the name item2; the tip has to follow the new
  // numbering.
  EXPECT_EQ(text_of(list->GetToolTip().shown_text()), "item2");

  list->ClearTooltips();
  EXPECT_EQ(list->GetToolTip().tool_count(), 0u);
}

}  // namespace
