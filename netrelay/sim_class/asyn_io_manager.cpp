/*
 * Forwards timer requests to the frame, naming a handler by its timer sink, so a timer is
 * cancelled with the same handler and id that set it.
 */
#include "netrelay/sim_class/asyn_io_manager.h"

#include "netrelay/asyn_io_frame/timeout_handler.h"
#include "netrelay/common/debug_assert.h"

namespace netrelay {

asyn_io_manager* asyn_io_manager::s_instance = nullptr;

void asyn_io_manager::create(IAsynIoFrame* frame) {
  NR_ASSERT(!s_instance);
  if (s_instance) return;
  s_instance = new asyn_io_manager(frame);
}

void asyn_io_manager::destroy() {
  delete s_instance;
  s_instance = nullptr;
}

asyn_io_manager* asyn_io_manager::instance() { return s_instance; }

// The frame takes the id before the time, the reverse of this signature: (handler, 500, 1, false)
// becomes SetTimer(sink, 1, 500, 0). Without a frame or handler it returns E_UNEXPECTED.
HRESULT asyn_io_manager::set_timer(timeout_handler* handler, uint32_t milliseconds, uint32_t id, bool repeat) {
  if (!frame_ || !handler) return E_UNEXPECTED;
  return frame_->SetTimer(handler->timer_sink(), id, milliseconds, repeat ? 1 : 0);
}

HRESULT asyn_io_manager::kill_timer(timeout_handler* handler, uint32_t id) {
  if (!frame_ || !handler) return E_UNEXPECTED;
  return frame_->KillTimer(handler->timer_sink(), id);
}

HRESULT asyn_io_manager::kill_timers(timeout_handler* handler) {
  if (!frame_ || !handler) return E_UNEXPECTED;
  return frame_->KillAllTimers(handler->timer_sink());
}

}  // namespace netrelay
