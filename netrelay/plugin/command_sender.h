// A command sender: the COM object through which the engine sends its
// commands to one server. The sender is its own command handler (TCP or
// UDP), keeps exactly one command on the wire and queues the rest, wraps
// each caller object in an adapter and reports every finished command
// through the command's ICommandEvents sink (0 with the response, or
// 0xFFFFFFFF and no response after a network error). Cancelled and
// discarded commands get no call.
//
// Frame thread only; the count is a plain counter. While any of its entry
// points runs (an operation, an I/O completion, a timer, a message) the
// sender holds a reference to itself, so a caller that releases it from
// inside OnCommandResult does not free it mid-call.
#pragma once

#include <list>
#include <string>
#include <type_traits>

#include "kframe/asyn_io_interfaces.h"
#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/plugin/command_adapters.h"
#include "netrelay/plugin/engine_interfaces.h"
#include "netrelay/plugin/object_counters.h"
#include "netrelay/protocol/cmd_tcp_handler.h"
#include "netrelay/protocol/cmd_udp_handler.h"
#include "netrelay/sim_class/download_lib.h"
#include "platform/module_lock.h"

namespace netrelay {

// One plain function outside the template, so all sender kinds share a single logger.
net_logger& sender_logger();

// The handler under a sender, with the sender's self-reference around the
// handler's own entry points.
template <class Handler>
class guarded_handler;

// Specialised per handler because the entry points differ: this one has an exchange timeout, the
// UDP one a numbered timer. let_go can drop the last reference and delete the object, so it has to
// stay the final statement and nothing may touch a member after it.
template <>
class guarded_handler<cmd_tcp_handler> : public cmd_tcp_handler {
 protected:
  // Starts without an address; make_sender supplies the real one through set_server before it
  // hands the sender out.
  guarded_handler() : cmd_tcp_handler(std::string(), 0) {}
  // Pure virtual because the count lives in CCommandSender, which maps the pair to AddRef and
  // Release.
  virtual void hold() = 0;
  virtual void let_go() = 0;

 public:
  void handle_io_complete(asyn_io_operation* operation_ptr) override {
    hold();
    cmd_tcp_handler::handle_io_complete(operation_ptr);
    let_go();
  }
  void on_exchange_timeout() override {
    hold();
    cmd_tcp_handler::on_exchange_timeout();
    let_go();
  }
};

template <>
class guarded_handler<cmd_udp_handler> : public cmd_udp_handler {
 protected:
  guarded_handler() = default;
  virtual void hold() = 0;
  virtual void let_go() = 0;

 public:
  void handle_io_complete(asyn_io_operation* operation_ptr) override {
    hold();
    cmd_udp_handler::handle_io_complete(operation_ptr);
    let_go();
  }
  void on_timer(uint32_t timer_id) override {
    hold();
    cmd_udp_handler::on_timer(timer_id);
    let_go();
  }
};

// Commit wraps the caller's object and queues it, send_if_idle moves the front of the queue to the
// handler, and the handler comes back through handle_response or handle_network_error, which
// report the result and start the next one. Each adapter is owned by the sender and sits either in
// the queue or in _sending_cmd_ptr, not in both.
template <class Handler, class Adapter>
class CCommandSender : public ICommandSender, public guarded_handler<Handler>, public IAsynMessageEvents {
 public:
  using Caller = typename Adapter::caller_type;

