/*
 * Delivers messages to one receiver, either queued with post or directly with send. The receiver's
 * sink is attached to the frame for the sender's lifetime, so the receiver must outlive the
 * sender, whose destructor still reads the sink. A null target may be constructed and destroyed,
 * but post and send raise an assertion for it.
 */
#include "framework/asyn_frame/asyn_message_sender.h"

#include <cstddef>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/assert.h"

namespace framework {

asyn_message_sender::asyn_message_sender(asyn_message_events* target) : m_events_ptr(target) {
  if (m_events_ptr) asyn_io_frame::instance()->frame()->AttachMessageEvents(m_events_ptr->message_sink());
}

asyn_message_sender::~asyn_message_sender() {
  if (m_events_ptr) asyn_io_frame::instance()->frame()->DetachMessageEvents(m_events_ptr->message_sink());
}

HRESULT asyn_message_sender::post(int32_t type, void* payload, int32_t parameter) {
  BRISKEN_ASSERT(NULL != m_events_ptr, "asyn_message_sender", __LINE__);
  return asyn_io_frame::instance()->frame()->PostAsynMessage(m_events_ptr->message_sink(), type, payload, parameter);
}

void asyn_message_sender::send(int32_t type, void* payload) {
  BRISKEN_ASSERT(NULL != m_events_ptr, "asyn_message_sender", __LINE__);
  asyn_io_frame* frame = asyn_io_frame::instance();
  // On the frame thread the call bypasses the frame, so it cannot wait on itself.
  if (frame->is_frame_thread()) {
    m_events_ptr->on_message(type, payload, 0);
    return;
  }
  // From other threads the message goes through the frame and the sink's OnMessage, instead of
  // straight to the receiver.
  frame->frame()->SendAsynMessage(m_events_ptr->message_sink(), type, payload, nullptr);
}

}  // namespace framework
