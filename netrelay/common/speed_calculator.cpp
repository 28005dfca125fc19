/*
 * Keeps byte counts in a ring and averages them over the slots the window covers. Both add and
 * speed advance the window to the current tick first, so slots left from an earlier round are
 * zeroed before use.
 */
#include "netrelay/common/speed_calculator.h"

#include <algorithm>

#include "netrelay/common/debug_assert.h"
#include "platform/sync.h"

namespace netrelay {

speed_calculator::speed_calculator(uint32_t cycle, uint32_t unit, tick_source tick)
    : _samples_ptr(nullptr),
      _start_index(0),
      _end_index(0),
      _cycle(std::max<uint32_t>(cycle, 1)),
      _unit(std::max<uint32_t>(unit, 1)),
      _tick(tick ? tick : &platform::tick_count) {
  _samples_ptr = new uint32_t[_cycle]();
  restart_at(_tick());
}

speed_calculator::~speed_calculator() { delete[] _samples_ptr; }

void speed_calculator::restart_at(uint32_t tick) {
  _start_index = tick / _unit;
  // The end is exclusive, so a fresh window already holds the current slot.
  _end_index = _start_index + 1;
  std::fill(_samples_ptr, _samples_ptr + _cycle, 0u);
}

void speed_calculator::restart() { restart_at(_tick()); }

void speed_calculator::advance(uint32_t tick) {
  const uint32_t index = tick / _unit;
  const uint32_t new_end = index + 1;
  // new_end wraps to 0 only for the very last unit before the tick wraps.
  if (new_end < _end_index || new_end == 0) {
    restart_at(tick);
    return;
  }
  // With cycle 5, unit 1000 and end 11, tick 12500 gives new_end 13, so slots 1 and 2 are zeroed.
  // A longer gap clears the ring just once.
  const uint32_t passed = std::min(new_end - _end_index, _cycle);
  for (uint32_t k = 0; k < passed; ++k) _samples_ptr[(_end_index + k) % _cycle] = 0;
  _end_index = new_end;
  // Early in the tick's range end - cycle would wrap; the window is short then.
  if (_end_index >= _cycle && _start_index < _end_index - _cycle) _start_index = _end_index - _cycle;
  NR_ASSERT(_end_index - _start_index <= _cycle);
}

void speed_calculator::add(uint32_t bytes) {
  const uint32_t tick = _tick();
  advance(tick);
  _samples_ptr[(tick / _unit) % _cycle] += bytes;
}

uint64_t speed_calculator::speed() {
  advance(_tick());
  const uint32_t unit_count = _end_index - _start_index;
  NR_ASSERT(unit_count <= _cycle);
  uint64_t sum = 0;
  for (uint32_t k = 0; k < unit_count; ++k) sum += _samples_ptr[(_start_index + k) % _cycle];
  // The current slot counts at full width: 3000 bytes over three 1000 ms slots give 1000.
  return sum * 1000 / static_cast<uint32_t>(unit_count * _unit);
}

}  // namespace netrelay
