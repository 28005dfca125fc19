// A process-wide function that tests may replace (the clock, the system
// facts); an empty one stands for the system's own.
#pragma once

#include <mutex>
#include <utility>

namespace platform {

template <class F>
class replaceable {
 public:
  F get() {
    std::lock_guard<std::mutex> g(m_);
    return f_;
  }
  // Installs `f` and answers the one it replaces.
  F replace(F f) {
    std::lock_guard<std::mutex> g(m_);
    std::swap(f_, f);
    return f;
  }

 private:
  std::mutex m_;
  F f_;
};

}  // namespace platform
