// The COM sinks through which the frame reaches the layer's plain objects:
// operation completions go to an asyn_io_handler, timer ticks to a
// timeout_handler. Each class counts its live objects (logged at unload).
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/com_utility/com_object.h"
#include "kframe/asyn_io_interfaces.h"

namespace netrelay {

class asyn_io_handler;

extern std::atomic<int32_t> g_dwAsynIoOperationEvents;

class CAsynIoOperationEvents : public framework::com_object<IAsynIoOperationEvents> {
 public:
  CAsynIoOperationEvents() { ++g_dwAsynIoOperationEvents; }
  // Asserts "NULL != asyn_io_handler_ptr".
  void SetIoHandler(asyn_io_handler* asyn_io_handler_ptr);
  // The handler is going; a late call finds nobody.
  void ClearIoHandler() { m_asyn_io_handler = nullptr; }

  HRESULT OnOperationComplete(IAsynIoOperation* operation) override;

 private:
  ~CAsynIoOperationEvents() override { --g_dwAsynIoOperationEvents; }
  asyn_io_handler* m_asyn_io_handler = nullptr;
};

}  // namespace netrelay
