// The file list's two modes driven headless with scripted input through a
// host window that relays its messages to the list: the thumbnail grid's
// geometry, keys and wheel; the details header's dividers, resizing and
// scroll bars; selection clicks, the rubber band, drag start and rename.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/views/list_gestures.h"
#include "client/views/tests/list_test_host.h"
#include "platform/ui/controls.h"

using namespace client;
using list_test::host;

namespace {

// Feeds scripted mouse, wheel and keyboard input to a file list inside a host window, in thumbnail
// or details mode, and compares geometry, selection and what the owner was told. Small helpers
// turn an item index into a point to click, which holds while the list sits at the host's origin
// and is not scrolled. Input passes from the host to the list, and the owner's side comes back as
// log lines, posted commands and offered names, so tests clear the log before the step they judge
// and pump the queue before reading posted results. The id of the focused list is global state, so
// it is reset before each test.
class list_modes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::init_headless(); }
  void SetUp() override { g_focusedListId = -1; }
};

// Both ends are included: range(3, 7) gives 3, 4, 5, 6, 7. It is empty when to is below from.
std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Centre of a thumbnail cell in host coordinates (no scrolling), clear of
// its name label and delete button.
ui::POINT cell_centre(host& h, int i) {
  ui::RECT r;
  h.thumb_items()->GetItemWindowRect(&r, i);
  return ui::POINT{r.left + 50, r.top + 60};
}

// The middle of a details row: a 28-pixel header, then rows of 24. Row 2 gives y = 28 + 48 + 12 =
// 88.
ui::POINT row_point(int i) { return ui::POINT{100, 28 + 24 * i + 12}; }

}  // namespace

// ---- thumbnails -----------------------------------------------------------------------------------

TEST_F(list_modes, ThumbnailGridPlacesCellsAndGapsHitNothing) {
  host h;
  h.make_list(ui::make_rect(0, 0, 800, 600), 20);
  CListViewThumbItems* t = h.thumb_items();
  // Cells are 146 wide and repeat every 162 pixels from x = 16. A fifth would end at 16 + 4 * 162
  // + 146 = 810, past the list's 800.
  EXPECT_EQ(t->columns(), 4);
  ui::RECT r;
  t->GetItemRect(&r, 5);
  // Item 5 is column 1 of row 1: left 16 + 162 = 178 and top 23 + 157 = 180.
  EXPECT_EQ(r, (ui::RECT{178, 180, 324, 314}));
  t->GetItemRect(&r, 20);
  // With 20 items the last index is 19, so 20 is one past the end and yields an empty rectangle.
  EXPECT_TRUE(r.empty());

  struct row {
    ui::POINT p;
    int hit;
  };
  const row rows[] = {
      {{178, 180}, 5}, {{323, 313}, 5},  // the cell's corners
      {{177, 200}, -1},                  // the 16-px gap left of it
      {{200, 170}, -1},                  // the 23-px band above its row
      {{330, 200}, -1},                  // between two cells
      {{16, 23}, 0},   {{510, 50}, 3},
  };
  for (const row& c : rows) {
    // HitTest takes a pointer to the point, so it gets a copy and the row stays constant.
    ui::POINT p = c.p;
    EXPECT_EQ(t->HitTest(&p, nullptr), c.hit) << p.x << "," << p.y;
  }
}

// 150 pixels are less than the 162 that the margin and one cell need. The column count must still
// be 1, since rows are found by dividing by it, and the cell may then reach past the list's right
// edge.
TEST_F(list_modes, ANarrowListKeepsOneThumbnailColumn) {
  host h;
  h.make_list(ui::make_rect(0, 0, 150, 600), 3);
  CListViewThumbItems* t = h.thumb_items();
  EXPECT_EQ(t->columns(), 1);
  ui::RECT r;
  t->GetItemRect(&r, 1);
  EXPECT_EQ(r, (ui::RECT{16, 180, 162, 314}));
  ui::POINT p{40, 200};
  EXPECT_EQ(t->HitTest(&p, nullptr), 1);
  // Painting, hovering and the keys all go through the grid.
  ui::invalidate_rect(h.hwnd(), nullptr, false);
  ui::update_window(h.hwnd());
  h.click(40, 200);
  h.key(ui::VK_DOWN, true);
  // The click selected item 1, and with one column Down moves by a single item.
  EXPECT_EQ(h.selected(), std::vector<int>{2});
}

// With four columns and 6 as the largest selected index, Right gives 7, Down 10 and Left 5, in
// whichever order the items were clicked. A move that would leave the grid keeps the item.
TEST_F(list_modes, ThumbnailArrowKeysMoveFromTheLargestSelectedIndex) {
  host h;
  h.make_list(ui::make_rect(0, 0, 800, 600), 16);
  struct step {
    std::vector<int> before;  // clicked in order, Ctrl held after the first
    int vk;
    std::vector<int> after;
    bool owner_told;
  };
  const step steps[] = {
      {{2, 6}, ui::VK_RIGHT, {7}, true},
      {{2, 6}, ui::VK_DOWN, {10}, true},
      {{6, 2}, ui::VK_LEFT, {5}, true},
      {{1}, ui::VK_UP, {1}, true},     // the first row keeps the anchor
      {{}, ui::VK_DOWN, {0}, false},   // nothing selected: a click at (50, 50)
      {{15}, ui::VK_RIGHT, {15}, true},  // the last item stays
  };
  for (const step& s : steps) {
    h.click(5, 5);  // the gap above the first row: clears, and focuses the list
    for (size_t k = 0; k < s.before.size(); ++k) {
      ui::POINT p = cell_centre(h, s.before[k]);
      h.click(p.x, p.y, k == 0 ? 0 : ui::VK_CONTROL);
    }
    // Cleared after the clicks, so the count below covers just the arrow key.
    h.log.clear();
    h.key(s.vk, true);
    h.key(s.vk, false);
    EXPECT_EQ(h.selected(), s.after) << s.vk;
    EXPECT_EQ(h.count("key " + std::to_string(s.vk)), s.owner_told ? 1u : 0u) << s.vk;
  }
}

