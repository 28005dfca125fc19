// The sinks attached to an object and the firing of events to all of them.
// A pass fires over a counted snapshot, so sinks may attach or detach (even
// themselves) while they are being called.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/com_utility/lock.h"
#include "platform/hresult.h"

template <class Sink, unsigned long Limit = 4294967295ul>
class CEventsRaiser {
 public:
  class iterator {
   public:
    Sink* operator*() const { return *it_; }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const iterator& o) const { return it_ == o.it_; }
    bool operator!=(const iterator& o) const { return it_ != o.it_; }

   private:
    friend class CEventsRaiser;
    using base = typename std::vector<Sink*>::iterator;
    iterator(base it, std::shared_ptr<void> pass) : it_(it), pass_(std::move(pass)) {}
    base it_;
    std::shared_ptr<void> pass_;  // the pass ends when the last iterator holding it goes
  };

  CEventsRaiser() = default;
  CEventsRaiser(const CEventsRaiser&) = delete;
  CEventsRaiser& operator=(const CEventsRaiser&) = delete;
  ~CEventsRaiser() {
    for (Sink* s : sinks_) s->Release();
  }

  HRESULT AttachEvents(Sink* sink) {
    if (!sink) return E_POINTER;
    framework::mutex_guard g(lock_);
    if (sinks_.size() >= Limit) return E_FAIL;
    if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return E_UNEXPECTED;
    sink->AddRef();
    sinks_.push_back(sink);
    return S_OK;
  }

  HRESULT DetachEvents(Sink* sink) {
    Sink* released = nullptr;
    {
      framework::mutex_guard g(lock_);
      auto it = std::find(sinks_.begin(), sinks_.end(), sink);
      if (it == sinks_.end()) return E_UNEXPECTED;
      released = *it;
      sinks_.erase(it);
    }
    released->Release();
    return S_OK;
  }

  // Opens a firing pass over the sinks attached now, each with a reference of
  // the pass; passes run on one thread and do not nest.
  iterator begin() {
    {
      framework::mutex_guard g(lock_);
      snapshot_ = sinks_;
      for (Sink* s : snapshot_) s->AddRef();
    }
    auto pass = std::shared_ptr<void>(this, [](void* p) { static_cast<CEventsRaiser*>(p)->end_pass(); });
    return iterator(snapshot_.begin(), std::move(pass));
  }
  iterator end() { return iterator(snapshot_.end(), nullptr); }

  // Calls f(sink) on every sink of one pass.
  template <class F>
  void fire(F&& f) {
    for (auto it = begin(), e = end(); it != e; ++it) f(*it);
  }

  size_t count() {
    framework::mutex_guard g(lock_);
    return sinks_.size();
  }

 private:
  void end_pass() {
    std::vector<Sink*> done;
    done.swap(snapshot_);
    for (Sink* s : done) s->Release();
  }

  std::vector<Sink*> snapshot_;
  std::vector<Sink*> sinks_;
  framework::mutex lock_;
};
