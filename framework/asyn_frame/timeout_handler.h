// Plain objects receive frame timers by deriving from timeout_handler;
// CAsynTimerEvents is the COM sink that the frame calls on their behalf.
// Owners kill their timers before the handler goes.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/interfaces/frame_interfaces.h"

namespace framework {

class timeout_handler {
 public:
  // The frame client's factory must exist already.
  timeout_handler();
  timeout_handler(const timeout_handler&) = delete;
  timeout_handler& operator=(const timeout_handler&) = delete;
  virtual ~timeout_handler();

  // On the frame thread.
  virtual void on_timer(uint32_t id) {}

  IAsynTimerEvents* timer_sink() const { return m_timer_events; }

 private:
  IAsynTimerEvents* m_timer_events = nullptr;  // one reference
};

class CAsynTimerEvents : public IAsynTimerEvents {
 public:
  CAsynTimerEvents();
  CAsynTimerEvents(const CAsynTimerEvents&) = delete;
  CAsynTimerEvents& operator=(const CAsynTimerEvents&) = delete;

  // Set once, right after creation.
  void SetTimerEvents(timeout_handler* events) { m_timer_events_ptr = events; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT OnTimer(uint32_t id) override;

 private:
  virtual ~CAsynTimerEvents();
  // Counted atomically all the same: the frame may drop its last reference
  // from the thread that kills a timer.
  std::atomic<ULONG> m_dwRef{1};
  timeout_handler* m_timer_events_ptr = nullptr;
};

}  // namespace framework
