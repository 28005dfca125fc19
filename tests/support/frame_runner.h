// Runs a function on the frame thread and waits for it, as handlers and other
// frame-side callers expect. Needs the frame client's factory.
#pragma once

#include <functional>

#include "framework/asyn_frame/asyn_message_events.h"
#include "framework/asyn_frame/asyn_message_sender.h"

namespace nimbo_test {

class frame_runner : public framework::asyn_message_events {
 public:
  frame_runner() : sender_(new framework::asyn_message_sender(this)) {}
  ~frame_runner() override { delete sender_; }
  void run(const std::function<void()>& f) { sender_->send(0, const_cast<std::function<void()>*>(&f)); }
  void on_message(int32_t, void* payload, int32_t) override { (*static_cast<std::function<void()>*>(payload))(); }

 private:
  framework::asyn_message_sender* sender_;
};

}  // namespace nimbo_test
