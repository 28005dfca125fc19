/*
 * Ties each I/O request to a frame operation and routes the frame's completion back to the handler
 * that started it. A record's constructor makes the frame operation with the handler's sink,
 * stores the record as its context and enters it in the handler's list. On completion the sink
 * calls on_operation_complete, which turns the context back into a record and passes it to
 * handle_io_complete if the list still holds it. The list marks ownership, so records must be
 * freed through delete_io_operation or the handler's destructor.
 */
#include "netrelay/asyn_io_frame/asyn_io_handler.h"

#include <algorithm>
#include <new>

#include "netrelay/com_class/AsynIoOperationEvents.h"
#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/sim_class/asyn_io_manager.h"

namespace netrelay {
namespace {
net_logger& handler_log() {
  static net_logger l("asyn_io_handler(ba)");
  return l;
}
net_logger& operation_log() {
  static net_logger l("asyn_io_operation");
  return l;
}
}  // namespace

// ---- operation records

asyn_io_operation::asyn_io_operation(asyn_io_handler* handler, uint32_t capacity) : m_io_handler_ptr(handler) {
  NR_ASSERT(NULL != m_io_handler_ptr);
  NR_LOG_AT(operation_log(), debug, this, "is created");
  if (asyn_io_manager* m = asyn_io_manager::instance())
    m->frame()->CreateIoOperation(handler->completion_sink(), _operation.put());
  if (_operation) _operation->SetContext(this);
  // Listed even when the frame gave no operation, because create_io_operation discards such a
  // record through delete_io_operation, which expects to find it in the list.
  handler->add_operation(this);
  if (capacity != 0 && _operation) {
    HRESULT lr1 = _operation->AllocBuffer(capacity);
    NR_ASSERT(SUCCEEDED( lr1 ));
  }
  _operation_ptr = _operation.get();
}

asyn_io_operation::~asyn_io_operation() {
  if (_operation) _operation->Detach();
  _operation.reset();
}

bool asyn_io_operation::get_result(uint32_t& bytes, uint32_t& error) {
  bytes = 0;
  error = 0;
  // False with error still 0 means there is no frame operation to ask.
  if (!_operation) return false;
  HRESULT lr1 = _operation->GetResult(&error, &bytes);
  NR_ASSERT(SUCCEEDED( lr1 ));
  return error == 0;
}

uint8_t* asyn_io_operation::data() {
  void* p = nullptr;
  if (_operation) {
    HRESULT lr1 = _operation->GetBuffer(&p, nullptr);
    NR_ASSERT(SUCCEEDED(lr1));
  }
  return static_cast<uint8_t*>(p);
}

uint32_t asyn_io_operation::length() {
  uint32_t capacity = 0;
  if (_operation) {
    HRESULT lr1 = _operation->GetBuffer(nullptr, &capacity);
    NR_ASSERT(SUCCEEDED(lr1));
  }
  return capacity;
}

void asyn_io_operation::set_remote_address(uint32_t ip, uint16_t port) {
  HRESULT lr1 = _operation ? _operation->SetRemoteAddress(ip, port) : E_UNEXPECTED;
  NR_ASSERT(SUCCEEDED( lr1 ));
}

void asyn_io_operation::remote_address(uint32_t& ip, uint16_t& port) {
  ip = 0;
  port = 0;
  if (_operation) _operation->GetRemoteAddress(&ip, &port);
}

// ---- handler

asyn_io_handler::asyn_io_handler() {
  _sink = new CAsynIoOperationEvents();
  _sink->SetIoHandler(this);
  HRESULT hr = _sink->QueryInterface(IAsynIoOperationEvents::iid, _events.put_void());
  NR_ASSERT(SUCCEEDED(hr));
  // QueryInterface took a reference for _events, so the creation reference goes here; _sink stays
  // valid only as long as _events holds the object.
  _sink->Release();
}

asyn_io_handler::~asyn_io_handler() {
  std::vector<asyn_io_operation*> pending;
  // Emptying the list first means a completion that arrives while the records are being deleted
  // finds no owner and is dropped.
  pending.swap(_operations);
  for (asyn_io_operation* op : pending) delete op;
  // Cleared before the reference goes, since the sink lives on if someone else still holds it.
  _sink->ClearIoHandler();
  _events.reset();
}

asyn_io_operation* asyn_io_handler::create_io_operation(uint32_t buffer_len) {
  NR_LOG_AT(handler_log(), info, this, "create_io_operation, buffer_len: " << buffer_len);
  asyn_io_operation* op = new (std::nothrow) asyn_io_operation(this, buffer_len);
  // A record the frame gave nothing to (no frame, no memory) is no record.
  if (op && (!op->frame_operation() || (buffer_len != 0 && !op->data()))) {
    delete_io_operation(op);
    op = nullptr;
  }
  return op;
}

void asyn_io_handler::delete_io_operation(asyn_io_operation* operation_ptr) {
  NR_LOG_AT(handler_log(), info, this, "delete_io_operation, operation_ptr: " << static_cast<const void*>(operation_ptr));
  // An unlisted pointer is reported and left alone; the search compares addresses, so a stale one
  // is not dereferenced.
  const bool found = remove_operation(operation_ptr);
  NR_ASSERT(found && "NULL");
  if (found) delete operation_ptr;
}

void asyn_io_handler::add_operation(asyn_io_operation* operation_ptr) {
  const bool known = std::find(_operations.begin(), _operations.end(), operation_ptr) != _operations.end();
  NR_ASSERT(!known && "NULL");
  if (!known) _operations.push_back(operation_ptr);
}

bool asyn_io_handler::remove_operation(asyn_io_operation* operation_ptr) {
  auto it = std::find(_operations.begin(), _operations.end(), operation_ptr);
  if (it == _operations.end()) return false;
  NR_ASSERT(operation_ptr->m_io_handler_ptr == this);
  _operations.erase(it);
  return true;
}

void asyn_io_handler::on_operation_complete(IAsynIoOperation* operation) {
  void* context = nullptr;
  HRESULT hr = operation ? operation->GetContext(&context) : E_POINTER;
  NR_ASSERT(SUCCEEDED(hr));
  auto* record = static_cast<asyn_io_operation*>(context);
  // Only records still owned here: a deleted one has detached already.
  if (!record || std::find(_operations.begin(), _operations.end(), record) == _operations.end()) return;
  // Nothing here touches the record afterwards, so the handler may delete it inside the call.
  handle_io_complete(record);
}

}  // namespace netrelay