TEST_F(list_modes, AWheelMessageScrollsOneThumbnailRow) {
  host h;
  h.make_list(ui::make_rect(0, 0, 800, 600), 40);
  CListViewThumbItems* t = h.thumb_items();
  // 40 items in four columns make ten rows of 157 pixels, far more than the 600 available.
  ASSERT_TRUE(t->m_vScroll.visible());
  // The size of the delta does not count, just its sign: -240 moves one row of 157 pixels, the
  // same as -120 does next.
  h.wheel(100, 100, -240);
  EXPECT_EQ(t->m_vOffset, 157);
  h.wheel(100, 100, -120);
  EXPECT_EQ(t->m_vOffset, 314);
  h.wheel(100, 100, 240);
  EXPECT_EQ(t->m_vOffset, 157);
  // A list too low for its bar does not scroll by the wheel.
  host low;
  low.make_list(ui::make_rect(0, 0, 800, 30), 40);
  EXPECT_FALSE(low.thumb_items()->m_vScroll.visible());
}

// ---- details ----------------------------------------------------------------------------------------

TEST_F(list_modes, HeaderDividersAreFoundAroundColumnEdges) {
  host h;
  h.make_list(ui::make_rect(0, 0, 800, 600), 5, LV_DRAG_OUT, true);
  CLVHeader& header = h.details_items()->header();
  // The divider positions below depend on this width; the first column ends at 280 and the last at
  // 620.
  ASSERT_EQ(header.GetTotalWidth(), 620);
  struct row {
    int x;
    header_divider d;
  };
  const row rows[] = {
      {276, {}},       {277, {0, 0}}, {278, {0, 0}}, {280, {1, 1}}, {283, {1, 1}}, {284, {}},
      {619, {3, 0}},   {620, {3, 0}}, {622, {3, 0}}, {623, {}},
  };
  // The first edge answers from 277 to 283, and its two sides give different results. At the far
  // edge 622 still hits and 623 does not.
  for (const row& r : rows) EXPECT_EQ(header.DividerFromPoint(ui::POINT{r.x, 10}), r.d) << r.x;
  EXPECT_EQ(header.DividerFromPoint(ui::POINT{278, 40}), header_divider{}) << "below the header";
}

// Each move is measured from the point before it, and the stored point advances even when the
// width is refused. From 279 to 28 would give 280 - 251 = 29, which is refused; from 28 to 68 then
// adds 40 to the unchanged 280.
TEST_F(list_modes, ResizingAColumnRefusesNarrowWidthsAndNeverSorts) {
  host h;
  h.make_list(ui::make_rect(0, 0, 800, 600), 5, LV_DRAG_OUT, true);
  CLVHeader& header = h.details_items()->header();
  h.move(279, 10);
  h.down(279, 10);
  EXPECT_TRUE(header.resizing());
  h.move(28, 10);  // 29 px: refused
  EXPECT_EQ(header.GetColumnRect(0).width(), 280);
  h.move(68, 10);  // +40 from the last point
  EXPECT_EQ(header.GetColumnRect(0).width(), 320);
  // The columns to the right shift by the same 40 pixels: 620 becomes 660.
  EXPECT_EQ(header.GetColumnRect(3).right, 660);
  h.up(68, 10);  // over column 0's title
  // Column clicks are posted, so the queue is emptied before checking that none came from the
  // release over the title.
  ui_test::pump_pending();
  EXPECT_FALSE(header.resizing());
  EXPECT_TRUE(h.commands.empty()) << "ending a resize posted a column click";

  // Shows that titles do answer a plain click, so the empty list above is not for lack of a
  // handler.
  h.click(400, 10);  // column 1's title
  ui_test::pump_pending();
  EXPECT_EQ(h.commands, std::vector<UINT>{ID_LIST_COLUMN_FIRST + 1});
}

TEST_F(list_modes, DetailsBarsFollowTheItemsAndTheNoHorizontalBarFlag) {
  // The header takes 28 of the 228 pixels and leaves 200 for rows. Five rows need 120 and fit;
  // twenty need 480, so the bar appears and narrows the row area by 17 pixels.
  for (int items : {5, 20}) {
    host h;
    h.make_list(ui::make_rect(0, 0, 800, 228), items, LV_DRAG_OUT, true);
    CLVDUIListItems* d = h.details_items();
    EXPECT_EQ(d->items_rect().height(), 200);
    EXPECT_EQ(d->m_vScroll.visible(), items == 20) << items;
    EXPECT_EQ(d->items_rect().right, items == 20 ? 783 : 800) << items;
  }
  // The columns are 620 wide in a 500-pixel list, so a horizontal bar is due unless the flag
  // forbids it.
  for (uint32_t flags : {0u, LV_NO_HSCROLL}) {
    host h;
    h.make_list(ui::make_rect(0, 0, 500, 300), 3, flags, true);
    EXPECT_EQ(h.details_items()->m_hScroll.visible(), flags == 0) << flags;
  }
}

