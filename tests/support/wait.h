// Waiting for something another thread does, with a generous upper limit
// instead of a fixed delay.
#pragma once

#include <chrono>
#include <thread>

namespace nimbo_test {

// Polls until pred() holds, every `period`; false when the limit runs out
// first. A costly pred (a screenshot) wants a longer period.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds period = std::chrono::milliseconds(1)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(period);
  }
  return true;
}

}  // namespace nimbo_test
