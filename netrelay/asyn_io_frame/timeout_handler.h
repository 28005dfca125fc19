// Base of every class that takes frame timers: its own COM timer sink, which
// the frame calls on the frame thread. Timers are set and killed through
// asyn_io_manager; the destructor kills them all.
#pragma once

#include <cstdint>

#include "framework/interfaces/frame_interfaces.h"
#include "platform/com.h"

namespace netrelay {

class CAsynTimerEvents;

class timeout_handler {
 public:
  timeout_handler();
  virtual ~timeout_handler();
  timeout_handler(const timeout_handler&) = delete;
  timeout_handler& operator=(const timeout_handler&) = delete;

  virtual void on_timer(uint32_t timer_id) = 0;

  IAsynTimerEvents* timer_sink() const { return _timer_events.get(); }

 private:
  com_ptr<IAsynTimerEvents> _timer_events;
  CAsynTimerEvents* _sink = nullptr;  // the same object, for its back pointer
};

}  // namespace netrelay
