#include "framework/thread.h"

#include <stdexcept>

namespace framework {

thread::thread() = default;

thread::~thread() {
  if (handle_.joinable()) handle_.detach();
}

uint32_t thread::thread_proc(thread* self) {
  self->thread_id_ = platform::current_thread_id();
  self->run();
  self->finished_ = true;
  return 0;
}

void thread::start() {
  if (handle_.joinable()) {
    if (!finished_) throw std::logic_error("last thread not stopped, now startanother thread at one thread obj");
    handle_.join();
  }
  stop_event_.reset();
  finished_ = false;
  try {
    handle_ = std::thread(&thread::thread_proc, this);
  } catch (const std::system_error&) {
    finished_ = true;  // counts as never started
  }
}

void thread::stop() {
  if (!handle_.joinable()) throw std::logic_error("try to stop a unstart thread");
  stop_event_.set();
}

void thread::stop_and_wait() {
  if (!handle_.joinable()) return;
  stop();
  handle_.join();
}

bool thread::is_finished() const { return !handle_.joinable() || finished_; }

}  // namespace framework
