// A limit on a call that must not block (opening a pipe, reading a device):
// the call runs in the test thread, and when it is still running at the
// limit the test process ends with a message, instead of hanging until the
// test runner's time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace nimbo_test {

class deadline {
 public:
  explicit deadline(std::string what, std::chrono::seconds limit = std::chrono::seconds(10))
      : m_what(std::move(what)), m_watcher([this, limit] {
          std::unique_lock<std::mutex> lock(m_lock);
          if (m_cv.wait_for(lock, limit, [this] { return m_done; })) return;
          std::fprintf(stderr, "%s did not finish within %lld s: it blocks\n", m_what.c_str(),
                       static_cast<long long>(limit.count()));
          std::_Exit(1);
        }) {}
  deadline(const deadline&) = delete;
  deadline& operator=(const deadline&) = delete;
  ~deadline() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_done = true;
    }
    m_cv.notify_one();
    m_watcher.join();
  }

 private:
  std::string m_what;
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_done = false;
  std::thread m_watcher;  // last: starts once the rest is built
};

}  // namespace nimbo_test
