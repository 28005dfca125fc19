/*
 * Shows a list as rows under a header of columns, and handles its layout, scrolling, drawing,
 * mouse and keys. Row rectangles are kept in content coordinates, which start at the list's top
 * left and count the header's height; ToHost turns them into window coordinates. Vertical
 * scrolling is an offset applied on use, while horizontal scrolling moves the header's columns
 * themselves. Scroll bars take their room from the items area, so Layout has to run again after a
 * bar appears or goes. A button press records a row, a band or a drag start, which the moves and
 * the release then read to change the list's selection.
 */
#include "client/views/list_details_items.h"

#include <algorithm>

#include "client/kit/fonts.h"
#include "client/kit/thumb_item_renderer.h"
#include "client/views/list_gestures.h"
#include "client/views/list_view.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

namespace client {

using namespace details_geometry;

// The header gets a pointer back to this object, through which it repaints rows, reaches the bars
// and asks for a new layout.
CLVDUIListItems::CLVDUIListItems(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint)
    : CListItemsBase(list, owner, repaint), header_(this) {
  header_.SetOwner(owner);
}

CLVDUIListItems::~CLVDUIListItems() = default;

int CLVDUIListItems::Count() const { return m_list->GetItemCount(); }

// Only the vertical offset is subtracted, as horizontal scrolling already sits in the column
// positions. With the list's top at 20 and an offset of 30, content y 100 becomes 90.
ui::RECT CLVDUIListItems::ToHost(const ui::RECT& c) const {
  const ui::RECT& l = m_list->GetListRect();
  return ui::offset_rect(c, l.left, l.top - m_vOffset);
}

// With a header of 24 and rows of 20, row 3 spans 84 to 104. The index is not checked here.
ui::RECT CLVDUIListItems::RowRect(int index) const {
  const int top = header_height_ + row_height_ * index;
  return ui::RECT{0, top, header_.GetTotalWidth(), top + row_height_};
}

void CLVDUIListItems::RepaintHost(const ui::RECT& host) { InvalidateRect(&host); }

void CLVDUIListItems::RepaintContent(const ui::RECT& content, bool cut_to_list) {
  if (content.empty()) return;
  ui::RECT r = ToHost(content);
  if (cut_to_list) r = ui::intersect_rect(r, m_list->GetListRect());
  InvalidateRect(&r);
}

// ---- columns ------------------------------------------------------------------------------------

int CLVDUIListItems::InsertColumn(const std::u16string* title, int width) {
  const int c = header_.AddColumn(title ? *title : std::u16string(), width);
  // Items have a text for every column after the first; spares get theirs
  // when they are reused.
  if (c > 0) {
    // Column k has its text at m_columns[k - 1], so once column 3 is added each item needs three
    // entries.
    for (int i = 0; i < Count(); ++i) {
      if (CListItem* item = m_list->GetItem(i)) item->m_columns.resize(static_cast<size_t>(c));
    }
  }
  m_list->SetHeaderColumnCount(header_.GetColumnCount());
  SetContentWidth(header_.GetTotalWidth());
  return c;
}

bool CLVDUIListItems::DeleteColumn(int column) {
  if (!header_.RemoveColumn(column)) return false;
  m_list->SetHeaderColumnCount(header_.GetColumnCount());
  SetContentWidth(header_.GetTotalWidth());
  return true;
}

void CLVDUIListItems::ScrollColumns(int dx) {
  header_.ScrollColumns(dx);
  // Titles and cells move together, so the repaint reaches from the header's top to the bottom of
  // the items area.
  RepaintHost(ui::RECT{header_.GetRect().left, header_.GetRect().top, header_.GetRect().right, items_rect_.bottom});
}

void CLVDUIListItems::AddSmallIcon(ui::image_ptr icon, int imageIndex) {
  if (imageIndex == -1) return;
  auto it = small_icons_.find(imageIndex);
  // A lookup of an unknown index leaves an empty entry that a real icon
  // may still fill.
  if (it != small_icons_.end() && it->second) return;
  small_icons_[imageIndex] = std::move(icon);
  // A grey copy may have been made from the entry while it was still empty. Dropping it makes
  // IconFor build a new one from the real icon.
  grey_icons_.erase(imageIndex);
}

// Looking up an unknown index inserts an empty entry, the kind AddSmallIcon may fill later. Grey
// versions are made at the first request and kept per image index, so drawing does not convert an
// icon again for each row.
ui::image_ptr CLVDUIListItems::IconFor(const CListItem* item) {
  const ui::image_ptr& icon = small_icons_[item->m_imageIndex];
  if (!(item->m_state & LIST_ITEM_GREY_ICON)) return icon;
  auto it = grey_icons_.find(item->m_imageIndex);
  if (it == grey_icons_.end()) it = grey_icons_.emplace(item->m_imageIndex, MakeGrayIcon(icon)).first;
  return it->second;
}

// ---- scrolling -------------------------------------------------------------------------------------

void CLVDUIListItems::OnHScroll(int position) {
  // The columns hold their scrolled places, so they are moved by the difference: going from 30 to
  // 50 passes 20. It has to be taken before m_hOffset is overwritten.
  ScrollColumns(position - m_hOffset);
  m_hOffset = position;
}

void CLVDUIListItems::OnVScroll(int position) {
  InvalidateRect(&items_rect_);
  m_vOffset = position;
  m_list->RefreshTooltips();
}

void CLVDUIListItems::GetScrollBarRect(bool horizontal, ui::RECT* out) {
  const ui::RECT l = m_list->GetListRect();
  *out = l;
  // A list this small keeps the whole list rectangle as the answer. Otherwise, when both bars
  // show, each stops kBar short of the shared corner so that they do not overlap.
  if (l.width() <= 16 || l.height() <= 16) return;
  if (horizontal) {
    *out = ui::RECT{l.left + 1, l.bottom - kBar, m_vScroll.visible() ? l.right - kBar : l.right - 1, l.bottom};
  } else {
    *out = ui::RECT{l.right - 18, l.top, l.right - 1, m_hScroll.visible() ? l.bottom - kBar : l.bottom - 1};
  }
}

void CLVDUIListItems::OnScrollPage(bool horizontal, bool forward) {
  // Paging sideways is ignored. A vertical page is the height of the items area, and the lower end
  // is cut at 0 here.
  if (horizontal) return;
  const int h = items_rect_.height();
  ScrollTo(std::max(0, m_vOffset + (forward ? h : -h)));
}

void CLVDUIListItems::ScrollTo(int y) { m_vScroll.ScrollTo(y); }

void CLVDUIListItems::LineDown() {
  if (Count() == 0) return;
  // This rounds to a row boundary: with rows of 20, offsets 40 and 50 both lead to 60. The target
  // is capped at the content height less the items height, where the last row touches the bottom.
  const int k = (m_vOffset + row_height_) / row_height_;
  ScrollTo(std::min(row_height_ * k, m_contentRect.height() - items_rect_.height()));
}

void CLVDUIListItems::LineUp() {
  if (Count() == 0) return;
  // From 40 this goes to 20. From 10 the division truncates to 0, so the list stops at its top.
  ScrollTo(std::max(0, row_height_ * ((m_vOffset - row_height_) / row_height_)));
}

// One message moves one row whatever the size of `delta`; just its sign counts. Without a visible
// bar, or while its thumb is dragged, the wheel does nothing.
int CLVDUIListItems::OnMouseWheel(short delta) {
  if (!m_vScroll.visible() || m_vScroll.dragging()) return 0;
  if (delta < 0) {
    LineDown();
  } else {
    LineUp();
  }
  ui::POINT cursor;
  // The rows have moved under a pointer that stood still, so the hot row is found again here
  // instead of waiting for the next mouse move.
  if (ui::get_cursor_pos(&cursor) && m_list->GetOwnerWnd() && ui::screen_to_client(m_list->GetOwnerWnd(), &cursor)) {
    const int old = m_hotIndex;
    const int h = HitTest(&cursor, nullptr);
    if (h != old) {
      m_hotIndex = h;
      if (h >= 0) RepaintContent(RowRect(h), true);
      if (old >= 0) RepaintContent(RowRect(old), true);
    }
  }
  return 0;
}

// Used where the vertical bar is already showing and the room or the content has changed. The bar
// is hidden once everything fits; otherwise its range and the offset are brought back within
// bounds.
void CLVDUIListItems::FitVScroll() {
  const int content = m_contentRect.height();
  const int items = items_rect_.height();
  if (content <= items) {
    if (m_vScroll.visible()) {
      m_vScroll.SetVisible(nullptr, false, true);
      m_vOffset = 0;
      // The hidden bar gives its width back to the items area.
      Layout(&m_list->GetListRect());
    }
    return;
  }
  m_vScroll.SetRange(content - items);
  // A taller area or fewer rows can leave the old offset past the end. With 500 of content and 300
  // of view the offset may run from 0 to 200.
  m_vOffset = std::clamp(m_vOffset, 0, content - items);
  m_vScroll.SetScrollPos(m_vOffset);
  m_vScroll.SetVisible(nullptr, true, true);
}

void CLVDUIListItems::UpdateScrollBars() {
  const ui::RECT& list = m_list->GetListRect();
  const int content = m_contentRect.height();
  if (items_rect_.height() < content) {
    m_vScroll.SetRange(content - items_rect_.height());
    m_vScroll.SetScrollPos(m_vOffset);
    // The offset is read back from the thumb's position, so the rows are drawn at the place the
    // bar stands for.
    m_vOffset = m_vScroll.ThumbToContent(m_vScroll.position());
    // A list lower than kMinBarList gets no bar although its rows overflow. Layout runs just when
    // visibility changes, since that alone alters the items area here.
    if (list.height() >= kMinBarList) {
      const bool was = m_vScroll.visible();
      m_vScroll.SetVisible(nullptr, true, true);
      if (!was) Layout(&list);
    } else if (m_vScroll.visible()) {
      m_vScroll.SetVisible(nullptr, false, true);
      Layout(&list);
    }
  } else if (m_vScroll.visible()) {
    m_vScroll.SetVisible(nullptr, false, true);
    Layout(&list);
    m_vOffset = 0;
  }
  // The header is placed from items_rect_, so this has to follow the layouts above, which may have
  // narrowed that area for the bar.
  const ui::RECT header{items_rect_.left, items_rect_.top - header_height_, items_rect_.right, items_rect_.top};
  header_.SetRect(&header, false);
  SetContentWidth(header_.GetTotalWidth());
}

void CLVDUIListItems::EnsureVisible(int index) {
  if (!m_vScroll.visible() || index < 0 || index >= Count()) return;
  // Taking the header off turns the row's content position into an offset: row 3 with rows of 20
  // gives 60. The row goes to the top of the view even if it was already visible, as far as the
  // range allows.
  ScrollTo(RowRect(index).top - header_height_);
}

void CLVDUIListItems::Reset() {
  // The columns go back to their unscrolled places before the base resets, while m_hOffset still
  // tells how far they were moved.
  header_.ScrollColumns(-m_hOffset);
  CListItemsBase::Reset();
  header_.UpdateHScroll();
}

// ---- geometry ---------------------------------------------------------------------------------------

void CLVDUIListItems::Layout(const ui::RECT* listRect) {
  // The rectangle starts below the header, so its height is that of the rows alone: ten rows of 20
  // under a header of 24 give 24 to 224. Bars are read here but not changed, so callers set their
  // visibility first.
  m_contentRect = ui::RECT{0, header_height_, header_.GetTotalWidth(), header_height_ + row_height_ * Count()};
  items_rect_ = *listRect;
  items_rect_.top += header_height_;
  if (m_vScroll.visible()) items_rect_.right -= kBar;
  if (m_hScroll.visible()) items_rect_.bottom -= kBar;
}

int CLVDUIListItems::HitTest(const ui::POINT* pt, ui::RECT* itemRect) {
  if (!items_rect_.contains(*pt)) return -1;
  const ui::RECT& l = m_list->GetListRect();
  // The unscrolled point is tested here, which rejects clicks to the right of the header's total
  // width and below rows that do not fill the view.
  if (!m_contentRect.contains(ui::POINT{pt->x - l.left, pt->y - l.top})) return -1;
  // With an offset of 30, a header of 24, rows of 20 and a point 60 below the list's top, this is
  // (30 + 60 - 24) / 20 = 3. The items_rect_ test above keeps the sum from going negative.
  const int row = (m_vOffset + pt->y - l.top - header_height_) / row_height_;
  if (row >= Count()) return -1;
  if (itemRect) *itemRect = RowRect(row);
  return row;
}

void CLVDUIListItems::GetItemRect(ui::RECT* out, int index) { *out = RowRect(index); }

void CLVDUIListItems::GetItemWindowRect(ui::RECT* out, int index) { *out = ToHost(RowRect(index)); }

void CLVDUIListItems::GetVisibleItems(std::vector<int>* indices, std::vector<ui::RECT>* rects,
                                      std::vector<std::u16string>* names) {
  const int count = Count();
  if (count == 0) return;
  const int first = m_vOffset / row_height_;
  // The range is inclusive and may hold one row that starts exactly at the lower edge: offset 0,
  // height 100 and rows of 20 give last = 5, whose top is at 100. The cap at count - 1 keeps it a
  // real index.
  const int last = std::min((items_rect_.bottom + m_vOffset - items_rect_.top) / row_height_, count - 1);
  for (int i = first; i <= last; ++i) {
    if (indices) indices->push_back(i);
    if (rects) rects->push_back(ToHost(RowRect(i)));
    if (names) names->push_back(m_list->GetItem(i)->m_name);
  }
}

int CLVDUIListItems::GetFirstVisibleIndex() { return Count() == 0 ? -1 : m_vOffset / row_height_; }

void CLVDUIListItems::GetItemTextRect(ui::RECT* out, int index) {
  *out = ui::RECT{};
  int from = 0;
  const std::vector<ui::RECT> columns = ColumnsToDraw(&from);
  // The result stays empty for an index out of range or when no column is in view; OnLButtonUp
  // reads that as nowhere to start a rename.
  if (columns.empty() || index < 0 || index >= Count()) return;
  // A name column scrolled to the left leaves no room to edit in.
  if (columns[static_cast<size_t>(from)].left < items_rect_.left - 2) return;
  // Columns are in window coordinates and rows in content coordinates. The list's left is taken
  // off the column's edge, so the result is in content coordinates and ToHost applies to it.
  const ui::RECT& l = m_list->GetListRect();
  const ui::RECT row = RowRect(index);
  const int inset = g_preferredFaceInUse ? 2 : 4;
  *out = ui::RECT{kNameLeft, row.top + inset, columns.front().right - l.left - 6, row.bottom - inset};
}

// Of five columns with 1 to 3 in view, this returns the rectangles of 0 to 3 and sets
// *visible_from to 1. With none in view the result is empty and *visible_from is left alone, so
// callers give it a value beforehand and test for emptiness.
std::vector<ui::RECT> CLVDUIListItems::ColumnsToDraw(int* visible_from) {
  std::vector<ui::RECT> all;
  int first_visible = -1, last_visible = -1;
  for (int c = 0; c < header_.GetColumnCount(); ++c) {
    const ui::RECT r = header_.GetColumnRect(c);
    all.push_back(r);
    if (r.right > 0 && r.left < items_rect_.right) {
      if (first_visible < 0) first_visible = c;
      last_visible = c;
    }
  }
  if (last_visible < 0) return {};
  // Kept from column 0 so that a position is still a column number.
  all.resize(static_cast<size_t>(last_visible + 1));
  if (visible_from) *visible_from = first_visible;
  return all;
}

// The box around the selected rows in view, in content coordinates. Callers take it before they
// change the selection, so the rows that lose their highlight are repainted. Looking at visible
// rows alone keeps it cheap for a huge selection.
ui::RECT CLVDUIListItems::VisibleSelectionRect() {
  const int count = Count();
  if (count == 0) return {};
  const int first = m_vOffset / row_height_;
  const int last = std::min((items_rect_.bottom + m_vOffset - items_rect_.top) / row_height_, count - 1);
  ui::RECT area{};
  for (int i = first; i <= last; ++i) {
    if (m_list->IsItemSelected(i)) area = ui::union_rect(area, RowRect(i));
  }
  return area;
}

// ---- drawing -------------------------------------------------------------------------------------------

void CLVDUIListItems::Draw(ui::dc* dc, const ui::RECT* clip, bool drawScrollBars) {
  const ui::RECT host_clip = clip ? *clip : m_list->GetListRect();
  // The header and the bars lie outside items_rect_, so they are drawn before clipping is narrowed
  // to that area.
  header_.Draw(dc, &host_clip);
  if (drawScrollBars) {
    m_hScroll.Draw(dc, clip);
    m_vScroll.Draw(dc, clip);
  }
  const int count = Count();
  if (count == 0) return;
  const int first = m_vOffset / row_height_;
  const int last = std::min((items_rect_.bottom + m_vOffset - items_rect_.top) / row_height_, count - 1);
  const int level = dc->save();
  ui::font_ptr old_font = dc->select_font(EnsureUiFont());
  const ui::COLORREF old_color = dc->set_text_color(kRowText);
  dc->set_bk_mode(ui::TRANSPARENT);
  dc->intersect_clip_rect(items_rect_);
  DrawRows(dc, host_clip, first, last);
  // The band is drawn after the rows so that it lies over them.
  if (band_active_ && !m_bandRect.empty()) DrawRubberBand(m_bandRect, dc, &host_clip);
  dc->set_text_color(old_color);
  dc->select_font(old_font);
  dc->restore(level);
}

void CLVDUIListItems::DrawRows(ui::dc* dc, const ui::RECT& clip, int first, int last) {
  int from = 0;
  std::vector<ui::RECT> columns = ColumnsToDraw(&from);
  if (columns.empty()) return;
  const ui::RECT& l = m_list->GetListRect();
  IListViewMsg* msg = m_list->GetOwnerMsg();
  CThumbItemRenderer* renderer = m_list->GetRenderer();
  const int list_id = m_list->GetListId();
  for (int a = first; a <= last; ++a) {
    const int top = l.top + header_height_ + row_height_ * a - m_vOffset;
    const ui::RECT row{l.left, top, l.left + items_rect_.width(), top + row_height_};
    // Rows outside the area being repainted are skipped before the renderer or the owner is asked
    // for anything.
    if (ui::intersect_rect(row, clip).empty()) continue;
    CListItem* item = m_list->GetItem(a);
    if (!item) continue;
    // Selection outranks the pointer: a selected row is 2 even when hot, a row that is just hot is
    // 1, any other 0.
    const int state = m_list->IsItemSelected(a) ? 2 : a == m_hotIndex ? 1 : 0;
    // Every name in the row colour, whatever the owner drew the row before
    // this one with.
    dc->set_text_color(kRowText);
    item->DrawRow(dc, &row, IconFor(item), icon_width_, icon_height_, &columns, renderer, state);
    if (!msg) continue;
    if (!msg->DrawItem(list_id, dc, &row, a, state)) {
      // The owner draws single cells just when its DrawItem returned false. Column 0 is left out,
      // as item->DrawRow has already run for the row, and columns scrolled off to the left are
      // skipped through `from`.
      for (size_t k = static_cast<size_t>(std::max(from, 1)); k < columns.size(); ++k) {
        const ui::RECT cell{columns[k].left, row.top, columns[k].right, row.bottom};
        msg->DrawItemColumn(dc, &cell, a, static_cast<int>(k));
      }
    }
    for (size_t b = 0; b < item_buttons_.size(); ++b) {
      // Button rectangles are relative to the row's top left corner, so one set serves all rows.
      const ui::RECT button = ui::offset_rect(item_buttons_[b], row.left, row.top);
      msg->DrawItemButton(list_id, dc, &button, a, static_cast<int>(b), static_cast<int>(b) == hot_button_);
    }
  }
}

// ---- mouse and keys -------------------------------------------------------------------------------------

int CLVDUIListItems::OnLButtonDown(const ui::POINT* pt) {
  header_.OnLButtonDown(*pt);
  m_hScroll.OnLButtonDown(*pt);
  // A press taken by the vertical bar, or outside the items area, belongs to no row and starts no
  // band.
  if (m_vScroll.OnLButtonDown(*pt) || !items_rect_.contains(*pt)) {
    m_pressedIndex = -1;
  } else {
    m_pressedIndex = HitTest(pt, nullptr);
    // A press in the items area that hits no row starts a rubber band. It stays empty until the
    // pointer moves, which lets the release tell a drag from a click.
    if (m_pressedIndex < 0 && pt->y >= items_rect_.top) {
      band_active_ = true;
      m_bandRect = ui::RECT{};
    }
    m_noDrag = false;
    // With the capture set, moves and the release still arrive when the pointer leaves the window.
    if (m_list->GetOwnerWnd()) ui::set_capture(m_list->GetOwnerWnd());
  }
  press_ = *pt;
  // This must follow the reset of m_noDrag above, or a list without LV_DRAG_OUT could start a
  // drag.
  if (!(m_list->GetFlags() & LV_DRAG_OUT)) m_noDrag = true;
  if (m_vScroll.dragging() || m_hScroll.dragging()) g_listScrollThumbDrag = true;
  return 0;
}

int CLVDUIListItems::OnMouseMove(const ui::POINT* pt, UINT keyFlags) {
  if (m_hScroll.OnMouseMove(*pt)) return 1;
  if (m_vScroll.OnMouseMove(*pt)) return 1;
  header_.OnMouseMove(*pt);
  // While a thumb is dragged the rows neither react to the pointer nor start a drag.
  if (m_hScroll.dragging() || m_vScroll.dragging() || g_listScrollThumbDrag) return 0;

  if (band_active_) {
    const ui::RECT& l = m_list->GetListRect();
    ui::RECT band = ui::intersect_rect(list_gesture::BandBetween(press_, *pt), l);
    // The band is cut to the list and then to the content's extent. Old and new band are repainted
    // together, so a shrinking band leaves no trace.
    band = ui::intersect_rect(band, ui::offset_rect(m_contentRect, l.left, l.top));
    const ui::RECT area = ui::union_rect(m_bandRect, band);
    InvalidateRect(&area);
    m_bandRect = band;
    return 1;
  }

  if ((keyFlags & ui::MK_LBUTTON) && !m_noDrag && items_rect_.contains(*pt) && !header_.resizing() &&
      m_pressedIndex >= 0 && press_.x != -1 && list_gesture::PastDragThreshold(press_, *pt)) {
    // One press starts one drag; the flag stays set until the release or the next press. The
    // capture is given up before the owner is told to begin.
    m_noDrag = true;
    ui::release_capture();
    const int h = HitTest(pt, nullptr);
    if (h >= 0) {
      CIndexSet& selection = m_list->GetSelection();
      ui::RECT area = RowRect(h);
      // Dragging a selected row takes the whole selection along, while dragging an unselected one
      // first makes it the sole selection. This is settled before WM_LIST_BEGIN_DRAG, as
      // send_message returns only after the owner has handled it.
      if (!selection.Contains(h)) {
        area = ui::union_rect(area, VisibleSelectionRect());
        selection.Clear();
        selection.Insert(h);
      }
      RepaintContent(area, true);
    }
    if (m_list->GetOwnerWnd()) ui::send_message(m_list->GetOwnerWnd(), WM_LIST_BEGIN_DRAG, 0, 0);
    return 1;
  }

  const int h = HitTest(pt, nullptr);
  // When the hot row changes the method returns at once, so the buttons of the new row are looked
  // at with the next move.
  if (h != m_hotIndex) {
    if (h >= 0) RepaintContent(RowRect(h), false);
    if (m_hotIndex >= 0) RepaintContent(RowRect(m_hotIndex), false);
    m_hotIndex = h;
    if (m_list->GetOwnerWnd()) ui::update_window(m_list->GetOwnerWnd());
    return 1;
  }
  if (m_hotIndex >= 0) {
    const ui::RECT row = ToHost(RowRect(m_hotIndex));
    const ui::POINT origin{m_list->GetListRect().left, row.top};
    // With no hot button the one under the pointer is searched; with one set, just leaving it is
    // checked. Going straight from one button to its neighbour therefore takes two moves.
    if (hot_button_ == -1) {
      for (size_t b = 0; b < item_buttons_.size(); ++b) {
        const ui::RECT r = ui::offset_rect(item_buttons_[b], origin.x, origin.y);
        if (r.contains(*pt)) {
          hot_button_ = static_cast<int>(b);
          InvalidateRect(&r);
          break;
        }
      }
    } else if (hot_button_ < static_cast<int>(item_buttons_.size())) {
      // The index was compared with the size first because the set of buttons may have become
      // smaller since it was stored.
      const ui::RECT r = ui::offset_rect(item_buttons_[static_cast<size_t>(hot_button_)], origin.x, origin.y);
      if (!r.contains(*pt)) {
        hot_button_ = -1;
        InvalidateRect(&r);
      }
    }
  }
  return 0;
}

// Without Ctrl the rows under the band replace the selection; with Ctrl they are toggled. With 2
// and 3 selected, a Ctrl band over 3 and 4 leaves 2 and 4.
void CLVDUIListItems::ApplyRubberBand() {
  std::vector<int> indices;
  std::vector<ui::RECT> rects;
  GetVisibleItems(&indices, &rects, nullptr);
  CIndexSet& selection = m_list->GetSelection();
  const bool ctrl = list_gesture::CtrlDown();
  ui::RECT area{};
  if (!ctrl) {
    // Taken before the clear, so the rows losing their highlight are in the repainted area.
    area = ToHost(VisibleSelectionRect());
    selection.Clear();
  }
  // The visible rows' rectangles are host rectangles, as the band is.
  for (size_t k = 0; k < indices.size(); ++k) {
    if (ui::intersect_rect(rects[k], m_bandRect).empty()) continue;
    if (!selection.Contains(indices[k])) {
      selection.Insert(indices[k]);
    } else if (ctrl) {
      selection.Erase(indices[k]);
    }
    area = ui::union_rect(area, rects[k]);
  }
  InvalidateRect(&area);
}

int CLVDUIListItems::OnLButtonUp(const ui::POINT* pt) {
  press_ = ui::POINT{-1, -1};
  header_.OnLButtonUp(*pt);
  m_noDrag = false;
  ui::release_capture();
  g_listScrollThumbDrag = false;
  IListViewMsg* msg = m_list->GetOwnerMsg();
  // Run at the end of each path and not earlier, because the empty-space branch below still asks
  // whether the vertical thumb was being dragged.
  auto release_bars = [&] {
    if (m_hScroll.visible()) m_hScroll.OnLButtonUp(*pt);
    if (m_vScroll.visible()) m_vScroll.OnLButtonUp(*pt);
  };

  if (band_active_) {
    band_active_ = false;
    // An empty band means the pointer did not draw one, so the release goes on as a plain click on
    // empty space.
    if (!m_bandRect.empty()) {
      InvalidateRect(&m_bandRect);
      ApplyRubberBand();
      m_bandRect = ui::RECT{};
      if (msg) msg->OnSelectionChanged();
      release_bars();
      return 0;
    }
  }
  if (!items_rect_.contains(*pt)) {
    release_bars();
    return 0;
  }

  CIndexSet& selection = m_list->GetSelection();
  ui::RECT row{};
  const int h = HitTest(pt, &row);
  ui::RECT area = row;
  if (h < 0) {
    // A click on empty space clears the selection, except with Ctrl held or when the release ends
    // a thumb drag.
    if (!list_gesture::CtrlDown() && !selection.Empty() && !m_vScroll.dragging()) {
      area = ui::union_rect(area, VisibleSelectionRect());
      selection.Clear();
    }
    m_pressedIndex = -1;
  } else if (h == m_pressedIndex) {
    // A partly shown row comes into view (rows counted from the items area).
    const int top = row.top - header_height_, bottom = row.bottom - header_height_, view = items_rect_.height();
    // With rows of 20 and an offset of 30, row 1 (20 to 40) is cut at the top and the list scrolls
    // to 20. In a view of 100, row 6 (120 to 140) is cut at the bottom and the list scrolls to 140
    // - 100 = 40.
    if (top < m_vOffset && bottom >= m_vOffset) {
      ScrollTo(top);
    } else if (top >= m_vOffset && top < m_vOffset + view && bottom >= m_vOffset + view) {
      ScrollTo(bottom - view);
    }
    area = ui::union_rect(area, VisibleSelectionRect());
    if (list_gesture::CtrlDown()) {
      // Erase returns the number removed, so 0 means that the row was not selected and is to be
      // added.
      if (!selection.Erase(h)) selection.Insert(h);
    } else if (list_gesture::ShiftDown()) {
      // The range runs from the largest selected index, not from the row clicked last: with 2 and
      // 5 selected, Shift on row 3 selects 3 to 5. An empty selection counts from row 0.
      const int anchor = selection.Empty() ? 0 : selection.Largest();
      const int from = std::min(anchor, h), to = std::max(anchor, h);
      selection.Clear();
      for (int i = from; i <= to; ++i) {
        selection.Insert(i);
        area = ui::union_rect(area, RowRect(i));
      }
    } else {
      // A rename is armed when the row was already the sole selection and the click fell on its
      // name. The test has to come before the selection is rebuilt below, which would make it true
      // for any row.
      if (selection.Size() == 1 && selection.Contains(h) && msg) {
        ui::RECT text;
        GetItemTextRect(&text, h);
        if (!text.empty() && ToHost(text).contains(*pt) && msg->CanEditItem(h)) m_list->ArmRenameTimer(h);
      }
      selection.Clear();
      selection.Insert(h);
    }
  }
  RepaintContent(area, true);
  if (msg) {
    // The hot button is the hot row's; a row that moved under the pointer
    // since is clicked, not its button.
    if (hot_button_ >= 0 && !item_buttons_.empty() && h >= 0 && h == m_hotIndex) {
      msg->OnItemButtonClick(m_list->GetListId(), hot_button_, h);
    } else {
      msg->OnSelectionChanged();
    }
  }
  release_bars();
  return 0;
}

int CLVDUIListItems::OnRButtonDown(const ui::POINT* pt) {
  m_pressedIndex = HitTest(pt, nullptr);
  return 0;
}

int CLVDUIListItems::OnRButtonUp(const ui::POINT* pt) {
  if (!m_list->GetListRect().contains(*pt)) return 0;
  const int h = HitTest(pt, nullptr);
  CIndexSet& selection = m_list->GetSelection();
  // A right click on a selected row keeps the whole selection for the menu. On another row it
  // selects that one alone, and on empty space it clears; the owner then gets -1 as the index.
  if (h < 0 || !selection.Contains(h)) {
    ui::RECT area = VisibleSelectionRect();
    selection.Clear();
    if (h >= 0) {
      selection.Insert(h);
      area = ui::union_rect(area, RowRect(h));
    }
    RepaintContent(area, true);
  }
  m_pressedIndex = -1;
  if (IListViewMsg* msg = m_list->GetOwnerMsg()) msg->OnItemContextMenu(m_list->GetListId(), h);
  return 1;
}

void CLVDUIListItems::ClickAt(ui::POINT pt) {
  OnLButtonDown(&pt);
  OnLButtonUp(&pt);
}

int CLVDUIListItems::OnKeyDown(UINT vk) {
  IListViewMsg* msg = m_list->GetOwnerMsg();
  // 0x41 is the key code of the letter A.
  if (vk == 0x41 && list_gesture::CtrlDown()) {
    m_list->SelectAll();
    return 0;
  }
  if (vk != ui::VK_DOWN && vk != ui::VK_UP) {
    if (msg) msg->OnKeyDown(vk);
    return 0;
  }
  CIndexSet& selection = m_list->GetSelection();
  const int count = Count();
  // With nothing selected, an arrow key acts as a click on the row 10 pixels below the header.
  // This goes through the mouse path, so the owner is notified as for a real click.
  if (selection.Empty() || count == 0) {
    const ui::RECT& l = m_list->GetListRect();
    ClickAt(ui::POINT{l.left + kKeyClick.x, l.top + header_height_ + 10});
    return 0;
  }
  // Both arrows move from the largest selected index and leave one row selected: Up with 2 and 5
  // selected gives 4.
  const int anchor = selection.Largest();
  const int items_height = items_rect_.height();
  int target;
  if (vk == ui::VK_DOWN) {
    target = std::min(anchor + 1, count - 1);
    // A row below the view is scrolled to its top: with rows of 20, a view of 100 and offset 0,
    // row 5 ends at 120, so the list goes to 100.
    if (row_height_ * (target + 1) - m_vOffset > items_height) ScrollTo(row_height_ * target);
  } else {
    target = std::max(anchor - 1, 0);
    // A row above the view is brought to its bottom edge instead: from offset 100, row 4 starts at
    // 80, so the list goes to 80 + 20 - 100 = 0.
    if (row_height_ * target < m_vOffset) ScrollTo(std::max(0, row_height_ * target + row_height_ - items_height));
  }
  ui::RECT area = RowRect(target);
  for (int i : selection.Items()) {
    // An index at or past the count has no row on screen to repaint.
    if (i < count) area = ui::union_rect(area, RowRect(i));
  }
  selection.Clear();
  selection.Insert(target);
  RepaintContent(area, true);
  if (msg) msg->OnKeyDown(vk);
  return 1;
}

// Forgets a press that was broken off: with m_pressedIndex at -1, a later release matches no row
// and selects nothing.
void CLVDUIListItems::CancelMode() {
  m_pressedIndex = -1;
  m_noDrag = false;
  band_active_ = false;
  press_ = ui::POINT{-1, -1};
}

// ---- the header's side that reaches into the mode -------------------------------------------------

void CLVHeader::InvalidateRect(const ui::RECT* rect) {
  if (rect && !rect->empty()) items_->RepaintHost(*rect);
}

bool CLVHeader::OnMouseMove(ui::POINT pt) {
  // The divider is fixed for the length of a resize, so a pointer running ahead of it cannot
  // switch to another column.
  if (!resizing_) divider_ = DividerFromPoint(pt);
  if (resizing_ || rect_.contains(pt)) {
    buttons_.OnMouseMove(&pt);
  } else if (buttons_.hot_index != -1) {
    // A point outside the titles lets the button set drop its hot button once the pointer has left
    // the header.
    ui::POINT away{-1, -1};
    buttons_.OnMouseMove(&away);
  }
  if (!resizing_ || divider_.column == -1) return false;
  const int dx = pt.x - last_drag_.x;
  last_drag_ = pt;
  // Edge 0 resizes the divider's own column. Any other edge is that column's left side, which
  // belongs to the column before it.
  const int c = divider_.edge == 0 ? divider_.column : divider_.column - 1;
  if (c < 0) return false;  // the left edge of the first column
  ui::RECT& target = *buttons_.GetButtonRect(c);
  if (target.width() + dx < header_geometry::kMinColumn) return true;
  target.right += dx;
  // The columns to the right move by the same amount, so no gap or overlap arises and their widths
  // stay.
  for (int i = c + 1; i < buttons_.GetCount(); ++i) *buttons_.GetButtonRect(i) = ui::offset_rect(*buttons_.GetButtonRect(i), dx, 0);
  const int end = buttons_.GetAt(buttons_.GetCount() - 1)->rect.right;
  // The repaint reaches to the header's right edge at least, so the strip freed by a narrower
  // column is redrawn too.
  const ui::RECT area{target.left, rect_.top, std::max(end, rect_.right), rect_.bottom};
  InvalidateRect(&area);
  items_->RepaintHost(items_->m_list->GetListRect());
  // The new total width may make the horizontal bar appear, go or change its range.
  UpdateHScroll();
  items_->SetContentWidth(GetTotalWidth());
  return true;
}

void CLVHeader::Draw(ui::dc* dc, const ui::RECT* clip) {
  if (clip && ui::intersect_rect(rect_, *clip).empty()) return;
  if (rect_.empty()) return;
  dc->fill_rect(ui::RECT{rect_.left, rect_.bottom - 1, rect_.right - 1, rect_.bottom}, header_geometry::kLine);
  // A header lower than its titles is only its line.
  if (rect_.height() < header_geometry::kHeight) return;
  const ui::COLORREF old = dc->set_text_color(header_geometry::kTitle);
  buttons_.Draw(dc, clip);
  if (IListViewMsg* msg = items_->m_list->GetOwnerMsg()) {
    for (int c = 0; c < buttons_.GetCount(); ++c) {
      // A pressed title is shown as pressed even while it is hot. The owner draws after the
      // buttons, over what they drew.
      const int state = c == buttons_.hot_index && c != buttons_.pressed_index ? KBS_HOVER
                        : c == buttons_.pressed_index                          ? KBS_PRESSED
                                                                               : KBS_NORMAL;
      msg->DrawHeaderColumn(dc, buttons_.GetButtonRect(c), c, state);
    }
  }
  dc->set_text_color(old);
}

void CLVHeader::UpdateHScroll() {
  if (buttons_.GetCount() == 0) return;
  CKeltoScroll& bar = items_->m_hScroll;
  const ui::RECT& list = items_->m_list->GetListRect();
  const int total = GetTotalWidth();
  const int items_width = items_->items_rect().width();
  if (items_width < total) {
    // With columns 700 wide in an area of 500 the bar's range is 200. It is set even where
    // LV_NO_HSCROLL or a narrow list keeps the bar from being shown.
    bar.SetRange(total - items_width);
    bar.SetScrollPos(items_->m_hOffset);
    if (items_->m_list->GetFlags() & LV_NO_HSCROLL) return;
    if (list.width() < details_geometry::kMinBarList) {
      if (bar.visible()) bar.SetVisible(nullptr, false, true);
      return;
    }
    const bool was = bar.visible();
    bar.SetVisible(nullptr, true, true);
    if (!was) {
      // The new bar takes height from the items area, so the vertical side is checked again: an
      // existing bar gets a new range, and without one UpdateScrollBars decides whether one is
      // needed now.
      items_->Layout(&list);
      if (items_->m_vScroll.visible()) {
        items_->FitVScroll();
      } else {
        // The lower items area may no longer hold every row.
        items_->UpdateScrollBars();
      }
    }
  } else if (bar.visible()) {
    // The columns are moved back before the bar goes, or they would stay shifted with no bar to
    // return them.
    if (items_->m_hOffset != 0) items_->OnHScroll(0);
    bar.SetScrollPos(0);
    bar.SetVisible(nullptr, false, true);
    items_->Layout(&list);
    if (items_->m_vScroll.visible()) items_->FitVScroll();
  }
}

// ---- the list's entry points kept by the modes ----------------------------------------------------

std::unique_ptr<CListItemsBase> CreateDetailsItems(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint) {
  return std::make_unique<CLVDUIListItems>(list, owner, repaint);
}

void CListViewDUI::SetDetailsGeometry(int row_height, int header_height) {
  // The cast relies on m_detailsItems holding an object made by CreateDetailsItems.
  auto* details = static_cast<CLVDUIListItems*>(m_detailsItems.get());
  details->SetGeometry(row_height, header_height);
  // When another mode is showing, the new sizes are stored without a layout.
  if (m_mode == details) Relayout();
}

void CListViewDUI::AddSmallIcon(ui::image_ptr icon, int imageIndex) {
  static_cast<CLVDUIListItems*>(m_detailsItems.get())->AddSmallIcon(std::move(icon), imageIndex);
}

void CListViewDUI::DeleteColumn(int column) {
  auto* details = static_cast<CLVDUIListItems*>(m_detailsItems.get());
  // Column 0 cannot be deleted, as it has no entry in m_columns.
  if (column < 1 || column >= details->header().GetColumnCount()) return;
  // Every object loses that column's text, spares included.
  for (CListItem* item : m_items) {
    if (item->m_columns.empty()) continue;
    // An object may hold fewer texts than there are columns; then its last one goes. Deleting
    // column 4 from an item with two texts gives min(3, 1) = 1.
    const size_t at = std::min(static_cast<size_t>(column - 1), item->m_columns.size() - 1);
    item->m_columns.erase(item->m_columns.begin() + static_cast<std::ptrdiff_t>(at));
  }
  details->DeleteColumn(column);
  if (m_mode == details) {
    details->Layout(&m_rect);
    details->UpdateScrollBars();
  }
}

int CListViewDUI::OnSetCursor() {
  if (!IsDetailsMode()) return 0;
  auto* details = static_cast<CLVDUIListItems*>(m_detailsItems.get());
  ui::POINT cursor;
  if (!ui::get_cursor_pos(&cursor) || !ui::screen_to_client(m_owner, &cursor) || !m_rect.contains(cursor)) return 0;
  // The cursor changes only over a divider and when the header has a resize cursor; 0 leaves the
  // choice to the caller.
  if (details->header().divider().column == -1 || !details->header().resize_cursor()) return 0;
  ui::set_cursor(details->header().resize_cursor());
  return 1;
}

}  // namespace client
