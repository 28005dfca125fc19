// The process-wide holder of the frame's I/O interface: every device, timer
// and handler of the layer takes its frame objects from here. Made by the
// plug-in's Init and destroyed by its Uninit; read on the frame thread
// without locks in between.
#pragma once

#include <cstdint>

#include "kframe/asyn_io_interfaces.h"

namespace netrelay {

class timeout_handler;

class asyn_io_manager {
 public:
  // A second create is a programming error (assertion "!s_instance").
  static void create(IAsynIoFrame* frame);
  static void destroy();
  // Null before create and after destroy.
  static asyn_io_manager* instance();

  asyn_io_manager(const asyn_io_manager&) = delete;
  asyn_io_manager& operator=(const asyn_io_manager&) = delete;

  IAsynIoFrame* frame() const { return frame_.get(); }
  HRESULT set_timer(timeout_handler* handler, uint32_t milliseconds, uint32_t id, bool repeat);
  HRESULT kill_timer(timeout_handler* handler, uint32_t id);
  // Every timer of the handler.
  HRESULT kill_timers(timeout_handler* handler);

 private:
  explicit asyn_io_manager(IAsynIoFrame* frame) : frame_(frame) {}
  ~asyn_io_manager() = default;
  com_ptr<IAsynIoFrame> frame_;
  static asyn_io_manager* s_instance;
};

}  // namespace netrelay
