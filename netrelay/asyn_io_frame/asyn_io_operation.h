// One outstanding request of a handler and its buffer: owns a frame
// operation whose context points back here. `length` is the buffer's
// capacity, never the bytes moved (get_result tells those). Frame thread only.
#pragma once

#include <cstdint>

#include "kframe/asyn_io_interfaces.h"

namespace netrelay {

class asyn_io_handler;

enum io_kind : uint32_t { IO_NONE = 0, IO_CONNECT = 1, IO_RECEIVE = 2, IO_SEND = 3 };

class asyn_io_operation {
 public:
  // Made through asyn_io_handler::create_io_operation, which owns it.
  asyn_io_operation(asyn_io_handler* handler, uint32_t capacity);
  // Detaches the frame operation (no completion follows), then releases it.
  virtual ~asyn_io_operation();
  asyn_io_operation(const asyn_io_operation&) = delete;
  asyn_io_operation& operator=(const asyn_io_operation&) = delete;

  // True when the last request succeeded; both outputs zeroed first.
  bool get_result(uint32_t& bytes, uint32_t& error);
  uint8_t* data();
  uint32_t length();
  void set_kind(uint32_t kind) { _kind = kind; }
  uint32_t kind() const { return _kind; }
  // ip in network order, port a plain number.
  void set_remote_address(uint32_t ip, uint16_t port);
  // The sender of the last datagram received.
  void remote_address(uint32_t& ip, uint16_t& port);
  IAsynIoOperation* frame_operation() const { return _operation_ptr; }

  asyn_io_handler* const m_io_handler_ptr;

 private:
  com_ptr<IAsynIoOperation> _operation;
  uint32_t _kind = IO_NONE;
  IAsynIoOperation* _operation_ptr = nullptr;
};

}  // namespace netrelay
