/*
 * Connects a plain timeout_handler to the frame's timers through a reference-counted sink. The
 * handler's constructor makes the sink and points it back at itself, and OnTimer forwards each
 * timer id to on_timer.
 */
#include "framework/asyn_frame/timeout_handler.h"

#include <cstddef>

#include "framework/asyn_frame/base_com_factory.h"
#include "framework/assert.h"
#include "platform/module_lock.h"

namespace framework {

timeout_handler::timeout_handler() {
  // Called for its assertion alone; the returned pointer is not used.
  BaseComFactory::Instance();
  CAsynTimerEvents* timer_events_ptr = new CAsynTimerEvents();
  BRISKEN_ASSERT(NULL != timer_events_ptr, "AsynTimerEvents", __LINE__);
  timer_events_ptr->SetTimerEvents(this);
  // The query adds the member's reference and the Release below drops the creation one: the count
  // goes 1, 2, 1.
  timer_events_ptr->QueryInterface(IAsynTimerEvents::iid, reinterpret_cast<void**>(&m_timer_events));
  timer_events_ptr->Release();
}

timeout_handler::~timeout_handler() {
  if (m_timer_events) m_timer_events->Release();
}

CAsynTimerEvents::CAsynTimerEvents() { platform::module_lock(); }
CAsynTimerEvents::~CAsynTimerEvents() { platform::module_unlock(); }

HRESULT CAsynTimerEvents::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IAsynTimerEvents::iid) return E_NOINTERFACE;
  *ppv = static_cast<IAsynTimerEvents*>(this);
  AddRef();
  return S_OK;
}

ULONG CAsynTimerEvents::AddRef() { return ++m_dwRef; }

ULONG CAsynTimerEvents::Release() {
  ULONG n = --m_dwRef;
  // The count is returned from the local n, since m_dwRef is gone after the delete.
  if (n == 0) delete this;
  return n;
}

HRESULT CAsynTimerEvents::OnTimer(uint32_t id) {
  BRISKEN_ASSERT(NULL != m_timer_events_ptr, "AsynTimerEvents", __LINE__);
  m_timer_events_ptr->on_timer(id);
  return S_OK;
}

}  // namespace framework
