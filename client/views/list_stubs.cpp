// Stand-ins for the parts of the file list that its modes' sources provide:
// a plain one-column row layout for both modes, item drawing that leaves the
// cell to the owner, the selection operations, the rename editor and the
// renderer hooks. The thumbnail and details modes replace this file.
#include <algorithm>

#include "client/views/list_view.h"

namespace client {

namespace {

// Places item i at content y from i * 20 to (i + 1) * 20 across the full list width. Offsets, hit
// tests and visible ranges all follow from that product, so no positions are stored per item.
class CRowListItems : public CListItemsBase {
 public:
  static constexpr int kRow = 20;
  using CListItemsBase::CListItemsBase;

  // Needs no repaint, because the row placement does not read the horizontal offset.
  void OnHScroll(int position) override { m_hOffset = position; }
  // Takes the bar's position as given; the clamp to the content height is in ScrollTo.
  void OnVScroll(int position) override {
    m_vOffset = position;
    InvalidateRect(&m_list->GetListRect());
  }
  // Each bar is a strip one arrow thick along the bottom or right edge, in host coordinates; the
  // two strips overlap in the corner.
  void GetScrollBarRect(bool horizontal, ui::RECT* out) override {
    const ui::RECT& r = m_list->GetListRect();
    *out = horizontal ? ui::RECT{r.left, r.bottom - CKeltoScroll::kArrow, r.right, r.bottom}
                      : ui::RECT{r.right - CKeltoScroll::kArrow, r.top, r.right, r.bottom};
  }
  // A page is the full list height; ScrollTo clamps the result at both ends.
  void OnScrollPage(bool, bool forward) override { ScrollTo(m_vOffset + (forward ? 1 : -1) * ViewHeight()); }