  // Throws what the handler's constructor throws (a UDP socket that cannot bind).
  CCommandSender() {
    // Paired with module_unlock in the destructor. If the handler's constructor throws, this body
    // is not entered and the destructor does not run, so lock and counter stay balanced.
    platform::module_lock();
    ++g_dwCommandSender;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != ICommandSender::iid) return E_NOINTERFACE;
    *ppv = static_cast<ICommandSender*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_dwRef; }
  ULONG Release() override {
    const ULONG n = --m_dwRef;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Open() override {
    if (_open) return E_UNEXPECTED;
    _open = true;
    with_frame([this](IAsynIoFrame* f) { f->AttachMessageEvents(static_cast<IAsynMessageEvents*>(this)); });
    return S_OK;
  }

  HRESULT Close() override {
    if (!_open) return E_UNEXPECTED;
    self_ref guard(this);
    NR_LOG(sender_logger(), info,
           "enter CCommandSender::Close()..., _sending_cmd_ptr: " << ptr(_sending_cmd_ptr)
                                                                  << ", _waiting_cmd_queue.size(): " << queued());
    with_frame([this](IAsynIoFrame* f) { f->DetachMessageEvents(static_cast<IAsynMessageEvents*>(this)); });
    // The handler was given the command on the wire, so it is closed before that command is freed.
    this->close();
    delete _sending_cmd_ptr;
    _sending_cmd_ptr = nullptr;
    std::list<Adapter*> waiting;
    // The queue is emptied before the adapters are deleted: each deletion releases an engine
    // object, which may run foreign code, and the member list then holds no dying pointers.
    waiting.swap(_waiting_cmd_queue);
    for (Adapter* a : waiting) delete a;
    _open = false;
    NR_LOG(sender_logger(), info, "exit CCommandSender::Close().");
    return S_OK;
  }

  // S_OK means accepted, not sent; the outcome arrives through the command's events sink. An
  // object can be pending only once per sender, but since a finished command is removed before it
  // is reported, the sink may commit the same object again from inside its callback.
  HRESULT Commit(IUnknown* pCommand, uint32_t front) override {
    if (!_open) return E_UNEXPECTED;
    self_ref guard(this);
    NR_LOG(sender_logger(), info,
           "CCommandSender::Commit()..., pCommand: " << ptr(pCommand) << ", _sending_cmd_ptr: " << ptr(_sending_cmd_ptr)
                                                     << ", _waiting_cmd_queue.size(): " << queued());
    if (!pCommand) return E_POINTER;
    com_ptr<Caller> caller;
    const HRESULT hr = pCommand->QueryInterface(Caller::iid, caller.put_void());
    if (FAILED(hr) || !caller) {
      NR_ASSERT(!"命令发送采用不匹配的发送者");
      return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    if (holds(_sending_cmd_ptr, pCommand)) {
      NR_ASSERT(!"重复提交该命令");
      return E_UNEXPECTED;
    }
    for (Adapter* a : _waiting_cmd_queue)
      if (holds(a, pCommand)) {
        NR_ASSERT(!"重复提交该命令");
        return E_UNEXPECTED;
      }
    Adapter* adapter = new Adapter(caller.get());
    // front overtakes the waiting commands, not the one on the wire. With A being sent and B, C
    // waiting, D goes out before B if front is non-zero, otherwise after C.
    if (front) _waiting_cmd_queue.push_front(adapter);
    else _waiting_cmd_queue.push_back(adapter);
    send_if_idle();
    NR_LOG(sender_logger(), info,
           "CCommandSender::Commit(), _sending_cmd_ptr: " << ptr(_sending_cmd_ptr)
                                                          << ", _waiting_cmd_queue.size(): " << queued());
    return S_OK;
  }

  HRESULT Cancel(IUnknown* pCommand) override {
    if (!_open) return E_UNEXPECTED;
    self_ref guard(this);
    NR_LOG(sender_logger(), info, "CCommandSender::Cancel(), pCommand: " << ptr(pCommand));
    if (pCommand && holds(_sending_cmd_ptr, pCommand)) {
      // Closed first because the handler still works with the command that is deleted next.
      this->close();
      delete _sending_cmd_ptr;
      _sending_cmd_ptr = nullptr;
      // The next command starts on a later turn of the frame thread.
      with_frame([this](IAsynIoFrame* f) {
        // Type 0 makes OnMessage call send_if_idle. If a Commit in between has already started the
        // next command, the message finds the sender busy and changes nothing.
        f->PostAsynMessage(static_cast<IAsynMessageEvents*>(this), 0, nullptr, 0);
      });
      return S_OK;
    }
    // A waiting command has not reached the handler, so the exchange in progress is left alone.
    // Returning right after the erase matters, as the iterator is no longer valid. A null or
    // unknown object ends in E_UNEXPECTED.
    for (auto it = _waiting_cmd_queue.begin(); pCommand && it != _waiting_cmd_queue.end(); ++it)
      if (holds(*it, pCommand)) {
        delete *it;
        _waiting_cmd_queue.erase(it);
        return S_OK;
      }
    return E_UNEXPECTED;
  }

  HRESULT OnMessage(int32_t type, void*, intptr_t) override {
    self_ref guard(this);
    if (type == 0) send_if_idle();
    else NR_ASSERT(false);
    return S_OK;
  }
  HRESULT OnMessageRelease(int32_t, void*, intptr_t) override { return S_OK; }

  void handle_response(command* response) override {
    self_ref guard(this);
    NR_LOG(sender_logger(), info, "enter CCommandSender::handle_response()..., response_ptr: " << ptr(response));
    NR_ASSERT(_sending_cmd_ptr);
    if (!_sending_cmd_ptr) return;
    // Deleting the adapter drops its reference to the engine's object, so this one is taken first
    // to keep the request alive for the report.
    com_ptr<Caller> request(_sending_cmd_ptr->caller());
    com_ptr<IUnknown> answer;
    if (response) {
      auto* resp = dynamic_cast<Adapter*>(response);
      NR_ASSERT(resp);
      if (resp) answer = resp->caller();
    }
    delete _sending_cmd_ptr;
    _sending_cmd_ptr = nullptr;
    // Reported with the slot already empty, so a Commit from inside the sink can start at once;
    // the send_if_idle below then finds the sender busy.
    report(request, 0, answer.get());
    send_if_idle();
    // Checked only after the next command had its chance to start, so the connection is closed
    // between commands only when nothing follows.
    if (!_sending_cmd_ptr) this->close_connection();
    NR_LOG(sender_logger(), info, "exit CCommandSender::handle_response(). _sending_cmd_ptr: " << ptr(_sending_cmd_ptr));
  }

  void handle_network_error(bool, uint32_t error_code) override {
    self_ref guard(this);
    NR_LOG(sender_logger(), info,
           "enter CCommandSender::handle_network_error()..., _sending_cmd_ptr:" << ptr(_sending_cmd_ptr)
                                                                                << ", error_code: " << error_code);
    // Closed before the queue moves on, so that the next command does not start on the failed
    // connection. The error costs only the command on the wire: with A sent and B waiting, A is
    // reported as failed and B is tried next. The error code itself goes only to the log.
    this->close_connection();
    NR_ASSERT(_sending_cmd_ptr);
    if (_sending_cmd_ptr) {
      com_ptr<Caller> request(_sending_cmd_ptr->caller());
      NR_LOG(sender_logger(), info, "Getcommand OK!");
      delete _sending_cmd_ptr;
      _sending_cmd_ptr = nullptr;
      NR_LOG(sender_logger(), info, "Delete sending_cmd_ptr OK!");
      report(request, 0xFFFFFFFFu, nullptr);
    }
    send_if_idle();
    NR_LOG(sender_logger(), info, "exit CCommandSender::handle_network_error()! ");
  }

  bool is_open() const { return _open; }

 private:
  // The owner closes a sender before its last release. One released while
  // still open is closed here, silently, rather than leaving the frame a
  // dead sink.
  ~CCommandSender() override {
    // Close is not called from here, because its self_ref would raise the count from 0 to 1 and
    // back, and the Release reaching 0 would delete the object a second time.
    if (_open) {
      with_frame([this](IAsynIoFrame* f) { f->DetachMessageEvents(static_cast<IAsynMessageEvents*>(this)); });
      _open = false;
    } else {
      NR_ASSERT(NULL == _sending_cmd_ptr);
      NR_ASSERT(_waiting_cmd_queue.empty());
    }
    this->close();
    delete _sending_cmd_ptr;
    for (Adapter* a : _waiting_cmd_queue) delete a;
    --g_dwCommandSender;
    platform::module_unlock();
  }

  // Covers every return path of an operation. Declared before the other locals that matter, it is
  // destroyed after them, so a sender whose last outside reference went during a callback is
  // deleted only on leaving.
  struct self_ref {
    explicit self_ref(CCommandSender* s) : s_(s) { s_->AddRef(); }
    ~self_ref() { s_->Release(); }
    CCommandSender* s_;
  };
  void hold() override { AddRef(); }
  void let_go() override { Release(); }

  static const void* ptr(const void* p) { return p; }
  size_t queued() const { return _waiting_cmd_queue.size(); }
  // Compares pointers without QueryInterface: pCommand has to be the very IUnknown pointer that
  // the Caller interface converts to.
  static bool holds(Adapter* a, IUnknown* pCommand) {
    return a && static_cast<IUnknown*>(a->caller()) == pCommand;
  }

  // Looks the frame up anew on each call and skips f silently when the host or the frame is
  // missing. f runs before the return, so the lambdas may capture this.
  template <class F>
  static void with_frame(F&& f) {
    IDownloadLib* host = download_lib();
    if (!host) return;
    com_ptr<IAsynIoFrame> frame;
    host->QueryObject(IAsynIoFrame::iid, frame.put_void());
    if (frame) f(frame.get());
  }

  // Static and given all it needs, so it touches no member while the sink runs. A command without
  // a sink finishes unreported.
  static void report(const com_ptr<Caller>& request, uint32_t result, IUnknown* response) {
    com_ptr<ICommandEvents> events;
    request->GetEvents(events.put());
    if (events) events->OnCommandResult(result, request.get(), response);
  }

  void send_if_idle() {
    NR_LOG(sender_logger(), info,
           "enter CCommandSender::send_if_idle()..., _sending_cmd_ptr: " << ptr(_sending_cmd_ptr)
                                                                         << ", _waiting_cmd_queue.size(): " << queued());
    if (!_sending_cmd_ptr && !_waiting_cmd_queue.empty()) {
      // The slot is filled and the queue popped before the handler is called, so a nested call
      // during excute_cmd sees a busy sender and cannot start a second command.
      _sending_cmd_ptr = _waiting_cmd_queue.front();
      _waiting_cmd_queue.pop_front();
      this->excute_cmd(_sending_cmd_ptr);
    }
    NR_LOG(sender_logger(), info,
           "exit CCommandSender::send_if_idle(), _sending_cmd_ptr: " << ptr(_sending_cmd_ptr)
                                                                     << ", _waiting_cmd_queue.size(): " << queued());
  }

  // Starts at 1, the creator's own reference, which make_sender gives up after QueryInterface.
  ULONG m_dwRef = 1;
  // Owned; null means idle.
  Adapter* _sending_cmd_ptr = nullptr;
  std::list<Adapter*> _waiting_cmd_queue;
  // Set between Open and Close and required by Commit and Cancel; it says nothing about the
  // network connection, which comes and goes with the commands.
  bool _open = false;
};

using generic_tcp_sender = CCommandSender<cmd_tcp_handler, CCommandEx>;
using tracker_tcp_sender = CCommandSender<cmd_tcp_handler, CSTrackerCommand>;
using seed_tcp_sender = CCommandSender<cmd_tcp_handler, CPSeedCommand>;
using seed_udp_sender = CCommandSender<cmd_udp_handler, CPSeedCommand>;

}  // namespace netrelay
