// The timer sink of a timeout_handler (see AsynIoOperationEvents.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/com_utility/com_object.h"
#include "framework/interfaces/frame_interfaces.h"

namespace netrelay {

class timeout_handler;

extern std::atomic<int32_t> g_dwAsynTimerEvents;

class CAsynTimerEvents : public framework::com_object<IAsynTimerEvents> {
 public:
  CAsynTimerEvents() { ++g_dwAsynTimerEvents; }
  // Asserts "NULL != timer_events_ptr".
  void SetTimerEvents(timeout_handler* timer_events_ptr);
  // Called by the timeout_handler destructor, after which OnTimer forwards nothing.
  void ClearTimerEvents() { m_timer_events_ptr = nullptr; }

  HRESULT OnTimer(uint32_t id) override;

 private:
  // Private, so outside code cannot delete the sink directly; it must release its reference.
  ~CAsynTimerEvents() override { --g_dwAsynTimerEvents; }
  // Not owned; null until SetTimerEvents and again after ClearTimerEvents.
  timeout_handler* m_timer_events_ptr = nullptr;
};

}  // namespace netrelay
