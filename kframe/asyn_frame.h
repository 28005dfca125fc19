// The frame object: one frame thread running an io_context, timers per
// (sink, id) and per-sink message queues, and the I/O objects (sockets, name
// lookups) on the same io_context: one thread serves both interfaces.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "framework/com_utility/com_object.h"
#include "framework/com_utility/events_raiser.h"
#include "framework/interfaces/frame_interfaces.h"
#include "kframe/asyn_io_interfaces.h"
#include "kframe/message_hub.h"

namespace kframe {

// A socket or resolver of the frame: closed on the frame thread when the
// frame stops, so no Asio wait outlives the thread.
class io_object {
 public:
  virtual void shutdown_io() = 0;

 protected:
  ~io_object() = default;
};

class CAsynFrame : public framework::com_object<IAsynIoFrame> {
 public:
  CAsynFrame();

  // Answers IAsynFrame and IAsynIoFrame: one object, one vtable.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;

  // Starts the frame thread; OnAfterStartAsynFrameThread runs on it first.
  // False when the thread cannot be created.
  bool start();
  // From another thread: OnBeforeStopAsynFrameThread on the frame thread,
  // queued messages dropped, timers killed, thread ended. E_ACCESSDENIED on
  // the frame thread itself, which cannot wait for its own end.
  HRESULT stop();
  bool in_frame_thread() const { return frame_thread_.load(std::memory_order_acquire) == std::this_thread::get_id(); }
  asio::io_context& io_context() { return io_; }

  HRESULT AttachFrameEvents(IAsynFrameEvents* sink) override;
  HRESULT DetachFrameEvents(IAsynFrameEvents* sink) override;
  HRESULT SetTimer(IAsynTimerEvents* sink, uint32_t id, uint32_t milliseconds, int32_t repeat) override;
  HRESULT KillTimer(IAsynTimerEvents* sink, uint32_t id) override;
  HRESULT KillAllTimers(IAsynTimerEvents* sink) override;
  HRESULT AttachMessageEvents(IAsynMessageEvents* sink) override;
  HRESULT DetachMessageEvents(IAsynMessageEvents* sink) override;
  HRESULT PostAsynMessage(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t parameter) override;
  HRESULT SendAsynMessage(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t* result) override;
  HRESULT IsInFrameThread() override;

  HRESULT CreateIoOperation(IAsynIoOperationEvents* sink, IAsynIoOperation** operation) override;
  HRESULT CreateTcpSocket(IAsynTcpSocket** socket) override;
  HRESULT CreateUdpSocket(IAsynUdpSocket** socket) override;
  HRESULT CreateDnsResolver(IAsynDnsResolver** resolver) override;
  HRESULT CreateProxySocket(IAsynTcpSocket* socket, int32_t kind, tagSTRING host, uint16_t port, tagSTRING user,
                            tagSTRING password, IAsynTcpSocket** proxy) override;

  void add_io(io_object* o);
  void remove_io(io_object* o);
  // Runs f on the frame thread: at once when called there, else posted.
  // False, with f not run, once the frame has stopped.
  template <class F>
  bool run_io(F&& f) {
    if (in_frame_thread()) {
      if (io_closed_.load(std::memory_order_relaxed)) return false;
      f();
      return true;
    }
    std::lock_guard<std::recursive_mutex> g(io_mu_);
    // Posted under the lock that closing takes, so nothing is queued after
    // the thread's last turn.
    if (io_closed_.load(std::memory_order_relaxed)) return false;
    asio::post(io_, std::forward<F>(f));
    return true;
  }

 private:
  struct timer_entry {
    timer_entry(asio::io_context& io, IAsynTimerEvents* s, uint32_t i, uint32_t ms, bool r)
        : timer(io), sink(s), id(i), period(ms), repeat(r) {}
    asio::steady_timer timer;  // touched on the frame thread only
    com_ptr<IAsynTimerEvents> sink;
    uint32_t id;
    std::chrono::milliseconds period;
    bool repeat;
    bool active = true;  // guarded by timers_mu_; a killed timer never fires
  };
  using timer_ptr = std::shared_ptr<timer_entry>;
  using timer_key = std::pair<IAsynTimerEvents*, uint32_t>;

  ~CAsynFrame() override;
  void thread_main();
  void schedule_drain();
  void shutdown_on_frame_thread();
  void arm(const timer_ptr& t);
  void fired(const timer_ptr& t, const std::error_code& ec);
  // Cancels the waits of timers already marked inactive, on the frame thread.
  void cancel(std::vector<timer_ptr> timers);

  asio::io_context io_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::atomic<std::thread::id> frame_thread_{};

  CEventsRaiser<IAsynFrameEvents> frame_events_;
  message_hub messages_;

  std::mutex timers_mu_;
  std::map<timer_key, timer_ptr> timers_;
  bool timers_closed_ = false;

  std::recursive_mutex io_mu_;  // a closing socket may drop the last reference of another
  std::set<io_object*> io_objects_;
  std::atomic<bool> io_closed_{false};
};

}  // namespace kframe
