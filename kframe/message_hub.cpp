#include "kframe/message_hub.h"

#include <thread>

namespace kframe {

namespace {
// Spin rounds of a cross-thread send before it sleeps (a few microseconds).
constexpr int SEND_SPIN = 2000;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}
}  // namespace

message_hub::~message_hub() {
  // Whatever is still queued (a frame that never ran) is dropped like at close.
  close();
}

HRESULT message_hub::attach(IAsynMessageEvents* sink) {
  if (!sink) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  auto [it, added] = sinks_.try_emplace(sink);
  if (!added) return E_UNEXPECTED;
  it->second = std::make_shared<sink_entry>(sink);
  return S_OK;
}

message_hub::entry_ptr message_hub::find(IAsynMessageEvents* sink) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = sinks_.find(sink);
  return it == sinks_.end() ? nullptr : it->second;
}

std::vector<message_hub::message> message_hub::take_undelivered(sink_entry& e) {
  std::vector<message> out(e.in_flight.begin() + static_cast<std::ptrdiff_t>(e.next), e.in_flight.end());
  e.in_flight.clear();
  e.next = 0;
  std::lock_guard<std::mutex> g(mu_);
  out.insert(out.end(), e.pending.begin(), e.pending.end());
  e.pending.clear();
  return out;
}

HRESULT message_hub::detach(IAsynMessageEvents* sink) {
  entry_ptr e;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = sinks_.find(sink);
    if (it == sinks_.end()) return E_UNEXPECTED;
    e = std::move(it->second);
    sinks_.erase(it);
  }
  // Cleared before waiting, so the frame thread starts no further delivery to
  // the sink while the detach waits for the one in progress.
  e->attached.store(false, std::memory_order_release);
  std::vector<message> dropped;
  com_ptr<IAsynMessageEvents> held;
  {
    // Recursive: a sink may detach itself from inside its own OnMessage.
    std::lock_guard<std::recursive_mutex> d(e->deliver_mu);
    dropped = take_undelivered(*e);
    held = e->sink;
    // The entry may wait in the ready list a while longer; the sink must not,
    // since its module may be unloaded once the detach returns.
    e->sink.reset();
  }
  drop(held.get(), dropped);
  return S_OK;
}

void message_hub::complete(send_waiter* w, HRESULT hr) {
  w->hr = hr;
  w->state.store(1, std::memory_order_release);
  w->state.notify_one();
  w->release();
}

void message_hub::drop(IAsynMessageEvents* sink, const std::vector<message>& dropped) {
  for (const message& m : dropped) {
    // A sender still owns its payload; only posted payloads are handed back.
    if (m.waiter) complete(m.waiter, E_ABORT);
    else sink->OnMessageRelease(m.type, m.payload, m.parameter);
  }
}

HRESULT message_hub::enqueue(IAsynMessageEvents* sink, const message& m) {
  if (!sink) return E_POINTER;
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return E_UNEXPECTED;
    auto it = sinks_.find(sink);
    if (it == sinks_.end()) return E_UNEXPECTED;
    sink_entry& e = *it->second;
    e.pending.push_back(m);
    if (!e.queued) {
      e.queued = true;
      ready_.push_back(it->second);
    }
    if (!scheduled_) scheduled_ = wake = true;
  }
  if (wake) wake_();
  return S_OK;
}

HRESULT message_hub::post(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t parameter) {
  return enqueue(sink, message{type, payload, parameter, nullptr});
}

HRESULT message_hub::send_queued(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t* result) {
  auto* w = new send_waiter();
  HRESULT hr = enqueue(sink, message{type, payload, reinterpret_cast<intptr_t>(result), w});
  if (FAILED(hr)) {
    delete w;
    return hr;
  }
  // Most handlers answer within microseconds: spin a little before sleeping.
  for (int i = 0; i < SEND_SPIN && w->state.load(std::memory_order_acquire) == 0; ++i) spin_pause();
  while (w->state.load(std::memory_order_acquire) == 0) w->state.wait(0, std::memory_order_acquire);
  hr = w->hr;
  w->release();
  return hr;
}

HRESULT message_hub::send_direct(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t* result) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return E_UNEXPECTED;
  }
  entry_ptr e = find(sink);
  if (!e) return sink ? E_UNEXPECTED : E_POINTER;
  std::lock_guard<std::recursive_mutex> d(e->deliver_mu);
  if (!e->attached.load(std::memory_order_acquire)) return E_UNEXPECTED;
  return e->sink->OnMessage(type, payload, reinterpret_cast<intptr_t>(result));
}

bool message_hub::drain(size_t budget) {
  size_t delivered = 0;
  while (delivered < budget) {
    entry_ptr e;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (ready_.empty()) {
        scheduled_ = false;
        return false;
      }
      e = std::move(ready_.front());
      ready_.pop_front();
      e->queued = false;
    }
    // The sink's turn: everything it has queued now, in post order. The
    // delivery lock is taken per message so a detacher on another thread
    // gets in between two calls.
    {
      std::lock_guard<std::recursive_mutex> d(e->deliver_mu);
      // A detaching sink's messages are the detacher's to hand back.
      if (!e->attached.load(std::memory_order_acquire)) continue;
      std::lock_guard<std::mutex> g(mu_);
      e->in_flight.clear();
      e->next = 0;
      e->in_flight.swap(e->pending);
    }
    for (;;) {
      std::lock_guard<std::recursive_mutex> d(e->deliver_mu);
      if (!e->attached.load(std::memory_order_acquire) || e->next >= e->in_flight.size()) break;
      message m = e->in_flight[e->next++];
      HRESULT hr = e->sink->OnMessage(m.type, m.payload, m.parameter);
      if (m.waiter) complete(m.waiter, hr);
      ++delivered;
    }
  }
  std::lock_guard<std::mutex> g(mu_);
  if (ready_.empty()) {
    scheduled_ = false;
    return false;
  }
  return true;
}

void message_hub::close() {
  std::vector<entry_ptr> entries;
  {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    ready_.clear();
    scheduled_ = false;
    for (auto& [sink, e] : sinks_) entries.push_back(e);
  }
  for (auto& e : entries) {
    // Handed back under the delivery lock, so a detach on another thread
    // returns only after it; with a reference of its own, since the sink may
    // detach itself from inside OnMessageRelease.
    std::lock_guard<std::recursive_mutex> d(e->deliver_mu);
    std::vector<message> dropped = take_undelivered(*e);
    com_ptr<IAsynMessageEvents> held = e->sink;
    drop(held.get(), dropped);
  }
}

}  // namespace kframe
