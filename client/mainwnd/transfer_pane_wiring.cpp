// The transfer pane on the right of the file list: made hidden at creation,
// shown and hidden by the transfer-list button; the record hub fills it.
#include "client/app/host_binding.h"
#include "client/app/nimbo_mgr.h"
#include "client/mainwnd/main_wnd.h"

namespace client {

void CMainWnd::CreateTransferPane() {
  right_part_parts parts;
  parts.owner = hwnd();
  parts.frame = this;
  parts.database = [] {
    nimbo_db_holder* holder = bound_database();
    return holder ? holder->db() : nullptr;
  };
  m_pane = std::make_unique<CRightPartWnd>(parts);
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  const ui::RECT rect = TransferPaneRect(c.width(), c.height());
  m_pane->Create(&rect);
}

void CMainWnd::ToggleTransferPane() {
  if (!m_pane) return;
  m_pane->SetShown(!m_pane->shown());
  Relayout();
  InvalidateRect(nullptr);
}

}  // namespace client
