#include "framework/asyn_frame/timeout_handler.h"

#include <cstddef>

#include "framework/asyn_frame/base_com_factory.h"
#include "framework/assert.h"

namespace framework {

timeout_handler::timeout_handler() {
  BaseComFactory::Instance();
  CAsynTimerEvents* timer_events_ptr = new CAsynTimerEvents();
  BRISKEN_ASSERT(NULL != timer_events_ptr, "AsynTimerEvents", __LINE__);
  timer_events_ptr->SetTimerEvents(this);
  timer_events_ptr->QueryInterface(IAsynTimerEvents::iid, reinterpret_cast<void**>(&m_timer_events));
  timer_events_ptr->Release();
}

timeout_handler::~timeout_handler() {
  if (m_timer_events) m_timer_events->Release();
}

HRESULT CAsynTimerEvents::OnTimer(uint32_t id) {
  BRISKEN_ASSERT(NULL != m_timer_events_ptr, "AsynTimerEvents", __LINE__);
  m_timer_events_ptr->on_timer(id);
  return S_OK;
}

}  // namespace framework
