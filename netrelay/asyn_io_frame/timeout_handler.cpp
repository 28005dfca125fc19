/*
 * Gives a timer user its own COM sink for as long as it lives, with the sink pointing back at it.
 */
#include "netrelay/asyn_io_frame/timeout_handler.h"

#include "netrelay/com_class/AsynTimerEvents.h"
#include "netrelay/common/debug_assert.h"
#include "netrelay/sim_class/asyn_io_manager.h"

namespace netrelay {

timeout_handler::timeout_handler() {
  _sink = new CAsynTimerEvents();
  _sink->SetTimerEvents(this);
  HRESULT hr = _sink->QueryInterface(IAsynTimerEvents::iid, _timer_events.put_void());
  NR_ASSERT(SUCCEEDED(hr));
  _sink->Release();
}

timeout_handler::~timeout_handler() {
  // Timers are killed while the sink still has its target; without a manager this step is skipped.
  if (asyn_io_manager* m = asyn_io_manager::instance()) m->kill_timers(this);
  _sink->ClearTimerEvents();
  _timer_events.reset();
}

}  // namespace netrelay
