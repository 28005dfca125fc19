// A transfer rate over a sliding window: a ring of per-slot byte counts
// indexed by the millisecond tick. The client's meters have 200 slots of
// 25 ms (a 5 second window). The rate counts the current slot as a whole
// one, so a new meter reports the bytes of its first slot over one slot.
//
// The caller passes the tick to each call, so the meter follows whatever
// clock its owner reads. Ticks are the system's 32-bit wrapping milliseconds;
// the meter keeps its own 64-bit time, so the wrap every 49.7 days is one more
// step forward. A tick that goes backwards counts as no time passing.
// One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace client {

class speed_meter {
 public:
  speed_meter(uint32_t slots, uint32_t slot_ms, uint32_t now);
  speed_meter(const speed_meter&) = delete;
  speed_meter& operator=(const speed_meter&) = delete;

  void add(uint64_t bytes, uint32_t now);
  // Bytes per second over the window.
  uint64_t speed(uint32_t now);

 private:
  void advance(uint32_t now);

  std::vector<uint64_t> m_counts;
  uint64_t m_start;  // unit index of the oldest slot in the window
  uint64_t m_end;    // one past the current unit
  uint32_t m_slot_ms;
  uint64_t m_clock;  // milliseconds, started at the first tick
  uint32_t m_last_tick;
};

}  // namespace client