  void Draw(ui::dc* dc, const ui::RECT* clip, bool) override {
    std::vector<int> indices;
    std::vector<ui::RECT> rects;
    GetVisibleItems(&indices, &rects, nullptr);
    for (size_t k = 0; k < indices.size(); ++k) {
      // A null clip draws every visible row.
      if (clip && ui::intersect_rect(*clip, rects[k]).empty()) continue;
      int index = indices[k];
      // Selection wins over hover, so a selected row under the mouse keeps the selected colour.
      int state = m_list->IsItemSelected(index) ? 2 : index == m_hotIndex ? 1 : 0;
      dc->fill_rect(rects[k], state == 2 ? ui::RGB(204, 232, 255) : state == 1 ? ui::RGB(229, 243, 255)
                                                                                     : ui::RGB(255, 255, 255));
      // The owner draws after the background fill, which would otherwise cover its output.
      if (IListViewMsg* msg = m_list->GetOwnerMsg()) msg->DrawItem(m_list->GetListId(), dc, &rects[k], index, state);
    }
  }
  int OnLButtonDown(const ui::POINT* pt) override {
    // Hit-tested before the bounds check, so a press outside the list resets the pressed index to
    // -1 but leaves the selection alone. A press inside the list below the last row clears the
    // selection.
    m_pressedIndex = HitTest(pt, nullptr);
    if (!m_list->GetListRect().contains(*pt)) return 0;
    CIndexSet& selection = m_list->GetSelection();
    selection.Clear();
    if (m_pressedIndex >= 0) selection.Insert(m_pressedIndex);
    InvalidateRect(&m_list->GetListRect());
    if (IListViewMsg* msg = m_list->GetOwnerMsg()) msg->OnSelectionChanged();
    return 0;
  }
  int OnMouseMove(const ui::POINT* pt, UINT) override {
    int hit = HitTest(pt, nullptr);
    if (hit != m_hotIndex) {
      ui::RECT r;
      // The stored hot index is checked against the item count before its rectangle is used, and
      // only the row left and the row entered are repainted.
      if (m_hotIndex >= 0 && m_hotIndex < m_list->GetItemCount()) {
        GetItemWindowRect(&r, m_hotIndex);
        InvalidateRect(&r);
      }
      m_hotIndex = hit;
      if (hit >= 0) {
        GetItemWindowRect(&r, hit);
        InvalidateRect(&r);
      }
    }
    return 0;
  }
  int OnLButtonUp(const ui::POINT*) override {
    m_pressedIndex = -1;
    return 0;
  }
  // A right press selects like a left one, so the row is already selected when the release asks
  // for its menu.
  int OnRButtonDown(const ui::POINT* pt) override { return OnLButtonDown(pt); }
  int OnRButtonUp(const ui::POINT* pt) override {
    if (!m_list->GetListRect().contains(*pt)) return 0;
    // Over the empty area below the rows the owner gets index -1.
    if (IListViewMsg* msg = m_list->GetOwnerMsg()) msg->OnItemContextMenu(m_list->GetListId(), HitTest(pt, nullptr));
    return 0;
  }
  int OnKeyDown(UINT vk) override {
    if (IListViewMsg* msg = m_list->GetOwnerMsg()) msg->OnKeyDown(vk);
    return 0;
  }
  // With the list top at 50 and an offset of 30, a point at y 95 lies at content y 75 and hits row
  // 3. The bounds check comes first, so rows scrolled out of the list cannot be hit.
  int HitTest(const ui::POINT* pt, ui::RECT* itemRect) override {
    const ui::RECT& r = m_list->GetListRect();
    if (!r.contains(*pt)) return -1;
    int index = (pt->y - r.top + m_vOffset) / kRow;
    if (index < 0 || index >= m_list->GetItemCount()) return -1;
    if (itemRect) GetItemWindowRect(itemRect, index);
    return index;
  }
  void Layout(const ui::RECT* listRect) override {
    // The content height must be set before ScrollTo, which clamps the old offset against it when
    // items have left. The clamp uses the list's own rectangle for the view height, so that has to
    // be up to date as well.
    m_contentRect = ui::RECT{0, 0, listRect->width(), m_list->GetItemCount() * kRow};
    ScrollTo(m_vOffset);
  }
  int GetRowPitch() override { return kRow; }
  void GetItemRect(ui::RECT* out, int index) override {
    *out = ui::RECT{0, index * kRow, m_list->GetListRect().width(), (index + 1) * kRow};
  }
  void GetVisibleItems(std::vector<int>* indices, std::vector<ui::RECT>* rects,
                       std::vector<std::u16string>* names) override {
    int first = GetFirstVisibleIndex();
    // Rounded up to include a partly visible last row: offset 30 and height 100 give 149 / 20 = 7,
    // an exclusive end, so rows 1 to 6 are listed.
    int last = std::min(m_list->GetItemCount(), (m_vOffset + ViewHeight() + kRow - 1) / kRow);
    for (int i = first; i < last; ++i) {
      ui::RECT r;
      GetItemWindowRect(&r, i);
      if (indices) indices->push_back(i);
      if (rects) rects->push_back(r);
      if (names) names->push_back(m_list->GetItem(i)->m_name);
    }
  }
  void GetItemWindowRect(ui::RECT* out, int index) override {
    GetItemRect(out, index);
    const ui::RECT& r = m_list->GetListRect();
    *out = ui::offset_rect(*out, r.left, r.top - m_vOffset);
  }
  void GetItemTextRect(ui::RECT* out, int index) override { GetItemRect(out, index); }
  int GetFirstVisibleIndex() override { return m_vOffset / kRow; }
  int OnMouseWheel(short delta) override {
    // A positive delta scrolls up, one row per full notch; the integer division makes anything
    // short of a notch 0.
    ScrollTo(m_vOffset - delta / ui::WHEEL_DELTA * kRow);
    return 0;
  }
  void LineDown() override { ScrollTo(m_vOffset + kRow); }
  void LineUp() override { ScrollTo(m_vOffset - kRow); }
  void UpdateScrollBars() override {}
  void CancelMode() override { m_pressedIndex = -1; }
  void ScrollTo(int y) override {
    // Ten rows are 200 high, so a view of 130 allows offsets from 0 to 70. Content shorter than
    // the view gives limit 0, which also keeps the clamp's bounds in order.
    int limit = std::max(0, m_contentRect.bottom - ViewHeight());
    int next = std::clamp(y, 0, limit);
    if (next == m_vOffset) return;
    m_vOffset = next;
    InvalidateRect(&m_list->GetListRect());
  }
  void AddItemButtonRect(ui::RECT) override {}
  void ClearItemButtonRects() override {}
  // Scrolls the least distance needed: a row above the view goes to its top, one below to its
  // bottom. Row 9 in a view of 130 at offset 0 gives 200 - 130 = 70.
  void EnsureVisible(int index) override {
    if (index * kRow < m_vOffset) ScrollTo(index * kRow);
    else if ((index + 1) * kRow > m_vOffset + ViewHeight()) ScrollTo((index + 1) * kRow - ViewHeight());
  }

