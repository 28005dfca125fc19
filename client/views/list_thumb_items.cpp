/*
 * Arranges the list's items in a grid, paints the cells in view and turns mouse and key input into
 * selection, scrolling, drags and clicks. Cells are computed in content coordinates; adding the
 * list's corner and subtracting m_vOffset gives host coordinates, in which the mouse and painting
 * work. Layout sets the column count and content size that the other methods read, so it has to
 * run before UpdateScrollBars, which may lay out again beside the bar. A press records what was
 * hit, moves then choose between rubber band, drag and hover, and the release settles the
 * selection and tells the owner.
 */
#include "client/views/list_thumb_items.h"

#include <algorithm>
#include <cstdlib>

#include "client/kit/fonts.h"
#include "client/views/list_gestures.h"
#include "client/views/list_view.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

namespace client {

namespace thumb_grid {

// Seven items in 3 columns make 3 rows: 486 wide and 3 * 157 + 23 = 494 high, the last 23 being a
// gap under the bottom row. A single row is only as wide as its items, so 2 items give 324.
ui::RECT ContentRect(int count, int columns) {
  if (count <= 0 || columns <= 0) return ui::RECT{};
  const int rows = (count - 1) / columns + 1;
  const int in_row = count % columns == 0 ? columns : count % columns;
  const int right = rows > 1 ? kPitchX * columns : kPitchX * in_row;
  return ui::RECT{0, 0, right, kPitchY * rows + kGapTop};
}

// The row is not limited, so callers check the result against the count. Content point 400,200
// with 3 columns lies in column 2 of row 1 and gives index 5.
int PitchIndex(ui::POINT content, int columns) {
  if (content.x < 0 || content.y < 0 || columns <= 0) return -1;
  // A point on the content's right edge would otherwise count as the next row's first cell: with 3
  // columns, x = 486 divides to 3 and is held at 2.
  const int col = std::min(content.x / kPitchX, columns - 1);
  return content.y / kPitchY * columns + col;
}

}  // namespace thumb_grid

using namespace thumb_grid;

CListViewThumbItems::CListViewThumbItems(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint)
    : CListItemsBase(list, owner, repaint) {}

CListViewThumbItems::~CListViewThumbItems() = default;

int CListViewThumbItems::Count() const { return m_list->GetItemCount(); }

// With the list's top at 40 and an offset of 157, a second-row cell at content top 180 lands at
// 63.
ui::RECT CListViewThumbItems::ToHost(const ui::RECT& c) const {
  const ui::RECT& l = m_list->GetListRect();
  return ui::offset_rect(c, l.left, l.top - m_vOffset);
}

int CListViewThumbItems::ViewHeight() const { return m_list->GetListRect().height(); }

// The strip is computed even while the bar is hidden, so callers test visible() as well.
ui::RECT CListViewThumbItems::VBarRect() {
  ui::RECT r;
  GetScrollBarRect(false, &r);
  return r;
}

void CListViewThumbItems::RepaintContent(const ui::RECT& content) {
  if (content.empty()) return;
  const ui::RECT r = ToHost(content);
  InvalidateRect(&r);
}

// ---- scrolling ------------------------------------------------------------------------------------

void CListViewThumbItems::OnHScroll(int) {}

void CListViewThumbItems::OnVScroll(int position) {
  ui::RECT view = m_list->GetListRect();
  if (m_vScroll.visible()) view.right -= kBarWidth;
  InvalidateRect(&view);
  // The offset has to be stored before the tooltips are rebuilt, because their rectangles are
  // derived from it.
  m_vOffset = position;
  m_list->RefreshTooltips();
}

void CListViewThumbItems::GetScrollBarRect(bool horizontal, ui::RECT* out) {
  *out = m_list->GetListRect();
  // This mode has no horizontal bar; the caller gets the whole list rectangle back.
  if (horizontal) return;
  out->left = out->right - kBarWidth;
  out->bottom -= 1;
}

void CListViewThumbItems::OnScrollPage(bool horizontal, bool forward) {
  if (horizontal) return;
  const int target = m_vOffset + (forward ? ViewHeight() : -ViewHeight());
  ScrollTo(std::max(0, target));
}

void CListViewThumbItems::ScrollTo(int y) { m_vScroll.ScrollTo(y); }

int CListViewThumbItems::OnMouseWheel(short delta) {
  // While the thumb is being dragged, the drag alone decides the position.
  if (!m_vScroll.visible() || m_vScroll.dragging()) return 0;
  // One row per message, however large the delta.
  if (delta < 0) {
    LineDown();
  } else {
    LineUp();
  }
  return 0;
}

void CListViewThumbItems::LineDown() {
  if (Count() == 0) return;
  // Goes to the next row boundary, so an offset of 100 becomes 157. The limit is the end of the
  // scroll range: with 494 of content in a view of 300, a step from 157 stops at 194 instead of
  // 314.
  const int k = (m_vOffset + kPitchY) / kPitchY;
  const int limit = m_contentRect.height() - ViewHeight();
  ScrollTo(std::min(kPitchY * k, limit));
}

void CListViewThumbItems::LineUp() {
  if (Count() == 0) return;
  // Lands on a row boundary at least one pitch higher, or on the top: 314 goes to 157, 200 goes to
  // 0.
  ScrollTo(std::max(0, kPitchY * ((m_vOffset - kPitchY) / kPitchY)));
}

// Compares against the content height of the last Layout. Relayout runs that at the full list
// width first, so a bar that is no longer needed is noticed here.
void CListViewThumbItems::UpdateScrollBars() {
  const ui::RECT list = m_list->GetListRect();
  if (list.height() < m_contentRect.height()) {
    if (list.height() >= kMinBarListHeight) {
      // The bar takes its width from the grid, which may lose a column and
      // grow a row: the range is that of the grid laid out beside the bar.
      m_vScroll.SetVisible(nullptr, true, true);
      ui::RECT narrowed = list;
      // With 7 items, a list 500 wide has 3 columns and 494 of content; beside the bar 483 remain,
      // which gives 2 columns and 651. The bar must already be visible when Layout runs, since
      // Layout cuts the bar strip from mouse_area_ by that state.
      narrowed.right -= kBarWidth;
      Layout(&narrowed);
    } else if (m_vScroll.visible()) {
      m_vScroll.SetVisible(nullptr, false, true);
    }
    m_vScroll.SetRange(m_contentRect.height() - list.height());
    m_vScroll.SetScrollPos(m_vOffset);
    // The bar's pixel scale may not represent every offset.
    m_vOffset = m_vScroll.ThumbToContent(m_vScroll.position());
  } else if (m_vScroll.visible()) {
    m_vScroll.SetVisible(nullptr, false, true);
    ui::RECT narrowed = list;
    // The narrowing can cost a column: a width of 500 is laid out as 480, so 2 columns instead of
    // 3.
    narrowed.right -= kHiddenBarNarrowing;
    Layout(&narrowed);
    // Never narrower than the items need without a bar.
    if (list.height() < m_contentRect.height()) Layout(&list);
    m_vOffset = 0;
  }
}

// Puts the item's row, with the gap above it, at the top of the view, even if the item was already
// in view. Index 4 in 3 columns has its top at 180 and scrolls to 157.
void CListViewThumbItems::EnsureVisible(int index) {
  if (!m_vScroll.visible() || index < 0 || index >= Count()) return;
  ScrollTo(CellRect(index, columns_).top - kGapTop);
}

// ---- geometry -----------------------------------------------------------------------------------

void CListViewThumbItems::Layout(const ui::RECT* listRect) {
  columns_ = Columns(listRect->width());
  m_contentRect = ContentRect(Count(), columns_);
  // Taken from the real list rectangle, not from the argument, which UpdateScrollBars may have
  // narrowed.
  mouse_area_ = m_list->GetListRect();
  if (m_vScroll.visible()) mouse_area_.right -= kBarWidth;
}

// A bad index, or a grid not laid out yet, gives an empty rectangle. The column test also keeps
// CellRect from dividing by zero.
void CListViewThumbItems::GetItemRect(ui::RECT* out, int index) {
  *out = index < 0 || index >= Count() || columns_ <= 0 ? ui::RECT{} : CellRect(index, columns_);
}

void CListViewThumbItems::GetItemWindowRect(ui::RECT* out, int index) {
  GetItemRect(out, index);
  if (!out->empty()) *out = ToHost(*out);
}

// The result stays in content coordinates, unlike GetItemWindowRect; OnLButtonUp converts it with
// ToHost before testing the pointer.
void CListViewThumbItems::GetItemTextRect(ui::RECT* out, int index) {
  GetItemRect(out, index);
  if (out->empty()) return;
  *out = Inset(*out, g_preferredFaceInUse ? kEditorInset : kEditorInsetOtherFace);
}

int CListViewThumbItems::GetFirstVisibleIndex() {
  if (Count() == 0) return -1;
  // The first item of the row that holds the offset, even if that row is partly scrolled out:
  // offset 200 in 3 columns gives 3.
  return m_vOffset / kPitchY * columns_;
}

// Probes two points, near the view's top left and bottom right, and takes all indices between
// them. A view of 483 x 300 with 2 columns at offset 0 gives 0 to 3, including the second row,
// which is cut off at the bottom.
bool CListViewThumbItems::VisibleRange(int* first, int* last) {
  const int count = Count();
  if (count == 0 || columns_ <= 0) return false;
  ui::RECT view;
  m_list->GetViewRect(&view);
  *first = PitchIndex(ui::POINT{2, m_vOffset}, columns_);
  if (*first < 0 || *first >= count) return false;
  *last = PitchIndex(ui::POINT{std::max(0, view.width() - kCellWidth), m_vOffset + view.height() - 2}, columns_);
  if (*last < 0 || *last >= count) *last = count - 1;
  return true;
}

// Appends to the vectors without clearing them, and a null one is skipped. Entries at the same
// position describe the same item, which RefreshTooltips relies on.
void CListViewThumbItems::GetVisibleItems(std::vector<int>* indices, std::vector<ui::RECT>* rects,
                                          std::vector<std::u16string>* names) {
  int first = 0, last = -1;
  if (!VisibleRange(&first, &last)) return;
  for (int i = first; i <= last; ++i) {
    if (indices) indices->push_back(i);
    if (rects) rects->push_back(ToHost(CellRect(i, columns_)));
    if (names) names->push_back(m_list->GetItem(i)->m_name);
  }
}

// Converts the host point to content coordinates, finds the pitch cell and then checks the real
// cell inside it. In 3 columns, content point 170,200 falls in pitch cell 4, but that cell starts
// at x = 178, so the point is in the gap and misses. in_items is set for gaps too.
int CListViewThumbItems::HitTestEx(ui::POINT pt, ui::RECT* cell, bool* in_items) {
  if (in_items) *in_items = false;
  const ui::RECT& l = m_list->GetListRect();
  if (pt.y < l.top || pt.y > l.bottom || columns_ <= 0) return -1;
  const ui::POINT c{pt.x - l.left, pt.y - l.top + m_vOffset};
  if (!m_contentRect.contains(c)) return -1;
  if (in_items) *in_items = true;
  const int index = c.y / kPitchY * columns_ + c.x / kPitchX;
  // The last row may be partly filled: with 7 items in 3 columns, places 7 and 8 exist but hold
  // nothing.
  if (index >= Count()) return -1;
  const ui::RECT r = CellRect(index, columns_);
  if (!r.contains(c)) return -1;  // the gaps hit nothing
  if (cell) *cell = r;
  return index;
}

int CListViewThumbItems::HitTest(const ui::POINT* pt, ui::RECT* itemRect) { return HitTestEx(*pt, itemRect, nullptr); }

// Callers take this before they clear the selection, so that the cells about to lose their
// highlight are repainted. Selected cells out of view are left out.
ui::RECT CListViewThumbItems::VisibleSelectionRect() {
  int first = 0, last = -1;
  ui::RECT area{};
  if (!VisibleRange(&first, &last)) return area;
  for (int i = first; i <= last; ++i) {
    if (m_list->IsItemSelected(i)) area = ui::union_rect(area, CellRect(i, columns_));
  }
  return area;
}

// ---- icon drawers --------------------------------------------------------------------------------

namespace {
void keep_first(std::map<int, large_icon_drawer_ptr>& map, ILargeIconDrawer* drawer, int imageIndex) {
  if (!drawer) return;
  auto it = map.find(imageIndex);
  if (it != map.end()) {
    // The same drawer registered again under its index must not be freed, because the map still
    // owns it.
    if (it->second.get() != drawer) drawer->Free();
    return;
  }
  map.emplace(imageIndex, large_icon_drawer_ptr(drawer));
}
}  // namespace

void CListViewThumbItems::AddIconDrawer(ILargeIconDrawer* drawer, int imageIndex) {
  keep_first(drawers_, drawer, imageIndex);
}

void CListViewThumbItems::AddXPIconDrawer(ILargeIconDrawer* drawer, int imageIndex) {
  if (imageIndex == -1) {
    // The call takes over the drawer, so one that is not kept has to be freed here.
    if (drawer) drawer->Free();
    return;
  }
  keep_first(xp_drawers_, drawer, imageIndex);
}

// The map keeps ownership; the pointer is only lent.
ILargeIconDrawer* CListViewThumbItems::GetIconDrawer(int imageIndex) {
  // Every supported system takes the later systems' drawers.
  auto it = drawers_.find(imageIndex);
  return it == drawers_.end() ? nullptr : it->second.get();
}

// ---- drawing ------------------------------------------------------------------------------------------

void CListViewThumbItems::Draw(ui::dc* dc, const ui::RECT* clip, bool drawScrollBars) {
  const int count = Count();
  if (count > 0 && columns_ > 0) {
    const ui::RECT host_clip = clip ? *clip : m_list->GetListRect();
    ui::font_ptr old_font = dc->select_font(EnsureUiFont());
    const ui::RECT& l = m_list->GetListRect();
    // The clip is moved into content coordinates and cut to the content, which bounds the cells
    // the loop has to visit.
    ui::RECT c = ui::intersect_rect(ui::offset_rect(host_clip, -l.left, -l.top + m_vOffset), m_contentRect);
    if (!c.empty()) {
      // Keeps a clip that ends on a row boundary from pulling in the next row: a bottom of 314
      // would count as row 2, 312 is still row 1.
      c.bottom -= 2;
      const int first = PitchIndex(ui::POINT{c.left, c.top}, columns_);
      int last = PitchIndex(ui::POINT{c.right, c.bottom}, columns_);
      if (last < 0 || last >= count) last = count - 1;
      IListViewMsg* msg = m_list->GetOwnerMsg();
      CThumbItemRenderer* renderer = m_list->GetRenderer();
      // Every name in the colour the list was asked to draw with, whatever
      // the owner drew the cell before with.
      const ui::COLORREF name_color = dc->text_color();
      for (int i = first; i >= 0 && i < count && i <= last; ++i) {
        const ui::RECT cell = ToHost(CellRect(i, columns_));
        // The range runs in reading order and so includes cells beside a narrow clip; those are
        // skipped.
        if (ui::intersect_rect(cell, host_clip).empty()) continue;
        CListItem* item = m_list->GetItem(i);
        dc->set_text_color(name_color);
        // Selection wins over hover: a cell that is both is drawn as selected.
        const int state = m_list->IsItemSelected(i) ? 2 : i == m_hotIndex ? 1 : 0;
        CGdiObj* image = msg ? msg->GetItemThumbnail(i) : nullptr;
        if (image) {
          item->DrawThumbnail(dc, &cell, image, renderer, state);
        } else {
          item->DrawIcon(dc, &cell, GetIconDrawer(item->m_imageIndex), renderer, state);
        }
        const bool hot = delete_hot_ && i == m_hotIndex;
        if (msg) {
          // delete_rect_ is relative to the cell's corner; OnMouseMove places it the same way, so
          // the drawn button and the tested one coincide.
          const ui::RECT button = ui::offset_rect(delete_rect_, cell.left, cell.top);
          msg->DrawItemButton(m_list->GetListId(), dc, &button, i, 0, hot);
          msg->DrawItem(m_list->GetListId(), dc, &cell, i, hot ? 1 : 0);
        }
      }
      dc->set_text_color(name_color);
    }
    dc->select_font(old_font);
    if (band_active_ && !m_bandRect.empty()) DrawRubberBand(m_bandRect, dc, &host_clip);
  }
  if (drawScrollBars) m_vScroll.Draw(dc, clip);
}

// ---- mouse and keys ----------------------------------------------------------------------------------

int CListViewThumbItems::OnLButtonDown(const ui::POINT* pt) {
  // The bar gets the press first. If it takes it, neither a pressed item nor a band is recorded.
  if (!m_vScroll.OnLButtonDown(*pt)) {
    m_pressedIndex = HitTest(pt, nullptr);
    // A press on a gap or on empty space starts a rubber band instead of an item click.
    if (m_pressedIndex < 0) {
      band_active_ = true;
      m_bandRect = ui::RECT{};
    }
    press_ = *pt;
    if (m_list->GetOwnerWnd()) ui::set_capture(m_list->GetOwnerWnd());
    m_noDrag = false;
  }
  // Dragging out needs the LV_DRAG_OUT flag and a press within mouse_area_. This has to come after
  // the reset above, or it would be undone.
  if (!mouse_area_.contains(*pt) || !(m_list->GetFlags() & LV_DRAG_OUT)) m_noDrag = true;
  if (m_vScroll.dragging()) g_listScrollThumbDrag = true;
  return 0;
}

int CListViewThumbItems::OnMouseMove(const ui::POINT* pt, UINT keyFlags) {
  const bool bar = m_vScroll.OnMouseMove(*pt);
  // The global flag also stops hover and drag handling in other lists while one list's thumb is
  // held.
  if (m_vScroll.dragging() || g_listScrollThumbDrag) return bar ? 1 : 0;

  if (band_active_) {
    const ui::RECT& l = m_list->GetListRect();
    // The band lives in host coordinates and is cut first to the list, then to the content's size.
    ui::RECT band = ui::intersect_rect(list_gesture::BandBetween(press_, *pt), l);
    band = ui::intersect_rect(band, ui::offset_rect(m_contentRect, l.left, l.top));
    // Old and new band together, so that the previous outline disappears when the band shrinks.
    const ui::RECT area = ui::union_rect(m_bandRect, band);
    // The band repaints the owner window itself, without erasing.
    if (!area.empty() && m_list->GetOwnerWnd()) ui::invalidate_rect(m_list->GetOwnerWnd(), &area, false);
    m_bandRect = band;
    return 1;
  }

  if ((keyFlags & ui::MK_LBUTTON) && !m_noDrag && press_.x != -1 && mouse_area_.contains(*pt) &&
      list_gesture::PastDragThreshold(press_, *pt)) {
    // Limits a press to one drag: later moves do not pass the test above until the release resets
    // the flag.
    m_noDrag = true;
    ui::release_capture();
    const int h = HitTest(pt, nullptr);
    if (h >= 0) {
      CIndexSet& selection = m_list->GetSelection();
      ui::RECT area = CellRect(h, columns_);
      // Dragging an unselected item first makes it the only selection; dragging a selected one
      // takes the whole selection along.
      if (!selection.Contains(h)) {
        area = ui::union_rect(area, VisibleSelectionRect());
        selection.Clear();
        selection.Insert(h);
      }
      RepaintContent(area);
    }
    // Sent even when the pointer has left every item.
    if (m_list->GetOwnerWnd()) ui::send_message(m_list->GetOwnerWnd(), WM_LIST_BEGIN_DRAG, 0, 0);
    return 1;
  }

  const int h = HitTest(pt, nullptr);
  if (h != m_hotIndex) {
    // The entered cell and, unless it is selected, the one left behind share one repaint.
    ui::RECT area{};
    if (h >= 0) area = CellRect(h, columns_);
    if (m_hotIndex >= 0 && m_hotIndex < Count() && !m_list->IsItemSelected(m_hotIndex))
      area = ui::union_rect(area, CellRect(m_hotIndex, columns_));
    m_hotIndex = h;
    delete_hot_ = false;  // the button belonged to the item left behind
    RepaintContent(area);
    return 0;
  }
  // The same item: follow its delete button.
  if (m_hotIndex >= 0) {
    const ui::RECT cell = ToHost(CellRect(m_hotIndex, columns_));
    const ui::RECT button = ui::offset_rect(delete_rect_, cell.left, cell.top);
    const bool inside = button.contains(*pt);
    if (inside != delete_hot_) {
      delete_hot_ = inside;
      InvalidateRect(&button);
    }
  } else if (delete_hot_) {
    delete_hot_ = false;
  }
  return 0;
}

// Reads m_bandRect, so the caller clears that only afterwards. With items 1 and 2 selected and a
// band over 2 and 3, the result is 2 and 3; with Ctrl the touched items toggle, leaving 1 and 3.
void CListViewThumbItems::ApplyRubberBand() {
  int first = 0, last = -1;
  CIndexSet& selection = m_list->GetSelection();
  const bool ctrl = list_gesture::CtrlDown();
  ui::RECT area{};
  if (!ctrl) {
    area = VisibleSelectionRect();
    selection.Clear();
  }
  const ui::RECT& l = m_list->GetListRect();
  // The reverse of ToHost: the band is brought to content coordinates to be compared with cells.
  const ui::RECT band = ui::offset_rect(m_bandRect, -l.left, -l.top + m_vOffset);
  if (VisibleRange(&first, &last)) {
    for (int i = first; i <= last; ++i) {
      const ui::RECT cell = CellRect(i, columns_);
      if (ui::intersect_rect(cell, band).empty()) continue;
      if (!selection.Contains(i)) {
        selection.Insert(i);
      } else if (ctrl) {
        selection.Erase(i);
      }
      area = ui::union_rect(area, cell);
    }
  }
  RepaintContent(area);
}

int CListViewThumbItems::OnLButtonUp(const ui::POINT* pt) {
  m_noDrag = false;
  ui::release_capture();
  g_listScrollThumbDrag = false;
  IListViewMsg* msg = m_list->GetOwnerMsg();
  // Runs last on every way out, because the code below still asks whether the thumb is being
  // dragged.
  auto release_bars = [&] {
    if (m_vScroll.visible()) m_vScroll.OnLButtonUp(*pt);
  };

  if (band_active_) {
    band_active_ = false;
    // An empty band is a plain click on empty space and goes on below, where it clears the
    // selection.
    if (!m_bandRect.empty()) {
      if (m_list->GetOwnerWnd()) ui::invalidate_rect(m_list->GetOwnerWnd(), &m_bandRect, false);
      ApplyRubberBand();
      m_bandRect = ui::RECT{};
      if (msg) msg->OnSelectionChanged();
      release_bars();
      return 0;
    }
  }
  if (!m_list->GetListRect().contains(*pt)) {
    release_bars();
    return 0;
  }

  CIndexSet& selection = m_list->GetSelection();
  ui::RECT cell{};
  // An item's click counts only if press and release hit the same item; releasing on another one
  // leaves the selection alone.
  const int h = HitTest(pt, &cell);
  ui::RECT area = cell;
  if (h < 0) {
    if (!list_gesture::CtrlDown() && !selection.Empty() && !m_vScroll.dragging() &&
        (!m_vScroll.visible() || pt->x < VBarRect().left)) {
      area = ui::union_rect(area, VisibleSelectionRect());
      selection.Clear();
    }
    m_pressedIndex = -1;
  } else if (h == m_pressedIndex) {
    // A partly shown item comes into view.
    const int view = ViewHeight();
    if (cell.top < m_vOffset && cell.bottom >= m_vOffset) {
      ScrollTo(cell.top);
    } else if (cell.top >= m_vOffset && cell.top < m_vOffset + view && cell.bottom >= m_vOffset + view) {
      // With a view of 300 at offset 0, a cell from 180 to 314 scrolls to 14, which just shows its
      // bottom edge.
      ScrollTo(cell.bottom - view);
    }
    area = ui::union_rect(area, VisibleSelectionRect());
    if (list_gesture::CtrlDown()) {
      // Erase reports whether the item was selected, so this toggles it.
      if (!selection.Erase(h)) selection.Insert(h);
    } else if (list_gesture::ShiftDown()) {
      // The range starts at the largest selected index: with 2 and 5 selected, a Shift click on 3
      // leaves 3 to 5. Without a selection it starts at 0.
      const int anchor = selection.Empty() ? 0 : selection.Largest();
      const int from = std::min(anchor, h), to = std::max(anchor, h);
      selection.Clear();
      for (int i = from; i <= to; ++i) {
        selection.Insert(i);
        area = ui::union_rect(area, CellRect(i, columns_));
      }
    } else {
      // Only a click on the label of an item that was already the sole selection arms a rename, so
      // this must be tested before the selection is rebuilt.
      if (selection.Size() == 1 && selection.Contains(h) && msg) {
        ui::RECT text;
        GetItemTextRect(&text, h);
        if (ToHost(text).contains(*pt) && msg->CanEditItem(h)) m_list->ArmRenameTimer(h);
      }
      selection.Clear();
      selection.Insert(h);
    }
  }
  RepaintContent(area);
  if (msg) {
    // The hot button is the hot item's; an item that moved under the
    // pointer since is clicked, not its button.
    if (h >= 0 && delete_hot_ && h == m_hotIndex) {
      msg->OnItemButtonClick(m_list->GetListId(), 0, h);
    } else {
      // Sent for a click on an item already selected as well, so the owner cannot assume that
      // anything changed.
      msg->OnSelectionChanged();
    }
  }
  release_bars();
  return 0;
}

int CListViewThumbItems::OnRButtonDown(const ui::POINT* pt) {
  m_pressedIndex = HitTest(pt, nullptr);
  return 0;
}

int CListViewThumbItems::OnRButtonUp(const ui::POINT* pt) {
  if (!m_list->GetListRect().contains(*pt)) return 0;
  bool in_items = false;
  const int h = HitTestEx(*pt, nullptr, &in_items);
  if (h < 0 && m_vScroll.visible() && pt->x >= VBarRect().left) return 0;
  CIndexSet& selection = m_list->GetSelection();
  // A right click on a selected item keeps the whole selection for the menu. Any other item
  // becomes the only selection, and empty space clears it; the owner then gets -1 as the index.
  if (h < 0 || !selection.Contains(h)) {
    ui::RECT area = VisibleSelectionRect();
    selection.Clear();
    if (h >= 0) {
      selection.Insert(h);
      area = ui::union_rect(area, CellRect(h, columns_));
    }
    RepaintContent(area);
  }
  m_pressedIndex = -1;
  if (IListViewMsg* msg = m_list->GetOwnerMsg()) msg->OnItemContextMenu(m_list->GetListId(), h);
  return 1;
}

// Press and release at one point, so the release finds the same item and the press state is reset
// as after a real click.
void CListViewThumbItems::ClickAt(ui::POINT pt) {
  OnLButtonDown(&pt);
  OnLButtonUp(&pt);
}

int CListViewThumbItems::OnKeyDown(UINT vk) {
  IListViewMsg* msg = m_list->GetOwnerMsg();
  if (vk == 0x41 && list_gesture::CtrlDown()) {
    m_list->SelectAll();
    return 0;
  }
  const bool arrow = vk == ui::VK_DOWN || vk == ui::VK_UP || vk == ui::VK_LEFT || vk == ui::VK_RIGHT;
  if (!arrow) {
    if (msg) msg->OnKeyDown(vk);
    return 0;
  }
  CIndexSet& selection = m_list->GetSelection();
  const int count = Count();
  if (selection.Empty() || count == 0) {
    const ui::RECT& l = m_list->GetListRect();
    // Without a selection the first arrow selects instead of moving. At offset 0 the point lies in
    // the first cell, which spans 16 to 162 across and 23 to 157 down.
    ClickAt(ui::POINT{l.left + kKeyClick.x, l.top + kKeyClick.y});
    return 0;
  }
  // Arrows move from the largest selected index.
  const int anchor = selection.Largest();
  int target = anchor;
  switch (vk) {
    // Down stops at the last item: from 5 in a grid of 7 items and 3 columns it goes to 6. Up
    // stays put in the first row, while Left and Right run on across row ends.
    case ui::VK_DOWN: target = std::min(anchor + columns_, count - 1); break;
    case ui::VK_UP: target = anchor - columns_ < 0 ? anchor : anchor - columns_; break;
    case ui::VK_LEFT: target = std::max(anchor - 1, 0); break;
    default: target = std::min(anchor + 1, count - 1); break;
  }
  const ui::RECT cell = CellRect(target, columns_);
  if (vk == ui::VK_DOWN || vk == ui::VK_RIGHT) {
    // Moving down puts the target's top at the view's top; moving up places its bottom 23 above
    // the view's bottom.
    if (cell.bottom - m_vOffset > ViewHeight()) ScrollTo(cell.top);
  } else if (cell.top < m_vOffset) {
    ScrollTo(std::max(0, cell.bottom - ViewHeight() + kGapTop));
  }
  ui::RECT area = cell;
  for (int i : selection.Items()) {
    // Indices at or beyond the count have no cell to repaint.
    if (i < count) area = ui::union_rect(area, CellRect(i, columns_));
  }
  selection.Clear();
  selection.Insert(target);
  RepaintContent(area);
  if (msg) msg->OnKeyDown(vk);
  return 1;
}

// Drops a press without applying it: the band selects nothing, and a press_ of -1 keeps later
// moves with the button down from starting a drag.
void CListViewThumbItems::CancelMode() {
  m_pressedIndex = -1;
  m_noDrag = false;
  band_active_ = false;
  press_ = ui::POINT{-1, -1};
}

// One rectangle serves all cells, so a later call replaces the earlier one.
void CListViewThumbItems::AddItemButtonRect(ui::RECT rect) { delete_rect_ = rect; }

}  // namespace client
