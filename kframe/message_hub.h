// The frame's message queues: one FIFO per attached sink and a ready list of
// sinks with queued messages. The frame thread drains a sink's whole queue in
// one turn under two lock holds, so a wake-up costs one handler however many
// messages it carries.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/interfaces/frame_interfaces.h"

namespace kframe {

class message_hub {
 public:
  // wake schedules one drain() on the frame thread.
  explicit message_hub(std::function<void()> wake) : wake_(std::move(wake)) {}
  message_hub(const message_hub&) = delete;
  message_hub& operator=(const message_hub&) = delete;
  ~message_hub();

  HRESULT attach(IAsynMessageEvents* sink);
  // Queued messages of the sink are dropped (OnMessageRelease for posts, sends
  // fail) before this returns, on the calling thread; a delivery running on
  // the frame thread is waited for. Nothing reaches the sink afterwards.
  HRESULT detach(IAsynMessageEvents* sink);
  HRESULT post(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t parameter);
  // From another thread: queues and waits until the frame thread has run
  // OnMessage, whose result it returns.
  HRESULT send_queued(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t* result);
  // On the frame thread: calls the sink at once.
  HRESULT send_direct(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t* result);

  // Frame thread: delivers about `budget` messages; true when work remains
  // (the caller schedules another drain).
  bool drain(size_t budget);
  // Frame thread, at its end: refuses new messages and drops the queued ones.
  void close();

 private:
  struct send_waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    HRESULT hr = E_ABORT;
  };
  struct message {
    int32_t type;
    void* payload;
    intptr_t parameter;
    send_waiter* waiter;  // set for a sent message
  };
  struct sink_entry {
    explicit sink_entry(IAsynMessageEvents* s) : sink(s) {}
    com_ptr<IAsynMessageEvents> sink;
    // Held by the frame thread while it calls the sink; a detacher takes it to
    // wait for that call. Guards in_flight and next.
    std::recursive_mutex deliver_mu;
    std::vector<message> in_flight;
    size_t next = 0;
    std::atomic<bool> attached{true};
    // Guarded by the hub's lock.
    std::vector<message> pending;
    bool queued = false;
  };
  using entry_ptr = std::shared_ptr<sink_entry>;

  HRESULT enqueue(IAsynMessageEvents* sink, const message& m);
  entry_ptr find(IAsynMessageEvents* sink);
  static void complete(send_waiter* w, HRESULT hr);
  static void drop(sink_entry& e, const std::vector<message>& dropped);
  // Takes every undelivered message of a sink; the caller holds deliver_mu.
  std::vector<message> take_undelivered(sink_entry& e);

  std::function<void()> wake_;
  std::mutex mu_;  // after deliver_mu when both are held
  std::unordered_map<IAsynMessageEvents*, entry_ptr> sinks_;
  std::deque<entry_ptr> ready_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace kframe
