// The list's selection operations, the rename timing and the rename editor.
#include <algorithm>

#include "client/kit/fonts.h"
#include "client/kit/thumb_item_renderer.h"
#include "client/views/list_view.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

namespace client {

namespace {

// Makes the timer outlast the time in which the second click of a double-click can come: with a
// double-click time of 500 ms the wait is 750 ms.
constexpr UINT kRenameDelayExtra = 250;  // after the double-click time
constexpr ui::COLORREF kEditorFrame = ui::RGB(181, 198, 219);
constexpr ui::COLORREF kEditorInnerFrame = ui::RGB(255, 255, 255);

// Narrows the half-open range [b, e) from both ends: "  a b " gives b 2 and e 5, so "a b" with its
// inner space kept. A text of blanks alone ends with b equal to e and comes out empty.
std::u16string trimmed(const std::u16string& s) {
  auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u3000'; };
  size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

// ---- the renderer the list owns -----------------------------------------------------------------

CThumbItemRenderer* NewThumbItemRenderer() { return new CThumbItemRenderer(); }
// Sits beside the include that completes the type, so that delete runs the renderer's destructor.
void DeleteThumbItemRenderer(CThumbItemRenderer* renderer) { delete renderer; }

// ---- selection ----------------------------------------------------------------------------------------

void CListViewDUI::SelectItem(int index) {
  if (index < 0 || index >= m_count) return;
  m_selection.Clear();
  m_selection.Insert(index);
}

void CListViewDUI::DeselectItem(int index) { m_selection.Erase(index); }

bool CListViewDUI::IsItemSelected(int index) { return m_selection.Contains(index); }

void CListViewDUI::SelectAll() {
  // An empty list gets neither a repaint nor a status message.
  if (m_count == 0) return;
  for (int i = 0; i < m_count; ++i) m_selection.Insert(i);
  InvalidateList();
  if (ui::is_window(m_owner)) ui::send_message(m_owner, WM_REFRESH_STATUS, 0, 0);
}

int CListViewDUI::SelectAndReveal(int index) {
  if (index < 0 || index >= m_count) return 0;
  SelectItem(index);
  m_mode->EnsureVisible(index);
  Invalidate();
  return 1;
}

std::vector<int> CListViewDUI::GetSelectedItems() {
  std::vector<int> out;
  // Indices outside the item range are gathered first and erased after the loop, so that the set
  // does not change while it is walked.
  std::vector<int> stale;
  for (int i : m_selection.Items()) {
    if (i < 0 || i >= m_count) {
      stale.push_back(i);
    } else {
      out.push_back(i);
    }
  }
  for (int i : stale) m_selection.Erase(i);
  return out;
}

// ---- rename timing -------------------------------------------------------------------------------

void CListViewDUI::ArmRenameTimer(int index) {
  const uint64_t now = ui::now_ms();
  // Arms when the click is on an item not yet armed and comes later than the double-click time
  // after the previous click. With a time of 500 ms, a click 600 ms after the last one arms, while
  // one after 300 ms takes the other branch and stops a pending timer. Both branches store the
  // tick, so the gap runs from the latest click.
  if (index != m_armedIndex && now - g_listLastClickTick > g_listDblClickTime) {
    m_armedIndex = index;
    m_armedOffset = m_mode->m_vOffset;
    g_listLastClickTick = now;
    ui::set_timer(m_owner, kListRenameTimer, g_listDblClickTime + kRenameDelayExtra);
  } else {
    // A third click on an armed item, or a click too soon after the last.
    ui::kill_timer(m_owner, kListRenameTimer);
    g_listLastClickTick = now;
    m_armedIndex = -1;
  }
}

void CListViewDUI::OnRenameTimer() {
  // Stopping the timer first makes it fire once per arming.
  ui::kill_timer(m_owner, kListRenameTimer);
  const int armed = m_armedIndex;
  // The rename starts only if the armed item is still the sole selection and the vertical offset
  // is what it was at the click.
  if (armed >= 0 && m_selection.Size() == 1 && m_selection.Contains(armed) && m_mode->m_vOffset == m_armedOffset)
    BeginRename(armed);
  m_armedIndex = -1;
}

void CListViewDUI::BeginRename(int index) {
  if (index < 0 || index >= m_count || !m_msg || !m_msg->CanEditItem(index)) return;
  const ui::RECT r = EditorRect(index);
  if (r.empty()) return;
  // A living editor window is reused and merely moved and refilled by ShowAt; a destroyed one is
  // made anew, centred in thumbnail mode.
  if (!m_edit.hwnd() || !ui::is_window(m_edit.hwnd())) {
    if (!m_edit.CreateEditor(!IsDetailsMode(), m_owner)) return;
    const ui::font_ptr font = EnsureUiFont();
    ui::send_message(m_edit.hwnd(), ui::WM_SETFONT, reinterpret_cast<ui::WPARAM>(&font), 1);
  }
  m_edit.ShowAt(&r, index);
}

// Turns the content rectangle of the text into owner window coordinates. With the list at (10, 50)
// and offsets 15 and 120, a text at (40, 200) gets its editor at (35, 130). An empty rectangle is
// passed back unmoved so that callers can test for it.
ui::RECT CListViewDUI::EditorRect(int index) {
  ui::RECT r;
  m_mode->GetItemTextRect(&r, index);
  if (r.empty()) return r;
  return ui::offset_rect(r, m_rect.left - m_mode->m_hOffset, m_rect.top - m_mode->m_vOffset);
}

// Moves an open editor to where its item's text now is; an empty text rectangle leaves it where it
// was.
void CListViewDUI::PlaceEditor() {
  if (m_edit.m_index < 0 || !EditorVisible()) return;
  const ui::RECT r = EditorRect(m_edit.m_index);
  if (!r.empty()) m_edit.MoveTo(&r);
}

void CListViewDUI::CancelRename() { CloseEditor(); }

// ---- the editor ------------------------------------------------------------------------------------

CUIListEdit::~CUIListEdit() {
  // Nobody is left to take a commit while the list goes away.
  m_index = -1;
  Close();
}

bool CUIListEdit::CreateEditor(bool centred, ui::HWND parent) {
  const DWORD style = ui::WS_CHILD | ui::ES_AUTOHSCROLL | (centred ? ui::ES_CENTER : ui::ES_LEFT);
  m_hwnd = ui::create_window_ex(0, ui::edit_class(), u"", style, 0, 0, 0, 0, parent, ID_LIST_EDITOR);
  if (!m_hwnd) return false;
  // The control's own handler is saved before this object takes its place, because Default passes
  // on to it.
  m_control = ui::get_window_handler(m_hwnd);
  ui::set_window_handler(m_hwnd, this);
  return true;
}

void CUIListEdit::ShowAt(const ui::RECT* rect, int index) {
  if (!m_hwnd) return;
  ui::move_window(m_hwnd, rect->left, rect->top, rect->width(), rect->height(), true);
  // Set before the focus moves here, because a loss of focus commits to this index.
  m_index = index;
  const std::u16string name = m_list->GetItemText(index);
  ui::set_window_text(m_hwnd, name);
  ui::show_window(m_hwnd, ui::SW_SHOW);
  ui::set_focus(m_hwnd);
  // The name without its extension is what one usually retypes.
  const size_t dot = name.rfind(u'.');
  // "photo.tar.gz" has its last dot at 9, so "photo.tar" is selected. Without a dot, -1 makes
  // EM_SETSEL select the whole text.
  const ui::LPARAM end = dot == std::u16string::npos ? -1 : static_cast<ui::LPARAM>(dot);
  ui::send_message(m_hwnd, ui::EM_SETSEL, 0, end);
}

void CUIListEdit::Close() {
  // A focused editor can commit from inside this call, so m_index is cleared only afterwards;
  // Cancel clears it beforehand to prevent that.
  if (m_hwnd && ui::is_window(m_hwnd)) ui::destroy_window(m_hwnd);
  m_hwnd = nullptr;
  m_index = -1;
}

void CUIListEdit::Cancel() {
  // Destroying a focused editor commits through the focus change unless no
  // index is edited any more.
  m_index = -1;
  Close();
}

void CUIListEdit::MoveTo(const ui::RECT* rect) {
  if (m_hwnd && ui::is_window(m_hwnd))
    ui::move_window(m_hwnd, rect->left, rect->top, rect->width(), rect->height(), true);
}

ui::LRESULT CUIListEdit::Default(ui::HWND hwnd, UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  return m_control ? m_control->handle_message(hwnd, msg, wp, lp) : ui::def_window_proc(hwnd, msg, wp, lp);
}

ui::LRESULT CUIListEdit::handle_message(ui::HWND hwnd, UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_NCDESTROY: {
      // The control frees itself here.
      ui::message_handler* control = m_control;
      // Cleared before the last message is forwarded, so that anything later goes to the default
      // window procedure; the local pointer carries this final call.
      m_control = nullptr;
      if (m_hwnd == hwnd) m_hwnd = nullptr;
      return control ? control->handle_message(hwnd, msg, wp, lp) : 0;
    }
    case ui::WM_KILLFOCUS: {
      // The control handles the focus change first, because OnKillFocus destroys the window.
      const ui::LRESULT r = Default(hwnd, msg, wp, lp);
      OnKillFocus();
      return r;
    }
    case ui::WM_CHAR:
      if (wp == 13) {
        // Enter: the focus change on destruction commits.
        if (ui::is_window(hwnd)) ui::destroy_window(hwnd);
        return 0;
      }
      return Default(hwnd, msg, wp, lp);
    case ui::WM_PAINT: {
      // The control paints first, so that the frames end up on top of its background.
      const ui::LRESULT r = Default(hwnd, msg, wp, lp);
      OnPaint();
      return r;
    }
    default:
      return Default(hwnd, msg, wp, lp);
  }
}

void CUIListEdit::OnKillFocus() {
  // Copied because WM_NCDESTROY sets m_hwnd to null while the window is being destroyed.
  const ui::HWND hwnd = m_hwnd;
  if (m_index >= 0 && hwnd) {
    const int index = m_index;
    // Cleared before the owner is called, so that a nested focus loss, such as one from a message
    // box, does not commit a second time.
    m_index = -1;
    std::u16string text = trimmed(ui::get_window_text(hwnd));
    // The list takes the new name only if the owner accepts it. Both calls get the same string, so
    // what the owner leaves in it is what is stored.
    if (IListViewMsg* msg = m_list->GetOwnerMsg(); msg && msg->OnEndEdit(index, &text)) {
      m_list->SetItemText(index, &text);
      m_list->RefreshTooltips();
    }
  }
  if (hwnd && ui::is_window(hwnd)) ui::destroy_window(hwnd);
  m_index = -1;
}

void CUIListEdit::OnPaint() {
  if (!m_hwnd) return;
  ui::RECT r;
  ui::get_client_rect(m_hwnd, &r);
  ui::window_dc dc(m_hwnd);
  dc.frame_rect(r, kEditorFrame);
  dc.frame_rect(ui::inflate_rect(r, -1, -1), kEditorInnerFrame);
}

}  // namespace client
