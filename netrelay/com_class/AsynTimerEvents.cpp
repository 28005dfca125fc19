/*
 * Forwards a frame timer tick, with its id, to the timeout_handler set beforehand.
 */
#include "netrelay/com_class/AsynTimerEvents.h"

#include "netrelay/asyn_io_frame/timeout_handler.h"
#include "netrelay/common/debug_assert.h"

namespace netrelay {

std::atomic<int32_t> g_dwAsynTimerEvents{0};

void CAsynTimerEvents::SetTimerEvents(timeout_handler* timer_events_ptr) {
  NR_ASSERT(NULL != timer_events_ptr);
  m_timer_events_ptr = timer_events_ptr;
}

HRESULT CAsynTimerEvents::OnTimer(uint32_t id) {
  NR_ASSERT(NULL != m_timer_events_ptr);
  // Without a target the tick is only reported, and S_OK is returned all the same.
  if (m_timer_events_ptr) m_timer_events_ptr->on_timer(id);
  return S_OK;
}

}  // namespace netrelay
