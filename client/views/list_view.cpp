/*
 * Holds the list's items, selection and display mode, and passes the owner window's messages on to
 * the mode in use. Both mode objects exist as long as the list; m_mode points to the current one,
 * and SwitchMode changes it. The first m_count entries of m_items are live, and with LV_RECYCLE
 * reset spares may follow them. Insertions and single removals also move the indices remembered by
 * the selection, both modes, the armed rename and the editor, so that these keep naming the same
 * items. Create must follow construction, since it sets the rectangle, registers drops and makes
 * the renderer.
 */
#include "client/views/list_view.h"

#include <algorithm>

#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

namespace client {

// Zero means not read yet; the first list constructed fills it in for all lists.
UINT g_listDblClickTime = 0;
uint64_t g_listLastClickTick = 0;
// Keys go only to the list with this id, which a left or right press inside a list sets; -1 stands
// for none.
int g_focusedListId = -1;
bool g_listScrollThumbDrag = false;

CListViewDUI::CListViewDUI(bool active, IKeltoButtonMsg* repaint, ui::HWND owner, IListViewMsg* msg,
                           bool registerDrop)
    : m_thumbItems(CreateThumbnailItems(this, owner, repaint)),
      m_detailsItems(CreateDetailsItems(this, owner, repaint)),
      m_owner(owner),
      m_edit(this),
      m_flags(active ? LV_ACTIVE : 0),
      m_msg(msg),
      m_dropTarget(this),
      m_registerDrop(registerDrop) {
  // m_mode is still null here, so this only chooses the thumbnail mode and returns before any
  // layout or repaint.
  SwitchMode(false);
  if (g_listDblClickTime == 0) {
    UINT t = ui::get_double_click_time();
    // A system value of 100 ms or less is replaced by 500.
    g_listDblClickTime = t <= 100 ? 500 : t;
  }
}

CListViewDUI::~CListViewDUI() {
  m_dropTarget.Revoke();
  DeleteAllItems();
  // DeleteAllItems keeps some spares when LV_RECYCLE is set; they are released here.
  for (CListItem* item : m_items) delete item;
  m_items.clear();
  DeleteThumbItemRenderer(m_renderer);
  m_renderer = nullptr;
}

// ---- drops: the owner decides, the hover follows the drag ------------------------------

DWORD CListViewDUI::OnDragEnter(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) {
  if (!m_registerDrop || !m_msg) return ui::DROPEFFECT_NONE;
  return m_msg->OnDragEnter(wnd, data, keyState, point);
}

void CListViewDUI::OnDragLeave(ui::HWND wnd) {
  if (m_registerDrop && m_msg) m_msg->OnDragLeave(wnd);
}

DWORD CListViewDUI::OnDragOver(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) {
  DWORD effect = ui::DROPEFFECT_NONE;
  if (m_registerDrop && m_msg) effect = m_msg->OnDragOver(wnd, data, keyState, point);
  // The key state is passed as 0, so the move only updates the hover and cannot start a drag of
  // the list's own.
  if (IsActive()) m_mode->OnMouseMove(&point, 0);
  return effect;
}

DWORD CListViewDUI::OnDrop(ui::HWND wnd, ui::data_object* data, DWORD dropDefault, DWORD dropList, ui::POINT point) {
  if (!m_registerDrop || !m_msg) return ui::DROPEFFECT_NONE;
  return m_msg->OnDrop(wnd, data, dropDefault, dropList, point);
}

// ---- construction and placement ------------------------------------------------------------

void CListViewDUI::Create(const ui::RECT* rect, int listId) {
  m_listId = listId;
  m_rect = *rect;
  m_mode->Layout(&m_rect);
  CreateToolTipWindow();
  if (m_registerDrop) m_dropTarget.Register(m_owner);
  // A second Create keeps the existing renderer.
  if (!m_renderer) m_renderer = NewThumbItemRenderer();
}

void CListViewDUI::SetRect(const ui::RECT* rect) {
  m_rect = *rect;
  Relayout();
}

// The order matters: Layout finds the content size, UpdateScrollBars compares it with the list and
// may change columns and offset, and the tooltips are then built from the final cells.
void CListViewDUI::Relayout() {
  m_mode->Layout(&m_rect);
  m_mode->UpdateScrollBars();
  RefreshTooltips();
}

// The result starts at 0,0 instead of the list's place in the host, and excludes a visible bar: a
// list 500 wide with a bar of 17 gives 483.
void CListViewDUI::GetViewRect(ui::RECT* out) {
  *out = ui::RECT{0, 0, m_rect.width(), m_rect.height()};
  if (m_mode->m_vScroll.visible()) {
    ui::RECT bar;
    m_mode->GetScrollBarRect(false, &bar);
    out->right = std::max(0, out->right - bar.width());
  }
}

void CListViewDUI::SwitchMode(bool details) {
  const bool had_mode = m_mode != nullptr;
  m_flags |= LV_MODE_CHOSEN;
  if (details) m_flags |= LV_DETAILS;
  else m_flags &= ~LV_DETAILS;
  m_mode = details ? m_detailsItems.get() : m_thumbItems.get();
  if (!had_mode) return;
  // The new mode starts at the top, because an offset left from its last use need not fit the
  // present items.
  m_mode->m_vOffset = 0;
  Relayout();
  InvalidateList();
  ForgetArmedRename();
}

void CListViewDUI::SetThumbnailMode() { SwitchMode(false); }
void CListViewDUI::SetDetailsMode() { SwitchMode(true); }

// The flag decides whether Draw and RelayEvent do anything; items and selection stay as they are.
void CListViewDUI::SetActive(bool active) {
  if (active) m_flags |= LV_ACTIVE;
  else m_flags &= ~LV_ACTIVE;
  InvalidateList();
  ForgetArmedRename();
}

void CListViewDUI::Draw(ui::dc* dc, const ui::RECT* clip, bool drawScrollBars) {
  if (!IsActive()) return;
  // Saving and restoring confines the clip to this list, so the mode cannot paint over its
  // neighbours and later drawing is not clipped.
  int level = dc->save();
  dc->intersect_clip_rect(m_rect);
  m_mode->Draw(dc, clip, drawScrollBars);
  dc->restore(level);
}

// ---- routing ---------------------------------------------------------------------------------

int CListViewDUI::RelayEvent(const ui::MSG* msg) {
  if (!IsActive() || !msg) return 0;
  const UINT message = msg->message;
  // Messages for other windows are ignored, except activation and the wheel, which may arrive at
  // another window while the owner is the active one.
  if (message != ui::WM_ACTIVATE && msg->hwnd != m_owner &&
      !(message == ui::WM_MOUSEWHEEL && ui::get_active_window() == m_owner))
    return 0;

  const bool pointed = (message >= ui::WM_MOUSEMOVE && message <= ui::WM_MBUTTONDBLCLK) ||
                       message == ui::WM_KEYDOWN || message == ui::WM_ACTIVATE;
  ui::POINT pt{ui::GET_X_LPARAM(msg->lParam), ui::GET_Y_LPARAM(msg->lParam)};
  // While the editor is open, what happens outside the list is the editor's
  // business (a press there commits it through the focus change).
  if (pointed && !g_listScrollThumbDrag && !m_mode->m_vScroll.dragging() && !m_rect.contains(pt) &&
      m_edit.hwnd() && ui::is_window(m_edit.hwnd()))
    return 0;

  switch (message) {
    case ui::WM_MOUSEMOVE:
      m_toolTip.relay_event(*msg);
      return m_mode->OnMouseMove(&pt, static_cast<UINT>(msg->wParam));
    case ui::WM_LBUTTONDOWN:
      return OnLButtonDown(&pt);
    case ui::WM_LBUTTONUP:
      m_mode->OnLButtonUp(&pt);
      return 0;
    case ui::WM_LBUTTONDBLCLK:
      return OnLButtonDblClk(&pt);
    case ui::WM_RBUTTONDOWN:
      return OnRButtonDown(&pt);
    case ui::WM_RBUTTONUP:
      return m_mode->OnRButtonUp(&pt);
    case ui::WM_MOUSEWHEEL: {
      // Scrolling would move the item away from under a waiting rename or an open editor, so both
      // end first.
      if (m_armedIndex >= 0) {
        ui::kill_timer(m_owner, kListRenameTimer);
        ForgetArmedRename();
      }
      CloseEditor();
      // Wheel messages carry screen coordinates, unlike the other mouse messages here, so the
      // point is converted before the test.
      ui::screen_to_client(m_owner, &pt);
      if (m_rect.contains(pt)) m_mode->OnMouseWheel(static_cast<short>(ui::HIWORD(msg->wParam)));
      return 0;
    }
    case ui::WM_KEYDOWN:
      if (m_listId == g_focusedListId) m_mode->OnKeyDown(static_cast<UINT>(msg->wParam));
      return 0;
    case ui::WM_ACTIVATE:
      // On deactivation the release may never arrive, so capture and the half-finished press are
      // dropped now.
      if (ui::LOWORD(msg->wParam) == static_cast<int>(ui::WA_INACTIVE)) {
        if (ui::get_capture() == m_owner) ui::release_capture();
        m_mode->CancelMode();
      }
      return 0;
    case ui::WM_SETCURSOR:
      return OnSetCursor();
    case ui::WM_COMMAND:
      if (ui::LOWORD(msg->wParam) == static_cast<int>(ID_SCROLL_DOWN)) m_mode->LineDown();
      else if (ui::LOWORD(msg->wParam) == static_cast<int>(ID_SCROLL_UP)) m_mode->LineUp();
      return 0;
    case ui::WM_TIMER:
      // The owner's other timers are ignored; only the rename timer belongs to the list.
      if (msg->wParam == kListRenameTimer) OnRenameTimer();
      return 0;
    default:
      return 0;
  }
}

int CListViewDUI::OnLButtonDown(const ui::POINT* pt) {
  if (!IsActive()) return 0;
  if (m_armedIndex >= 0) ui::kill_timer(m_owner, kListRenameTimer);
  if (m_rect.contains(*pt)) g_focusedListId = m_listId;
  int result = m_mode->OnLButtonDown(pt);
  CloseEditor();
  return result;
}

int CListViewDUI::OnRButtonDown(const ui::POINT* pt) {
  if (!IsActive()) return 0;
  if (m_rect.contains(*pt)) g_focusedListId = m_listId;
  int result = m_mode->OnRButtonDown(pt);
  CloseEditor();
  return result;
}

int CListViewDUI::OnLButtonDblClk(const ui::POINT* pt) {
  // The first press of a double click has already set the focused id, so a list that did not get
  // that press ignores the rest.
  if (m_listId != g_focusedListId) return 0;
  int hit = m_mode->HitTest(pt, nullptr);
  g_listLastClickTick = ui::now_ms();
  // The first click of the pair may have armed a rename, which must not open once the item is
  // activated.
  ForgetArmedRename();
  if (hit >= 0 && m_msg) m_msg->OnItemDblClick(m_listId, hit);
  return 1;
}

// ---- items -----------------------------------------------------------------------------------

int CListViewDUI::InsertItem(int imageIndex, const std::u16string* name, bool atEnd, bool relayout) {
  // The name is stored apart from the other columns, so 4 header columns need 3 texts.
  const size_t columns = static_cast<size_t>(std::max(0, m_headerColumns - 1));
  const size_t live = static_cast<size_t>(m_count);
  CListItem* item = nullptr;
  if (atEnd && (m_flags & LV_RECYCLE) && m_items.size() > live) {
    // A spare waits at the end of the live range, already reset.
    item = m_items[live];
    item->m_imageIndex = imageIndex;
    item->m_name = name ? *name : std::u16string();
    if (m_headerColumns > 1) item->m_columns.resize(columns);
  } else {
    item = new CListThumbItem(imageIndex);
    item->m_name = name ? *name : std::u16string();
    item->m_columns.assign(columns, std::u16string());
    // Inserted at m_count, not at the vector's end, so that spares stay behind the live items.
    if (atEnd) m_items.insert(m_items.begin() + m_count, item);
    else m_items.push_front(item);
  }
  ++m_count;
  const int at = atEnd ? m_count - 1 : 0;
  FollowInsertion(at);
  // A caller that adds many items can pass false and lay out once at the end; until then the grid
  // still has its old size.
  if (relayout) m_mode->Layout(&m_rect);
  PlaceEditor();
  return at;
}

// Takes ownership of the object. Missing column texts are added, but extra ones are kept. Null
// gives -1 and changes nothing.
int CListViewDUI::InsertItemObject(std::unique_ptr<CListItem> object, bool atEnd, bool relayout) {
  if (!object) return -1;
  CListItem* item = object.release();
  const size_t columns = static_cast<size_t>(std::max(0, m_headerColumns - 1));
  if (item->m_columns.size() < columns) item->m_columns.resize(columns);
  if (atEnd) m_items.insert(m_items.begin() + m_count, item);
  else m_items.push_front(item);
  ++m_count;
  const int at = atEnd ? m_count - 1 : 0;
  FollowInsertion(at);
  if (relayout) m_mode->Layout(&m_rect);
  PlaceEditor();
  return at;
}

void CListViewDUI::DeleteItem(int index) {
  if (index < 0 || index >= m_count) return;
  // The owner is told while the index still names the item, before anything shifts.
  if (m_msg) m_msg->OnFreeItemData(m_listId, index);

  // The item that moves into a deleted selected item's place inherits the
  // selection when nothing else stays selected.
  const bool was_selected = m_selection.Contains(index);
  m_selection.EraseFrom(index);
  // Nothing moves into the place of the last item, so deleting that one may leave the selection
  // empty.
  if (was_selected && m_selection.Empty() && index < m_count - 1) m_selection.Insert(index);
  // Done before the item is erased, so an open editor is cancelled while its item still exists.
  FollowRemoval(index);

  CListItem* item = m_items[static_cast<size_t>(index)];
  item->Reset();
  m_items.erase(m_items.begin() + index);
  if (m_flags & LV_RECYCLE) {
    // After the erase, m_count - 1 live items remain, so this is the first spare's place. With 5
    // live items, deleting index 1 puts the item at 4, where the next InsertItem at the end picks
    // it up.
    m_items.insert(m_items.begin() + (m_count - 1), item);
  } else {
    delete item;
  }
  --m_count;
  Relayout();
  PlaceEditor();
}

void CListViewDUI::DeleteAllItems() {
  // The item being renamed leaves with the others.
  m_edit.Cancel();
  // Indices stay valid during the whole loop, since no item is removed until every owner notice
  // has been sent.
  for (int i = 0; i < m_count; ++i) {
    if (m_msg) m_msg->OnFreeItemData(m_listId, i);
    m_items[static_cast<size_t>(i)]->Reset();
  }
  const size_t keep = (m_flags & LV_RECYCLE) ? kListSpareItems : 0;
  // Deletes from the back, so up to kListSpareItems entries at the front remain as spares; the
  // live ones among them were just reset.
  while (m_items.size() > keep) {
    delete m_items.back();
    m_items.pop_back();
  }
  // The mode not in use also remembers indices and would otherwise point at items that are gone.
  for (CListItemsBase* mode : {m_thumbItems.get(), m_detailsItems.get()}) {
    mode->m_hotIndex = -1;
    mode->m_pressedIndex = -1;
  }
  m_count = 0;
  m_mode->Reset();
  m_selection.Clear();
  // The destructor comes through here too, when the owner window may already be destroyed; layout
  // and tooltips are then skipped.
  if (ui::is_window(m_owner)) {
    m_mode->Layout(&m_rect);
    m_mode->UpdateScrollBars();
    RefreshTooltips();
  }
  ForgetArmedRename();
}

// Expects the item to be in place already. After an insertion at the front, a rename armed for
// index 3 has to mean index 4.
void CListViewDUI::FollowInsertion(int at) {
  m_selection.RaiseFrom(at);
  m_thumbItems->FollowItems(at, 1);
  m_detailsItems->FollowItems(at, 1);
  m_armedIndex = FollowedIndex(m_armedIndex, at, 1);
  m_edit.m_index = FollowedIndex(m_edit.m_index, at, 1);
}

void CListViewDUI::FollowRemoval(int at) {
  m_thumbItems->FollowItems(at, -1);
  m_detailsItems->FollowItems(at, -1);
  // An armed rename of the item is forgotten; the timer finds nothing.
  m_armedIndex = FollowedIndex(m_armedIndex, at, -1);
  if (m_edit.m_index == at) {
    m_edit.Cancel();
  } else if (m_edit.m_index >= 0) {
    m_edit.m_index = FollowedIndex(m_edit.m_index, at, -1);
  }
}

CListItem* CListViewDUI::GetItem(int index) {
  // Checked against m_count, not the vector's size, so a spare is never handed out.
  if (index < 0 || index >= m_count) return nullptr;
  return m_items[static_cast<size_t>(index)];
}

std::u16string CListViewDUI::GetItemText(int index) {
  CListItem* item = GetItem(index);
  return item ? item->m_name : std::u16string();
}

void CListViewDUI::SetItemText(int index, const std::u16string* text) {
  CListItem* item = GetItem(index);
  if (!item || !text) return;
  item->m_name = *text;
  InvalidateItem(index);
}

// Column 0 is the name and is refused here; column 1 is stored at m_columns[0]. Nothing is
// repainted, so the caller has to do that.
void CListViewDUI::SetSubItemText(int index, int column, const std::u16string* text) {
  CListItem* item = GetItem(index);
  if (!item || !text || column < 1 || column >= m_headerColumns) return;
  if (item->m_columns.size() < static_cast<size_t>(column)) item->m_columns.resize(static_cast<size_t>(column));
  item->m_columns[static_cast<size_t>(column - 1)] = *text;
}

void CListViewDUI::SortItems(const std::function<bool(const CListItem*, const CListItem*)>& less, bool repaint) {
  // Only the live range is sorted, which keeps spares at the end. Items that compare equal keep
  // their order; less must be a strict weak ordering, as std::stable_sort requires.
  std::stable_sort(m_items.begin(), m_items.begin() + m_count, less);
  RefreshTooltips();
  if (repaint) InvalidateList();
}

void CListViewDUI::Invalidate() {
  InvalidateList();
  ForgetArmedRename();
}

void CListViewDUI::InvalidateItem(int index) {
  if (index < 0 || index >= m_count || !m_msg) return;
  ui::RECT r;
  m_mode->GetItemWindowRect(&r, index);
  // A cell scrolled partly or wholly out must not cause repaints outside the list.
  r = ui::intersect_rect(r, m_rect);
  if (!r.empty()) m_msg->InvalidateRect(&r);
}

void CListViewDUI::InvalidateList() {
  if (m_msg && !m_rect.empty()) m_msg->InvalidateRect(&m_rect);
}

// ---- tooltips --------------------------------------------------------------------------------

void CListViewDUI::CreateToolTipWindow() {
  if (m_toolTip.hwnd() || !ui::is_window(m_owner)) return;
  m_toolTip.create(m_owner);
  m_toolTip.set_max_width(500);
}

void CListViewDUI::RefreshTooltips() {
  if (!(m_flags & LV_ITEM_TIPS) || !ui::is_window_visible(m_owner)) return;
  // The tools are rebuilt from scratch, because after a scroll or a change of items the same id
  // may cover another item.
  if (m_toolTip.hwnd()) ClearTooltips();
  else CreateToolTipWindow();
  std::vector<int> indices;
  std::vector<ui::RECT> rects;
  std::vector<std::u16string> names;
  m_mode->GetVisibleItems(&indices, &rects, &names);
  for (size_t k = 0; k < indices.size() && k < rects.size() && k < names.size(); ++k) {
    // Ids run from 1 without gaps, which ClearTooltips depends on. A partly visible cell is cut to
    // the list.
    m_toolTip.add_tool(m_owner, static_cast<UINT>(k + 1), ui::intersect_rect(rects[k], m_rect), names[k]);
  }
  m_toolTip.set_delay(1000);
}

void CListViewDUI::ClearTooltips() {
  // Counts down from the number of tools, so each id from the last to 1 is removed once.
  for (size_t id = m_toolTip.tool_count(); id > 0; --id) m_toolTip.remove_tool(m_owner, static_cast<UINT>(id));
}

// ---- the editor, as far as the host closes it ----------------------------------------------

bool CListViewDUI::EditorVisible() const { return m_edit.hwnd() && ui::is_window_visible(m_edit.hwnd()); }

// Used when a press or the wheel ends an edit; an item that is deleted ends it with Cancel
// instead.
void CListViewDUI::CloseEditor() {
  if (EditorVisible()) m_edit.Close();
}

}  // namespace client