TEST_F(list_modes, DeletingColumnsKeepsTheFirstAndDropsTheirTexts) {
  host h;
  CListViewDUI& l = h.make_list(ui::make_rect(0, 0, 800, 600), 2, LV_DRAG_OUT, true);
  for (int i = 0; i < 2; ++i) {
    for (int c = 1; c <= 3; ++c) {
      // Column 1 gets "b", column 2 "c" and column 3 "d". Column 0 is the name and is stored
      // elsewhere, so m_columns starts with column 1.
      std::u16string t = std::u16string(1, static_cast<char16_t>(u'a' + c));
      l.SetSubItemText(i, c, &t);
    }
  }
  // Deleting the name column is refused, so the count stays at 4.
  l.DeleteColumn(0);
  EXPECT_EQ(h.details_items()->header().GetColumnCount(), 4);
  l.DeleteColumn(3);
  EXPECT_EQ(h.details_items()->header().GetColumnCount(), 3);
  EXPECT_EQ(l.GetItem(1)->m_columns, (std::vector<std::u16string>{u"b", u"c"}));
  l.DeleteColumn(1);
  EXPECT_EQ(l.GetItem(0)->m_columns, (std::vector<std::u16string>{u"c"}));
  EXPECT_EQ(h.details_items()->header().GetColumnRect(1), (ui::RECT{280, 0, 420, 28}));
  // The column that moved into place 1 keeps its own command id, so a click still reports the
  // column it was created as.
  EXPECT_EQ(h.details_items()->header().buttons().GetAt(1)->command_id, ID_LIST_COLUMN_FIRST + 2);
}

// ---- selection -----------------------------------------------------------------------------------------

TEST_F(list_modes, ShiftAndCtrlClicksSelectRangesFromTheLargestIndex) {
  for (bool details : {false, true}) {
    host h;
    h.make_list(ui::make_rect(0, 0, 800, 600), 12, LV_DRAG_OUT, details);
    auto at = [&](int i) { return details ? row_point(i) : cell_centre(h, i); };
    auto click = [&](int i, int modifier) {
      ui::POINT p = at(i);
      h.click(p.x, p.y, modifier);
    };
    // Item 3 is selected, so a Shift click on 7 gives 3 to 7. Ctrl then adds 10, which becomes the
    // largest index and thus the fixed end: Shift on 5 gives 5 to 10 and drops 3 and 4.
    click(3, 0);
    click(7, ui::VK_SHIFT);
    EXPECT_EQ(h.selected(), range(3, 7)) << details;
    click(10, ui::VK_CONTROL);
    click(5, ui::VK_SHIFT);
    EXPECT_EQ(h.selected(), range(5, 10)) << details;
    h.click(790, 590, ui::VK_CONTROL);  // empty space with Ctrl keeps it
    EXPECT_EQ(h.selected(), range(5, 10)) << details;
    h.click(790, 590);
    EXPECT_TRUE(h.selected().empty()) << details;
    // With nothing selected the range starts at item 0.
    click(4, ui::VK_SHIFT);
    EXPECT_EQ(h.selected(), range(0, 4)) << details;
    // Press on one item, release on another: nothing changes, but the owner hears.
    h.log.clear();
    ui::POINT a = at(2), b = at(8);
    h.down(a.x, a.y);
    h.up(b.x, b.y);
    EXPECT_EQ(h.selected(), range(0, 4)) << details;
    EXPECT_EQ(h.count("selection"), 1u);
  }
}

TEST_F(list_modes, TheRubberBandSelectsAndWithCtrlToggles) {
  host h;
  // Without the drag-out flag here, the presses serve the selection alone.
  h.make_list(ui::make_rect(0, 0, 800, 600), 12, 0);
  ui::POINT p = cell_centre(h, 5);
  h.click(p.x, p.y);
  h.down(5, 5);  // the gap above the first row
  EXPECT_TRUE(h.thumb_items()->band_active());
  // Item 1 ends at x = 324 and item 2 starts at 340, so a band to 330 takes the first two and
  // misses the third; the later one to 400 reaches it.
  h.move(330, 100);  // over items 0 and 1
  EXPECT_EQ(h.thumb_items()->m_bandRect, (ui::RECT{5, 5, 330, 100}));
  h.log.clear();
  h.up(330, 100);
  EXPECT_EQ(h.selected(), (std::vector<int>{0, 1}));
  EXPECT_EQ(h.log, std::vector<std::string>{"selection"});
  EXPECT_FALSE(h.thumb_items()->band_active());

  // Ctrl is held over the whole gesture. Items 0 and 1 were selected and go off, and item 2 comes
  // on.
  h.key(ui::VK_CONTROL, true);
  h.down(5, 5);
  h.move(400, 100);  // items 0, 1 selected and 2 not
  h.up(400, 100);
  h.key(ui::VK_CONTROL, false);
  EXPECT_EQ(h.selected(), std::vector<int>{2});

  // Details: a band from below the last row.
  host d;
  d.make_list(ui::make_rect(0, 0, 800, 600), 6, 0, true);
  // Six rows end at y = 28 + 144 = 172, so the press at 500 is in empty space. The band's top at
  // 80 falls in row 2, which covers 76 to 100.
  d.down(300, 500);
  d.move(150, 80);  // up into rows 2..5 (the band stops at the content)
  d.up(150, 80);
  EXPECT_EQ(d.selected(), range(2, 5));
}

