// A transfer rate in bytes per second over a sliding window: a ring of
// `cycle` per-slot byte counters, each `unit` milliseconds wide, indexed by
// the 32-bit millisecond tick. Used on one thread by its owner.
//
// When the tick moves backwards (the 32-bit wrap after about 49.7 days) the
// window restarts as at construction: no rate is reported across the wrap.
#pragma once

#include <cstdint>

namespace netrelay {

class speed_calculator {
 public:
  using tick_source = uint32_t (*)();

  // tick defaults to the platform's millisecond tick.
  speed_calculator(uint32_t cycle, uint32_t unit, tick_source tick = nullptr);
  virtual ~speed_calculator();
  speed_calculator(const speed_calculator&) = delete;
  speed_calculator& operator=(const speed_calculator&) = delete;

  void add(uint32_t bytes);
  uint64_t speed();
  // Moves the window to the tick, zeroing every slot passed over.
  void advance(uint32_t tick);
  // Starts the window again at the current tick with every slot 0.
  void restart();

 private:
  void restart_at(uint32_t tick);

  uint32_t* _samples_ptr;
  uint32_t _start_index;
  uint32_t _end_index;
  uint32_t _cycle;
  uint32_t _unit;
  tick_source _tick;
};

}  // namespace netrelay
