/*
 * Forwards a frame completion to the handler set by SetIoHandler.
 */
#include "netrelay/com_class/AsynIoOperationEvents.h"

#include "netrelay/asyn_io_frame/asyn_io_handler.h"
#include "netrelay/common/debug_assert.h"

namespace netrelay {

std::atomic<int32_t> g_dwAsynIoOperationEvents{0};

void CAsynIoOperationEvents::SetIoHandler(asyn_io_handler* asyn_io_handler_ptr) {
  NR_ASSERT(NULL != asyn_io_handler_ptr);
  m_asyn_io_handler = asyn_io_handler_ptr;
}

HRESULT CAsynIoOperationEvents::OnOperationComplete(IAsynIoOperation* operation) {
  NR_ASSERT(NULL != m_asyn_io_handler);
  // After ClearIoHandler the call is reported as a failed assertion and dropped, yet the frame
  // still gets S_OK.
  if (m_asyn_io_handler) m_asyn_io_handler->on_operation_complete(operation);
  return S_OK;
}

}  // namespace netrelay