// Six pixels of movement are still a click and seven are a drag, to the left as well as to the
// right. Without the flag, seven start nothing in either mode.
TEST_F(list_modes, ADragStartsPastSixPixelsOnceAndOnlyWhenAllowed) {
  struct row {
    int dx;
    uint32_t flags;
    bool details;
    int drags;
  };
  const row rows[] = {
      {6, LV_DRAG_OUT, false, 0}, {7, LV_DRAG_OUT, false, 1}, {-7, LV_DRAG_OUT, false, 1},
      {7, 0, false, 0},           {6, LV_DRAG_OUT, true, 0},  {7, LV_DRAG_OUT, true, 1},
      {7, 0, true, 0},
  };
  for (const row& r : rows) {
    host h;
    h.make_list(ui::make_rect(0, 0, 800, 600), 6, r.flags, r.details);
    ui::POINT p = r.details ? row_point(1) : cell_centre(h, 1);
    h.down(p.x, p.y);
    h.move(p.x + r.dx, p.y);
    EXPECT_EQ(h.begin_drags, r.drags) << r.dx << " " << r.flags << " " << r.details;
    if (r.drags) {
      h.move(p.x + r.dx + 200, p.y + 300);  // on over empty space: still one drag
      EXPECT_EQ(h.begin_drags, 1);
    }
    // The pressed item was not selected beforehand, so it must have become the selection by the
    // time the drag starts.
    if (r.drags) {
      EXPECT_EQ(h.selected(), std::vector<int>{1});
    }
    // Releases the injected button, so the next row begins with it up.
    h.up(p.x, p.y);
  }
}

// ---- rename ---------------------------------------------------------------------------------------------

namespace {

// Brings a list to the point where one more click on item 1's name arms the rename: the item is
// already selected, and 600 ms have passed so that the next click counts as a separate one. The
// clock is declared first so that it outlives the list whose timers run on it.
struct rename_fixture {
  ui::fake_clock clock;
  host h;
  ui::POINT name_area;
  rename_fixture() {
    h.make_list(ui::make_rect(0, 0, 800, 600), 6);
    ui::RECT r;
    h.thumb_items()->GetItemTextRect(&r, 1);  // content = host here
    name_area = ui::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ui::POINT c = cell_centre(h, 1);
    h.click(c.x, c.y);
    clock.advance(600);
  }
  // The editor counts as open only when its window exists and is visible.
  bool editing() { return h.list->GetEditor().hwnd() && ui::is_window_visible(h.list->GetEditor().hwnd()); }
  void arm() { h.click(name_area.x, name_area.y); }
  // Moves the fake time first and then pumps, so that timers which came due are delivered.
  void wait(uint64_t ms) {
    clock.advance(ms);
    ui_test::pump_pending();
  }
};

}  // namespace

TEST_F(list_modes, ASecondClickOnTheNameOpensTheEditorAfterTheDelay) {
  rename_fixture f;
  f.arm();
  EXPECT_EQ(f.h.list->GetArmedIndex(), 1);
  // The editor opens 250 ms after the double-click time has run out. One millisecond short it must
  // still be closed, and the next wait supplies that last one.
  f.wait(g_listDblClickTime + 249);
  EXPECT_FALSE(f.editing());
  f.wait(1);
  ASSERT_TRUE(f.editing());
  ui::HWND edit = f.h.list->GetEditor().hwnd();
  EXPECT_EQ(ui::get_window_text(edit), u"itemB.txt");
  // EM_GETSEL returns the start in the low word and the end in the high word. "itemB" has five
  // letters, so the extension is left unselected.
  const ui::LRESULT sel = ui::send_message(edit, ui::EM_GETSEL, 0, 0);
  EXPECT_EQ(ui::LOWORD(static_cast<uintptr_t>(sel)), 0);
  EXPECT_EQ(ui::HIWORD(static_cast<uintptr_t>(sel)), 5) << "up to the last dot";

  // Selects the whole text first, so that typing replaces the extension too. The carriage return
  // commits, and the trailing blanks are trimmed before the owner is offered the name.
  ui::send_message(edit, ui::EM_SETSEL, 0, -1);
  ui::headless::type(u"new name  \r");
  ui_test::pump_pending();
  EXPECT_FALSE(f.editing());
  EXPECT_EQ(f.h.offered, std::vector<std::u16string>{u"new name"});
  EXPECT_EQ(f.h.list->GetItemText(1), u"new name");
}

// Each case has its own fixture, so no armed state or elapsed time carries over. Waiting the full
// delay afterwards shows that the timer is truly off and not merely late.
TEST_F(list_modes, ArmingFailsOnAClickElsewhereAScrollOrAThirdClick) {
  {
    rename_fixture f;  // another item clicked in between
    f.arm();
    ui::POINT c = cell_centre(f.h, 2);
    f.h.click(c.x, c.y);
    f.wait(g_listDblClickTime + 250);
    EXPECT_FALSE(f.editing());
  }
  {
    rename_fixture f;  // a third click disarms
    f.arm();
    f.wait(100);
    f.arm();
    EXPECT_EQ(f.h.list->GetArmedIndex(), -1);
    f.wait(g_listDblClickTime + 250);
    EXPECT_FALSE(f.editing());
  }
  {
    rename_fixture f;  // the owner refuses
    // A refusal takes effect when arming, so the index stays -1 and there is nothing to wait for.
    f.h.can_edit = false;
    f.arm();
    EXPECT_EQ(f.h.list->GetArmedIndex(), -1);
  }
}

