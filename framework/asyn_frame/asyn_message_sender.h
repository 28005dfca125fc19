// Posts or sends frame messages to one receiver. Receivers make their sender
// in their own constructor and delete it in their destructor, before anything
// their on_message uses is torn down: the sender keeps the receiver's sink
// attached to the frame for exactly its own life.
#pragma once

#include <cstdint>

#include "framework/asyn_frame/asyn_message_events.h"

namespace framework {

class asyn_message_sender {
 public:
  explicit asyn_message_sender(asyn_message_events* target);
  asyn_message_sender(const asyn_message_sender&) = delete;
  asyn_message_sender& operator=(const asyn_message_sender&) = delete;
  virtual ~asyn_message_sender();

  // Any thread; the receiver's on_message runs later on the frame thread.
  // On failure nothing is queued and the caller still owns the payload.
  HRESULT post(int32_t type, void* payload, int32_t parameter);
  // Any thread; returns once on_message(type, payload, 0) has run.
  void send(int32_t type, void* payload);

 private:
  asyn_message_events* m_events_ptr;
};

}  // namespace framework
