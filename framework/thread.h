// Base of the worker threads: a derived class supplies the body, which
// watches the stop event.
#pragma once

#include <atomic>
#include <thread>

#include "platform/sync.h"

namespace framework {

class thread {
 public:
  thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;
  // Neither stops nor waits: the owner calls stop_and_wait first.
  virtual ~thread();

  // Throws std::logic_error while the previous run is still going.
  void start();
  // Throws std::logic_error when never started.
  void stop();
  void stop_and_wait();
  bool is_finished() const;
  uint32_t thread_id() const { return thread_id_; }

 protected:
  virtual void run() = 0;
  platform::event& stop_event() { return stop_event_; }

 private:
  static uint32_t thread_proc(thread* self);

  platform::event stop_event_{true, false};
  std::thread handle_;
  // A run stays "started" after it is joined, until the next start: stop()
  // on a finished run is harmless, only a never-started object is an error.
  bool has_handle_ = false;
  std::atomic<bool> finished_{true};
  std::atomic<uint32_t> thread_id_{0};
};

}  // namespace framework