TEST_F(list_modes, TheWheelOutsideTheListClosesTheEditorAndCommits) {
  ui::fake_clock clock;
  host h;
  h.make_list(ui::make_rect(0, 0, 700, 500), 6);
  h.list->BeginRename(2);
  ASSERT_TRUE(h.list->GetEditor().hwnd());
  // The point (900, 700) is outside the 700 by 500 list. Closing this way counts as a commit, so
  // even the unchanged name is offered to the owner.
  h.wheel(900, 700, -120);
  EXPECT_EQ(h.list->GetEditor().hwnd(), nullptr);
  EXPECT_EQ(h.offered, std::vector<std::u16string>{u"itemC.txt"});
}

// ---- pixels ---------------------------------------------------------------------------------------------

TEST_F(list_modes, HeaderButtonStatesAndTheBandDrawTheirColours) {
  ui::memory_dc dc(200, 100, 1);
  dc.fill_rect(ui::RECT{0, 0, 200, 100}, ui::RGB(255, 255, 255));
  CLVHeader header(nullptr);
  CLVHeaderButton button(ui::RECT{0, 0, 100, 28}, u"", &header, ID_LIST_COLUMN_FIRST);
  struct row {
    int state;
    ui::POINT p;
    ui::COLORREF c;
  };
  const row rows[] = {
      {KBS_NORMAL, {50, 27}, ui::RGB(255, 255, 255)},  // no background of its own
      {KBS_NORMAL, {99, 5}, ui::RGB(222, 222, 222)},   // the separator
      {KBS_HOVER, {50, 27}, ui::RGB(212, 217, 219)},
      {KBS_PRESSED, {50, 27}, ui::RGB(193, 197, 200)},
      {KBS_PRESSED, {50, 1}, ui::RGB(217, 217, 217)},
      {KBS_PRESSED, {50, 2}, ui::RGB(217, 217, 217)},
  };
  for (const row& r : rows) {
    // Repainted white before each state, so a pixel the button does not draw reads as white and
    // not as the colour of the row before.
    dc.fill_rect(ui::RECT{0, 0, 200, 100}, ui::RGB(255, 255, 255));
    button.Draw(&dc, r.state);
    EXPECT_EQ(dc.get_pixel(r.p.x, r.p.y), r.c) << r.state << " at " << r.p.x << "," << r.p.y;
  }

  dc.fill_rect(ui::RECT{0, 0, 200, 100}, ui::RGB(255, 255, 255));
  DrawRubberBand(ui::RECT{10, 10, 110, 60}, &dc, nullptr);
  // The right and bottom edges are exclusive: the frame's last pixel is (109, 59), and (110, 60)
  // stays untouched.
  EXPECT_EQ(dc.get_pixel(10, 10), ui::RGB(111, 147, 188));
  EXPECT_EQ(dc.get_pixel(109, 59), ui::RGB(111, 147, 188));
  EXPECT_EQ(dc.get_pixel(110, 60), ui::RGB(255, 255, 255));
  const ui::COLORREF inside = dc.get_pixel(50, 30);  // the tint at 150 over white
  // At 150 of 255, white contributes 105 to each channel and the tint adds the rest. One step of
  // tolerance allows for rounding in the blend.
  EXPECT_NEAR(ui::GetRValue(inside), 171, 1);
  EXPECT_NEAR(ui::GetGValue(inside), 211, 1);
  EXPECT_EQ(ui::GetBValue(inside), 255);
}

// A right click inside the selection keeps it, so that a menu can act on several items; outside,
// it selects the clicked item first. The log names the clicked item in both cases.
TEST_F(list_modes, RightClicksAndClicksBesideTheColumns) {
  for (bool details : {false, true}) {
    host h;
    h.make_list(ui::make_rect(0, 0, 800, 600), 8, LV_DRAG_OUT, details);
    auto at = [&](int i) { return details ? row_point(i) : cell_centre(h, i); };
    auto right_click = [&](ui::POINT p) {
      ui::headless::mouse_move(p);
      ui::headless::click(p, 1);
      ui_test::pump_pending();
    };
    ui::POINT p1 = at(1), p2 = at(2), p5 = at(5);
    h.click(p1.x, p1.y);
    h.click(p2.x, p2.y, ui::VK_CONTROL);
    h.log.clear();
    right_click(p2);  // inside the selection: it stays
    EXPECT_EQ(h.selected(), (std::vector<int>{1, 2})) << details;
    right_click(p5);  // outside it: only that item
    EXPECT_EQ(h.selected(), std::vector<int>{5}) << details;
    EXPECT_EQ(h.log, (std::vector<std::string>{"menu 2", "menu 5"})) << details;
  }
  // Details: right of the last column is no row.
  host h;
  h.make_list(ui::make_rect(0, 0, 800, 600), 8, LV_DRAG_OUT, true);
  h.click(100, 28 + 12);
  // The columns end at x = 620, so x = 700 is at row 0's height but beside it, and the click
  // clears the selection.
  h.click(700, 28 + 12);
  EXPECT_TRUE(h.selected().empty());
}

