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
  if (has_handle_) {
    if (!finished_) throw std::logic_error("last thread not stopped, now startanother thread at one thread obj");
    if (handle_.joinable()) handle_.join();
    has_handle_ = false;
  }
  stop_event_.reset();
  finished_ = false;
  try {
    handle_ = std::thread(&thread::thread_proc, this);
    has_handle_ = true;
  } catch (const std::system_error&) {
    finished_ = true;  // counts as never started
  }
}

void thread::stop() {
  if (!has_handle_) throw std::logic_error("try to stop a unstart thread");
  stop_event_.set();
}

void thread::stop_and_wait() {
  if (!has_handle_) return;
  stop();
  if (handle_.joinable()) handle_.join();
}

bool thread::is_finished() const { return !has_handle_ || finished_; }

}  // namespace framework
