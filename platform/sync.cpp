#include "platform/sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace platform {

namespace {
// One lock and condition for all events keeps wait-for-any and wait-for-all
// simple and exact; the suite waits on events rarely and never in hot paths.
std::mutex& events_mutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& events_changed() {
  static std::condition_variable cv;
  return cv;
}
}  // namespace

event::event(bool manual_reset, bool initially_set) : manual_(manual_reset), state_(initially_set) {}
event::~event() = default;

void event::set() {
  {
    std::lock_guard<std::mutex> g(events_mutex());
    state_ = true;
  }
  events_changed().notify_all();
}

void event::reset() {
  std::lock_guard<std::mutex> g(events_mutex());
  state_ = false;
}

bool event::is_set() const {
  std::lock_guard<std::mutex> g(events_mutex());
  return state_;
}

uint32_t event::wait(uint32_t milliseconds) {
  event* self = this;
  return wait_for_events(std::span<event* const>(&self, 1), false, milliseconds);
}

uint32_t wait_for_events(std::span<event* const> events, bool wait_all, uint32_t milliseconds) {
  if (events.empty() || events.size() > 64) return WAIT_FAILED;
  std::unique_lock<std::mutex> lk(events_mutex());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (wait_all) {
      bool all = true;
      for (event* e : events) all = all && e->state_;
      if (all) {
        for (event* e : events)
          if (!e->manual_) e->state_ = false;
        return WAIT_OBJECT_0;
      }
    } else {
      for (size_t i = 0; i < events.size(); ++i) {
        if (events[i]->state_) {
          if (!events[i]->manual_) events[i]->state_ = false;
          return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
        }
      }
    }
    // A zero-time wait is a look, not a sleep.
    if (milliseconds == 0) return WAIT_TIMEOUT;
    if (milliseconds == INFINITE_WAIT) {
      events_changed().wait(lk);
    } else if (events_changed().wait_until(lk, deadline) == std::cv_status::timeout) {
      // One last look: the state may have changed together with the time-out.
      if (std::chrono::steady_clock::now() >= deadline) {
        bool any = false, all = true;
        for (event* e : events) any = any || e->state_, all = all && e->state_;
        if (!(wait_all ? all : any)) return WAIT_TIMEOUT;
      }
    }
  }
}

uint32_t tick_count() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

uint32_t current_thread_id() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void sleep_ms(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace platform