TEST_F(list_modes, NoRenameWhileTheNameColumnIsScrolledLeft) {
  host h;
  h.make_list(ui::make_rect(0, 0, 500, 300), 4, LV_DRAG_OUT, true);
  CLVDUIListItems* d = h.details_items();
  ASSERT_TRUE(d->m_hScroll.visible());
  ui::RECT r;
  // The name may be scrolled by up to 2 pixels and keeps its text rectangle, shifted to the left.
  // At 3 the rectangle is empty, which leaves no place for an editor.
  d->OnHScroll(2);
  d->GetItemTextRect(&r, 1);
  EXPECT_EQ(r, (ui::RECT{39, 28 + 24 + 4, 280 - 2 - 6, 28 + 48 - 4}));
  d->OnHScroll(3);
  d->GetItemTextRect(&r, 1);
  EXPECT_TRUE(r.empty());
}

// ---- indices across insertions and removals -------------------------------------------------------------

namespace {

// The first match wins, so names must be unique. -1 for a missing name equals the list's own value
// for no item, which lets the tests compare the two directly.
int index_of(CListViewDUI& l, const std::u16string& name) {
  for (int i = 0; i < l.GetItemCount(); ++i)
    if (l.GetItemText(i) == name) return i;
  return -1;
}

// The editor's place in host coordinates.
ui::RECT editor_rect(host& h) {
  ui::RECT r;
  ui::get_window_rect(h.list->GetEditor().hwnd(), &r);
  // The window rectangle is in screen coordinates; both corners are converted so that it can be
  // compared with item rectangles.
  ui::POINT a{r.left, r.top}, b{r.right, r.bottom};
  ui::screen_to_client(h.hwnd(), &a);
  ui::screen_to_client(h.hwnd(), &b);
  return ui::RECT{a.x, a.y, b.x, b.y};
}

void type_and_enter(host& h, const std::u16string& text) {
  // Without selecting all first, the typed text would replace just the part before the extension.
  ui::send_message(h.list->GetEditor().hwnd(), ui::EM_SETSEL, 0, -1);
  ui::headless::type(text + u"\r");
  ui_test::pump_pending();
}

}  // namespace

// Gives each index the list stores a known item, applies one insertion or removal, and then looks
// the items up again by name. Putting an item first moves the edited 4 to 5; removing item 3 moves
// it to 3 and turns the details mode's hot index into -1. Both modes are checked whichever is
// shown, since each keeps its own hot and pressed index.
TEST_F(list_modes, EveryIndexTheListKeepsFollowsItsItem) {
  ui::fake_clock clock;
  struct op {
    const char* name;
    void (*apply)(CListViewDUI&);
  };
  const op ops[] = {
      {"put first", [](CListViewDUI& l) {
         std::u16string n = u"new.txt";
         l.InsertItem(0, &n, false, true);
       }},
      {"object put first", [](CListViewDUI& l) {
         auto item = std::make_unique<CListThumbItem>(0);
         item->m_name = u"object.txt";
         l.InsertItemObject(std::move(item), false, true);
       }},
      {"appended", [](CListViewDUI& l) {
         std::u16string n = u"new.txt";
         l.InsertItem(0, &n, true, true);
       }},
      {"first removed", [](CListViewDUI& l) { l.DeleteItem(0); }},
      {"middle removed", [](CListViewDUI& l) { l.DeleteItem(3); }},
      {"last removed", [](CListViewDUI& l) { l.DeleteItem(7); }},
  };
  for (bool details : {false, true}) {
    for (const op& o : ops) {
      const std::string what = std::string(o.name) + (details ? " (details)" : " (thumbnails)");
      host h;
      CListViewDUI& l = h.make_list(ui::make_rect(0, 0, 800, 600), 8, LV_DRAG_OUT, details);
      CListItemsBase* thumbs = l.GetThumbnailItems();
      CListItemsBase* rows = l.GetDetailsItems();
      l.GetSelection().Insert(1);
      l.GetSelection().Insert(5);
      thumbs->m_hotIndex = 2;
      thumbs->m_pressedIndex = 6;
      rows->m_hotIndex = 3;
      rows->m_pressedIndex = 7;
      clock.advance(10000);
      l.ArmRenameTimer(5);
      l.BeginRename(4);
      // Must hold before the operation, because the edited item is identified by this index just
      // below.
      ASSERT_EQ(l.GetEditor().m_index, 4) << what;
      // Each kept index by the name of its item (names are unique).
      const std::u16string selected[] = {l.GetItemText(1), l.GetItemText(5)};
      const std::u16string thumb_hot = l.GetItemText(2), thumb_pressed = l.GetItemText(6);
      const std::u16string row_hot = l.GetItemText(3), row_pressed = l.GetItemText(7);
      const std::u16string armed = l.GetItemText(5), edited = l.GetItemText(4);

      o.apply(l);

      std::vector<int> want;
      // A removed item drops out of the expected selection. The survivors keep their order, which
      // matches the ascending order of the set.
      for (const auto& name : selected)
        if (index_of(l, name) >= 0) want.push_back(index_of(l, name));
      EXPECT_EQ(h.selected(), want) << what;
      EXPECT_EQ(thumbs->m_hotIndex, index_of(l, thumb_hot)) << what;
      EXPECT_EQ(thumbs->m_pressedIndex, index_of(l, thumb_pressed)) << what;
      EXPECT_EQ(rows->m_hotIndex, index_of(l, row_hot)) << what;
      EXPECT_EQ(rows->m_pressedIndex, index_of(l, row_pressed)) << what;
      EXPECT_EQ(l.GetArmedIndex(), index_of(l, armed)) << what;
      const int e = index_of(l, edited);
      // None of the operations removes item 4, so e is a valid index for the steps that follow.
      ASSERT_EQ(l.GetEditor().m_index, e) << what;
      // The box stays over its item and commits to it.
      ui::RECT text;
      l.GetCurrentMode()->GetItemTextRect(&text, e);
      EXPECT_EQ(editor_rect(h), text) << what;
      type_and_enter(h, u"renamed.txt");
      EXPECT_EQ(h.log.back(), "end edit " + std::to_string(e)) << what;
      EXPECT_EQ(l.GetItemText(e), u"renamed.txt") << what;
    }
  }
}

