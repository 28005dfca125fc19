// The fly-ball animation from listed items to the transfer-list button.
#include "client/mainwnd/main_wnd.h"
#include "client/views/list_items_base.h"

namespace client {

namespace {

constexpr UINT kFlyBallStepMs = 35;

}  // namespace

void CMainWnd::StartFlyBall(const std::vector<int>& indexes) {
  if (!m_list || !m_transButton) return;
  CListItemsBase* mode = m_list->GetCurrentMode();
  if (!mode) return;
  const int first_visible = m_list->GetItemCount() > 0 ? mode->GetFirstVisibleIndex() : -1;
  int start = -1;
  for (int i : indexes) {
    // The first entry in the given order that is not above the view wins: with indexes 2, 7, 9 and
    // first visible item 5, the ball leaves from 7. If none qualifies, it leaves from the first
    // visible item.
    if (i >= first_visible) {
      start = i;
      break;
    }
  }
  if (start == -1) start = first_visible;
  if (start == -1) return;
  ui::RECT item;
  mode->GetItemWindowRect(&item, start);
  // A ball still in flight is replaced, so the place where it was last drawn must be repainted
  // too.
  if (m_flyBall) InvalidateRect(&m_flyBall->rect);
  m_flyBall = std::make_unique<CFlyBall>(hwnd());
  const ui::RECT& target = m_transButton->rect;
  m_flyBall->Start(ui::POINT{item.left + 25, (item.top + item.bottom) / 2},
                   ui::POINT{(target.left + target.right) / 2, (target.top + target.bottom) / 2});
  ui::set_timer(hwnd(), TIMER_FLY_BALL, kFlyBallStepMs);
}

// The tick after the ball arrived finds none and ends the timer.
void CMainWnd::StepFlyBall() {
  if (!m_flyBall) {
    ui::kill_timer(hwnd(), TIMER_FLY_BALL);
    return;
  }
  if (m_flyBall->Step()) {
    // Copied because reset() destroys the ball that holds the rectangle; the repaint is asked for
    // once the ball is gone.
    const ui::RECT last = m_flyBall->rect;
    m_flyBall.reset();
    InvalidateRect(&last);
  }
}

}  // namespace client
