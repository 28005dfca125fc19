// Threads and synchronisation with Win32 semantics: events (manual and auto
// reset) with waits that answer the Win32 wait codes, a recursive critical
// section, the 32-bit millisecond tick and thread ids.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>

namespace platform {

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

class event {
 public:
  event(bool manual_reset, bool initially_set);
  event(const event&) = delete;
  event& operator=(const event&) = delete;
  ~event();

  void set();
  void reset();
  // WAIT_OBJECT_0 or WAIT_TIMEOUT; an auto-reset event is consumed.
  uint32_t wait(uint32_t milliseconds = INFINITE_WAIT);
  bool is_set() const;

 private:
  friend uint32_t wait_for_events(std::span<event* const>, bool, uint32_t);
  bool manual_;
  bool state_;
};

// Waits for any (WAIT_OBJECT_0 + index of the first signalled, lowest index
// first) or all of the events; WAIT_TIMEOUT when the time runs out; WAIT_FAILED
// for an empty or oversized list.
uint32_t wait_for_events(std::span<event* const> events, bool wait_all, uint32_t milliseconds);
inline uint32_t wait_for_events(std::initializer_list<event*> events, bool wait_all, uint32_t milliseconds) {
  return wait_for_events(std::span<event* const>(events.begin(), events.size()), wait_all, milliseconds);
}

// Recursive lock, as a Windows critical section.
class critical_section {
 public:
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// Milliseconds from a monotonic clock, wrapping at 2^32.
uint32_t tick_count();
// Kernel id of the calling thread.
uint32_t current_thread_id();
void sleep_ms(uint32_t milliseconds);

}  // namespace platform
