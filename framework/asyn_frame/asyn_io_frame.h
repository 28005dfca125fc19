// Thin wrapper of the frame object with the timer bounds of the frame client.
#pragma once

#include <cstdint>

#include "framework/interfaces/frame_interfaces.h"

namespace framework {

class timeout_handler;

// 10 ms short of 24 hours.
constexpr uint32_t MAX_TIMER_MILLISECOND = 86399990u;

class asyn_io_frame {
 public:
  // Made on first use from BaseComFactory's frame object.
  static asyn_io_frame* instance();
  // Deleted by the owner's shutdown, after every user is gone.
  static void destroy_instance();

  asyn_io_frame(const asyn_io_frame&) = delete;
  asyn_io_frame& operator=(const asyn_io_frame&) = delete;
  virtual ~asyn_io_frame() = default;

  // Valid periods are 1 to MAX_TIMER_MILLISECOND; a running timer of the same
  // handler and id is restarted with the new period.
  HRESULT set_timer(timeout_handler* handler, uint32_t id, uint32_t millisecond, bool repeat);
  bool is_frame_thread();
  // For KillTimer and KillAllTimers.
  IAsynFrame* frame() const { return frame_; }

 private:
  explicit asyn_io_frame(IAsynFrame* frame) : frame_(frame) {}
  IAsynFrame* frame_;  // no reference of its own: BaseComFactory holds it
  static asyn_io_frame* s_instance;
};

}  // namespace framework
