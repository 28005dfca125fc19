/*
 * Offers timers and the thread test of the factory's frame object through one shared wrapper,
 * created on first use.
 */
#include "framework/asyn_frame/asyn_io_frame.h"

#include "framework/asyn_frame/base_com_factory.h"
#include "framework/asyn_frame/timeout_handler.h"
#include "framework/assert.h"

namespace framework {

asyn_io_frame* asyn_io_frame::s_instance = nullptr;

asyn_io_frame* asyn_io_frame::instance() {
  if (!s_instance) s_instance = new asyn_io_frame(BaseComFactory::Instance()->m_spAsynFrame.get());
  return s_instance;
}

void asyn_io_frame::destroy_instance() {
  delete s_instance;
  // Cleared so that a later instance() builds a new wrapper instead of returning the deleted one.
  s_instance = nullptr;
}

HRESULT asyn_io_frame::set_timer(timeout_handler* handler, uint32_t id, uint32_t millisecond, bool repeat) {
  BRISKEN_ASSERT(millisecond <= MAX_TIMER_MILLISECOND, "asyn_io_frame", __LINE__);
  BRISKEN_ASSERT(millisecond > 0, "asyn_io_frame", __LINE__);
  // Done after the range checks, so a bad period raises before the running timer is touched.
  frame_->KillTimer(handler->timer_sink(), id);
  return frame_->SetTimer(handler->timer_sink(), id, millisecond, repeat ? 1 : 0);
}

bool asyn_io_frame::is_frame_thread() {
  HRESULT hr = frame_->IsInFrameThread();
  BRISKEN_ASSERT(SUCCEEDED(hr), "asyn_io_frame", __LINE__);
  // A success code other than S_OK means another thread, so SUCCEEDED alone would not answer the
  // question.
  return hr == S_OK;
}

}  // namespace framework
