#include "kframe/message_hub.h"

namespace kframe {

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
  {
    // Recursive: a sink may detach itself from inside its own OnMessage.
    std::lock_guard<std::recursive_mutex> d(e->deliver_mu);
    dropped = take_undelivered(*e);
  }
  drop(*e, dropped);
  return S_OK;
}

void message_hub::complete(send_waiter* w, HRESULT hr) {
  // Notified under the lock: the waiter lives on the sender's stack and may be
  // gone as soon as it can take the lock.
  std::lock_guard<std::mutex> g(w->m);
  w->hr = hr;
  w->done = true;
  w->cv.notify_one();
}

void message_hub::drop(sink_entry& e, const std::vector<message>& dropped) {
  for (const message& m : dropped) {
    // A sender still owns its payload; only posted payloads are handed back.
    if (m.waiter) complete(m.waiter, E_ABORT);
    else e.sink->OnMessageRelease(m.type, m.payload, m.parameter);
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
  send_waiter w;
  HRESULT hr = enqueue(sink, message{type, payload, reinterpret_cast<intptr_t>(result), &w});
  if (FAILED(hr)) return hr;
  std::unique_lock<std::mutex> g(w.m);
  w.cv.wait(g, [&] { return w.done; });
  return w.hr;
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
    std::vector<message> dropped;
    {
      std::lock_guard<std::recursive_mutex> d(e->deliver_mu);
      dropped = take_undelivered(*e);
    }
    drop(*e, dropped);
  }
}

}  // namespace kframe
