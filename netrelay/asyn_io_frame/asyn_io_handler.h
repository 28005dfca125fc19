// Base of every class that starts I/O operations: owns its pending operation
// records and receives their completions through a COM sink. Frame thread
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "kframe/asyn_io_interfaces.h"
#include "netrelay/asyn_io_frame/asyn_io_operation.h"

namespace netrelay {

class CAsynIoOperationEvents;

class asyn_io_handler {
 public:
  asyn_io_handler();
  // Deletes every pending record in list order, then lets the sink go.
  virtual ~asyn_io_handler();
  asyn_io_handler(const asyn_io_handler&) = delete;
  asyn_io_handler& operator=(const asyn_io_handler&) = delete;

  virtual void handle_io_complete(asyn_io_operation* operation_ptr) = 0;

  // Null when memory runs out or there is no frame.
  asyn_io_operation* create_io_operation(uint32_t buffer_len);
  void delete_io_operation(asyn_io_operation* operation_ptr);
  // From the sink.
  void on_operation_complete(IAsynIoOperation* operation);

  IAsynIoOperationEvents* completion_sink() const { return _events.get(); }

 private:
  friend class asyn_io_operation;
  void add_operation(asyn_io_operation* operation_ptr);
  bool remove_operation(asyn_io_operation* operation_ptr);

  com_ptr<IAsynIoOperationEvents> _events;
  std::vector<asyn_io_operation*> _operations;
  CAsynIoOperationEvents* _sink = nullptr;  // the same object as _events
};

}  // namespace netrelay
