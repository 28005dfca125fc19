/*
 * Shows the transfer pane's first running rows in a small layered popup. A refresh timer set in
 * LoadSkin calls UpdateLayered, which paints once the background is loaded; Paint lays the
 * background down, has the pane draw its rows on the off-screen surface m_rows, then copies that
 * area across. LoadSkin must run first, as it supplies the background, the window size and that
 * surface. Mouse messages track the pointer and end in a close request to the owner window.
 */
#include "client/transfer/task_tip_wnd.h"

#include <algorithm>

#include "client/kit/fonts.h"
#include "client/transfer/right_part_wnd.h"
#include "client/views/float_wnd.h"
#include "platform/ui/message_queue.h"

namespace client {

namespace {

constexpr ui::COLORREF kRowsFill = ui::RGB(247, 247, 247);
constexpr ui::COLORREF kRowLine = ui::RGB(182, 229, 255);
// The row area's margins inside the background.
constexpr int kSideMargin = 4;
constexpr int kBottomMargin = 8;
// The pane draws its rows for its own list's margins; here they sit this
// much further left and up.
constexpr int kShiftX = -3;
constexpr int kShiftY = -4;

}  // namespace

CTaskTipWnd::CTaskTipWnd(CRightPartWnd* pane) : m_pane(pane) {}

CTaskTipWnd::~CTaskTipWnd() = default;

CTaskTipWnd* CTaskTipWnd::Open(CRightPartWnd* pane, ui::HWND parent, const ui::RECT& rect) {
  auto tip = std::make_unique<CTaskTipWnd>(pane);
  if (!tip->Create(ui::WS_VISIBLE, rect, parent)) return nullptr;
  // The object now lives with its window.
  return tip.release();
}

void CTaskTipWnd::on_final_message() { delete this; }

bool CTaskTipWnd::LoadSkin() {
  m_background = LoadSkinImage(u"MainFrame/TaskList/f_tip_bg.png");
  ui::get_window_rect(hwnd(), &window_rect);
  // At least 1 by 1, so an empty window rectangle still gives a usable surface.
  m_rows = std::make_unique<ui::memory_dc>(std::max(window_rect.width(), 1), std::max(window_rect.height(), 1));
  m_rows->set_bk_mode(ui::TRANSPARENT);
  ui::set_timer(hwnd(), TIMER_REFRESH, TIMER_REFRESH_MS);
  return true;
}

bool CTaskTipWnd::UpdateLayered() {
  if (!hwnd() || !m_background || m_background->GetWidth() <= 0) return false;
  return PaintLayered();
}

void CTaskTipWnd::Paint(ui::dc* dc) {
  const int width = window_rect.width(), height = window_rect.height();
  DrawImage(ui::RECT{0, 0, width, height}, dc, m_background.get());
  // Reset before the early returns, so shown_rows() cannot report an earlier paint's count.
  m_shownRows = 0;
  if (!m_pane || !m_pane->attached() || !m_rows) return;
  const int count = std::min(m_pane->running().GetItemCount(), kMaxRows);
  if (count <= 0) return;
  m_shownRows = count;

  const ui::RECT area{kSideMargin, kRowsTop, width - kSideMargin, height - kBottomMargin};
  ui::dc& rows = *m_rows;
  // m_rows is kept between paints, so the clip set below has to be undone by the restore at the
  // end.
  const int level = rows.save();
  rows.fill_rect(area, kRowsFill);
  rows.intersect_clip_rect(area);
  const ui::pen old_pen = rows.select_pen(ui::pen{ui::PS_SOLID, 1, kRowLine});
  const ui::font_ptr old_font = rows.select_font(EnsureUiFont());
  rows.set_bk_mode(ui::TRANSPARENT);
  for (int i = 0; i < count; ++i) {
    // Row 0 covers y 33 to 67 and its line is at 65; row 4 ends at 203 and gets no line.
    const ui::RECT row{area.left, kRowsTop + kRowHeight * i, area.right, kRowsTop + kRowHeight * (i + 1)};
    const ui::RECT drawn = ui::offset_rect(row, kShiftX, kShiftY);
    m_pane->DrawItem(kRunningListId, &rows, &drawn, i, 0);
    if (i < kMaxRows - 1) {
      rows.move_to(row.left, row.bottom - 2);
      rows.line_to(area.right, row.bottom - 2);
    }
  }
  rows.select_font(old_font);
  rows.select_pen(old_pen);
  rows.restore(level);
  // The surface is as large as the window, so the same coordinates serve as source and target.
  dc->bit_blt(area.left, area.top, area.width(), area.height(), rows, area.left, area.top);
}

ui::LRESULT CTaskTipWnd::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_TIMER:
      if (wp == TIMER_REFRESH) {
        UpdateLayered();
        return 0;
      }
      break;
    case ui::WM_MOUSEMOVE:
      if (!m_tracking) {
        m_tracking = 1;
        // Started on the first move only; m_tracking keeps later moves from setting the timer
        // again until WM_MOUSELEAVE clears it.
        ui::set_timer(hwnd(), kMouseLeaveTimerId, kMouseLeaveInterval, MouseLeavePollProc);
      }
      break;
    case ui::WM_MOUSELEAVE: {
      // Back on the floating window the tip stays; anywhere else it asks
      // the floating window to close it.
      const ui::HWND float_wnd = ui::get_parent(hwnd());
      ui::POINT cursor{};
      ui::get_cursor_pos(&cursor);
      ui::RECT over{};
      // If the owner's rectangle cannot be read, the close request is posted as well.
      if (float_wnd && !(ui::get_window_rect(float_wnd, &over) && over.contains(cursor)))
        ui::post_message(float_wnd, WM_CLOSE_TASK_TIP, 0, 0);
      m_tracking = 0;
      return 0;
    }
    default:
      break;
  }
  return CLayeredWindow::on_message(msg, wp, lp);
}

}  // namespace client