 private:
  int ViewHeight() const { return m_list->GetListRect().height(); }
};

}  // namespace

std::unique_ptr<CListItemsBase> CreateThumbnailItems(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint) {
  return std::make_unique<CRowListItems>(list, owner, repaint);
}

std::unique_ptr<CListItemsBase> CreateDetailsItems(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint) {
  return std::make_unique<CRowListItems>(list, owner, repaint);
}

void CListThumbItem::DrawThumbnail(ui::dc*, const ui::RECT*, CGdiObj*, CThumbItemRenderer*, int) {}
void CListThumbItem::DrawRow(ui::dc*, const ui::RECT*, const ui::image_ptr&, int, int, std::vector<ui::RECT>*,
                             CThumbItemRenderer*, int) {}
void CListThumbItem::DrawIcon(ui::dc*, const ui::RECT*, ILargeIconDrawer*, CThumbItemRenderer*, int) {}

// The null made here matches the empty delete below, so there is nothing to free.
CThumbItemRenderer* NewThumbItemRenderer() { return nullptr; }
void DeleteThumbItemRenderer(CThumbItemRenderer*) {}

// The modes keep the drawers and icons; the row layout draws none.
void CListViewDUI::AddIconDrawer(ILargeIconDrawer*, int) {}
void CListViewDUI::AddXPIconDrawer(ILargeIconDrawer*, int) {}
void CListViewDUI::AddSmallIcon(ui::image_ptr, int) {}

void CListViewDUI::DeleteColumn(int column) {
  // Column 0 has no element in m_columns and is refused; column 2 erases element 1.
  if (column < 1 || column >= m_headerColumns) return;
  for (CListItem* item : m_items) {
    // An item may hold fewer texts than the header has columns; such an item is left as it is.
    if (static_cast<size_t>(column - 1) < item->m_columns.size())
      item->m_columns.erase(item->m_columns.begin() + (column - 1));
  }
  --m_headerColumns;
}

void CListViewDUI::SelectItem(int index) {
  if (index < 0 || index >= m_count) return;
  // Adds to the selection without clearing it, unlike SelectAndReveal.
  m_selection.Insert(index);
  InvalidateItem(index);
}

void CListViewDUI::DeselectItem(int index) {
  if (m_selection.Erase(index)) InvalidateItem(index);
}

void CListViewDUI::SelectAll() {
  for (int i = 0; i < m_count; ++i) m_selection.Insert(i);
  InvalidateList();
  ui::send_message(m_owner, WM_REFRESH_STATUS, 0, 0);
}

int CListViewDUI::SelectAndReveal(int index) {
  if (index < 0 || index >= m_count) return 0;
  m_selection.Clear();
  m_selection.Insert(index);
  m_mode->EnsureVisible(index);
  // EnsureVisible repaints only when the offset changes, so the new selection needs its own
  // repaint.
  InvalidateList();
  return 1;
}

bool CListViewDUI::IsItemSelected(int index) { return m_selection.Contains(index); }

std::vector<int> CListViewDUI::GetSelectedItems() {
  std::vector<int> out;
  for (int i : m_selection.Items()) {
    // Indices past the item count are left out of the answer but stay in the set.
    if (i < m_count) out.push_back(i);
  }
  return out;
}

int CListViewDUI::OnSetCursor() { return 0; }

void CListViewDUI::ArmRenameTimer(int) {}
// Stops a pending timer and forgets the armed item without opening an editor.
void CListViewDUI::OnRenameTimer() {
  ui::kill_timer(m_owner, kListRenameTimer);
  m_armedIndex = -1;
}
void CListViewDUI::BeginRename(int) {}
void CListViewDUI::CancelRename() { CloseEditor(); }

CUIListEdit::~CUIListEdit() { Close(); }

void CUIListEdit::Close() {
  // The handle is checked because the window may already be gone; clearing it afterwards makes a
  // second Close harmless.
  if (m_hwnd && ui::is_window(m_hwnd)) ui::destroy_window(m_hwnd);
  m_hwnd = nullptr;
  m_index = -1;
}

}  // namespace client