TEST_F(list_modes, TheRenameBoxCommitsToItsItemAndIsCancelledWhenItLeaves) {
  for (bool details : {false, true}) {
    {
      // A row above leaves: the new name goes to the same item, one place up.
      host h;
      CListViewDUI& l = h.make_list(ui::make_rect(0, 0, 800, 600), 5, LV_DRAG_OUT, details);
      l.BeginRename(2);
      // Removing item 1 moves the edited item from 2 to 1. The owner was asked about index 2 and
      // must be told of the end with index 1.
      l.DeleteItem(1);
      type_and_enter(h, u"new name.txt");
      EXPECT_EQ(h.log, (std::vector<std::string>{"can edit 2", "end edit 1"})) << details;
      EXPECT_EQ(h.offered, std::vector<std::u16string>{u"new name.txt"});
      EXPECT_EQ(l.GetItemText(1), u"new name.txt");
      // The item now at the old index keeps its own name.
      EXPECT_EQ(l.GetItemText(2), u"itemD.txt");
    }
    for (bool all : {false, true}) {
      // Its own item leaves: the edit ends without a word to the owner.
      host h;
      CListViewDUI& l = h.make_list(ui::make_rect(0, 0, 800, 600), 5, LV_DRAG_OUT, details);
      l.BeginRename(2);
      ui::send_message(l.GetEditor().hwnd(), ui::EM_SETSEL, 0, -1);
      // No carriage return yet: the text is still uncommitted when the item is taken away.
      ui::headless::type(u"lost.txt");
      if (all) {
        l.DeleteAllItems();
      } else {
        l.DeleteItem(2);
      }
      // Enter arrives after the editor has gone, so it must neither commit the lost text nor reach
      // another item.
      ui::headless::press_key(ui::VK_RETURN);
      ui_test::pump_pending();
      EXPECT_EQ(l.GetEditor().hwnd(), nullptr) << details << all;
      EXPECT_EQ(l.GetEditor().m_index, -1);
      EXPECT_EQ(h.log, std::vector<std::string>{"can edit 2"}) << details << all;
      EXPECT_TRUE(h.offered.empty());
    }
  }
}

TEST_F(list_modes, AButtonClickActsOnlyOnTheItemWhoseButtonIsHot) {
  // The pointer rests on item 2's button; an item put first moves that item
  // on, and the click lands on the one that took its place.
  for (bool details : {false, true}) {
    host h;
    CListViewDUI& l = h.make_list(ui::make_rect(0, 0, 800, 600), 6, LV_DRAG_OUT, details);
    const ui::RECT button = details ? ui::RECT{560, 2, 580, 22} : thumb_grid::kDeleteButton;
    // The details mode is given a button for this test, at the given rectangle inside a row;
    // thumbnails use their delete button.
    if (details) l.GetCurrentMode()->AddItemButtonRect(button);
    ui::RECT item;
    l.GetCurrentMode()->GetItemWindowRect(&item, 2);
    const ui::POINT p{item.left + button.left + 5, item.top + button.top + 5};
    h.move(p.x, p.y);
    h.move(p.x + 1, p.y);
    // Makes sure that the button really was hot before the insertion, or the check at the end
    // would prove nothing.
    if (details) {
      ASSERT_EQ(h.details_items()->hot_button(), 0);
    } else {
      ASSERT_TRUE(h.thumb_items()->delete_hot());
    }
    std::u16string name = u"new.txt";
    l.InsertItem(0, &name, false, true);
    h.log.clear();
    // Pressed and released without a further move, so the list must rely on the state the
    // insertion left. The click then counts as a plain selection, with no button entry in the log.
    ui::headless::mouse_button(ui::POINT{p.x + 1, p.y}, 0, true);
    ui::headless::mouse_button(ui::POINT{p.x + 1, p.y}, 0, false);
    ui_test::pump_pending();
    EXPECT_EQ(h.log, std::vector<std::string>{"selection"}) << details;
  }
}

// ---- scrolling to the end ---------------------------------------------------------------------------------

