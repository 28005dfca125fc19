// The plug-in's list of attached event sinks: each holds one reference, a
// sink is attached once, and the list logs every attach and detach on the
// "CEventsRaiser" logger. A sink still attached when the list goes is
// logged at FATAL and released. The list is guarded by its own mutex.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "netrelay/common/net_log.h"
#include "netrelay/plugin/com_utility.h"
#include "platform/com.h"

namespace netrelay {

net_logger& events_raiser_logger();

template <class Sink, unsigned long Limit = 4294967295ul>
class CEventsRaiser {
 public:
  CEventsRaiser() = default;
  CEventsRaiser(const CEventsRaiser&) = delete;
  CEventsRaiser& operator=(const CEventsRaiser&) = delete;
  virtual ~CEventsRaiser() {
    for (Sink* s : sinks_) {
      NR_LOG(events_raiser_logger(), fatal,
             "Event [" << guid_text(Sink::iid) << "] at [" << describe_interface(s, 3) << "] didn't DetachEvents!!");
      s->Release();
    }
  }

  HRESULT AttachEvents(Sink* sink) {
    if (!sink) return E_POINTER;
    std::lock_guard<std::mutex> g(mutex_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return E_UNEXPECTED;
    if (sinks_.size() >= Limit) return E_FAIL;
    sink->AddRef();
    sinks_.push_back(sink);
    NR_LOG(events_raiser_logger(), debug,
           "AttachEvents. Event [" << guid_text(Sink::iid) << "] at [" << describe_interface(sink, 3)
                                   << "] attach to [" << describe_interface(this, 0) << "]");
    return S_OK;
  }

  HRESULT DetachEvents(Sink* sink) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it == sinks_.end()) return E_UNEXPECTED;
    NR_LOG(events_raiser_logger(), debug,
           "DetachEvents. Event [" << guid_text(Sink::iid) << "] at [" << describe_interface(sink, 3)
                                   << "] detach to [" << describe_interface(this, 0) << "]");
    sinks_.erase(it);
    sink->Release();
    return S_OK;
  }

  size_t sink_count() {
    std::lock_guard<std::mutex> g(mutex_);
    return sinks_.size();
  }

 private:
  std::vector<Sink*> sinks_;
  std::mutex mutex_;
};

}  // namespace netrelay