TEST_F(list_modes, TheLastItemIsReachableAtEveryListWidth) {
  struct row {
    bool details;
    int items;
    int height;
  };
  // Six columns put 24 items in four rows, 23 + 4 * 157 = 651 pixels, which fits 660; five columns
  // need five rows and 808. Ten details rows need 28 + 240 = 268, exactly the height.
  const row rows[] = {
      {false, 5000, 700},
      {false, 24, 660},   // six columns fit without the bar, five do not
      {true, 5000, 700},
      {true, 10, 268},    // ten rows fit until the horizontal bar takes its height
  };
  for (const row& r : rows) {
    // A small host: the list's geometry does not need it, and each scroll
    // repaints the window.
    host h(ui::make_rect(0, 0, 64, 64));
    CListViewDUI& l = h.make_list(ui::make_rect(0, 0, 300, r.height), r.items, LV_DRAG_OUT, r.details);
    CListItemsBase* mode = l.GetCurrentMode();
    const int last = r.items - 1;
    // Details start below the 620 pixels the columns need, so the sweep crosses the width where
    // the horizontal bar disappears.
    const int from = r.details ? 400 : 600;
    auto shown = [&](int i) {
      ui::RECT item, view;
      mode->GetItemWindowRect(&item, i);
      if (r.details) {
        view = h.details_items()->items_rect();
        // Columns may be wider than the view, so a row is judged by its top and bottom alone; a
        // thumbnail must also fit on the right.
        return item.top >= view.top && item.bottom <= view.bottom;
      }
      l.GetViewRect(&view);
      return item.top >= view.top && item.bottom <= view.bottom && item.right <= view.right;
    };
    // Widening and narrowing again: a bar that comes or goes changes the
    // room the items have.
    std::vector<int> widths;
    for (int width = from; width <= 1400; ++width) widths.push_back(width);
    for (int width = 1400; width >= from; --width) widths.push_back(width);
    for (int width : widths) {
      const std::string what = (r.details ? "details " : "thumbnails ") + std::to_string(r.items) + " items, width " +
                               std::to_string(width);
      const ui::RECT rect = ui::make_rect(0, 0, width, r.height);
      l.SetRect(&rect);
      // The bar's far end.
      mode->ScrollTo(1 << 28);
      EXPECT_TRUE(shown(last)) << what;
      // Lines down from a little before it.
      mode->ScrollTo(std::max(0, mode->m_vOffset - 3 * mode->GetRowPitch()));
      // Five lines from three rows back would overshoot, so this also tests that line steps stop
      // at the end. The lower limit of 0 above covers lists shorter than three rows.
      for (int k = 0; k < 5; ++k) mode->LineDown();
      EXPECT_TRUE(shown(last)) << what;
      // Down from the row before the last.
      const int columns = r.details ? 1 : h.thumb_items()->columns();
      l.SelectItem(last - columns);
      // Back at the top, so the key itself has to bring the last item into view. Focus is set by
      // hand because a click would change the selection.
      mode->ScrollTo(0);
      g_focusedListId = 1;
      h.key(ui::VK_DOWN, true);
      h.key(ui::VK_DOWN, false);
      EXPECT_EQ(h.selected(), std::vector<int>{last}) << what;
      EXPECT_TRUE(shown(last)) << what;
      // Stops at the first failing width; going on could repeat the same failure for many hundreds
      // of widths.
      if (HasFailure()) return;
    }
  }
}

// ---- names ------------------------------------------------------------------------------------------------------

TEST_F(list_modes, EveryNameIsDrawnInTheNameColourWhateverTheOwnerDrewBefore) {
  for (bool details : {false, true}) {
    host h;
    // Lets the owner's drawing use grey, which must not carry over into the names drawn after it.
    h.owner_greys = true;
    CListViewDUI& l = h.make_list(ui::make_rect(0, 0, 800, 600), 3, LV_DRAG_OUT, details);
    // An item not in the cloud yet greys its details icon, not its name.
    l.GetItem(1)->m_state = details ? LIST_ITEM_GREY_ICON : 0;
    ui::memory_dc dc(800, 600, 1);
    dc.fill_rect(ui::RECT{0, 0, 800, 600}, ui::RGB(255, 255, 255));
    const ui::RECT all = l.GetListRect();
    l.Draw(&dc, &all, true);
    // The darkest channel of the name's pixels.
    auto darkest = [&](int i) {
      ui::RECT item;
      l.GetCurrentMode()->GetItemWindowRect(&item, i);
      // The details area starts right of the icon and ends inside the 280-pixel name column, so a
      // greyed icon does not affect the measurement.
      const ui::RECT name = details ? ui::RECT{item.left + 39, item.top, item.left + 270, item.bottom}
                                    : thumb_grid::Inset(item, thumb_grid::kIconLabelInset);
      // Starts at white and takes the smallest channel seen, so an area without text returns 255.
      int least = 255;
      for (int y = name.top; y < name.bottom; ++y)
        for (int x = name.left; x < name.right; ++x) {
          const ui::COLORREF c = dc.get_pixel(x, y);
          least = std::min({least, static_cast<int>(ui::GetRValue(c)), static_cast<int>(ui::GetGValue(c)),
                            static_cast<int>(ui::GetBValue(c))});
        }
      return least;
    };
    const int first = darkest(0);
    // The first name has to be really dark; otherwise blank or uniformly grey names would pass the
    // comparison that follows. The margin of 10 allows for edge smoothing that differs between
    // letters.
    EXPECT_LT(first, 100) << details;
    for (int i = 1; i < 3; ++i) EXPECT_LE(darkest(i), first + 10) << details << " item " << i;
  }
}
