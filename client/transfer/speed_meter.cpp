/*
 * Turns byte counts into a rate by mapping time to ever-growing unit numbers and each unit to a
 * ring slot by remainder; add and speed both advance the window first.
 */
#include "client/transfer/speed_meter.h"

#include <algorithm>

namespace client {

speed_meter::speed_meter(uint32_t slots, uint32_t slot_ms, uint32_t now)
    : m_counts(std::max<uint32_t>(slots, 1), 0),
      m_slot_ms(std::max<uint32_t>(slot_ms, 1)),
      m_clock(now),
      m_last_tick(now) {
  m_start = m_clock / m_slot_ms;
  m_end = m_start + 1;
}

void speed_meter::advance(uint32_t now) {
  const uint32_t step = now - m_last_tick;
  // Unsigned subtraction survives the wrap: from 0xFFFFFFFB to 5 the step is 10.
  if (step < 0x80000000u) m_clock += step;
  m_last_tick = now;
  const uint64_t cycle = m_counts.size();
  const uint64_t new_end = m_clock / m_slot_ms + 1;
  if (m_end < new_end) {
    // Units that passed without traffic read 0.
    const uint64_t passed = std::min(new_end - m_end, cycle);
    for (uint64_t k = 0; k < passed; ++k) m_counts[(m_end + k) % cycle] = 0;
    m_end = new_end;
  }
  // Keeps at most one unit per slot, so speed counts no slot twice.
  if (m_end - m_start > cycle) m_start = m_end - cycle;
}

void speed_meter::add(uint64_t bytes, uint32_t now) {
  advance(now);
  m_counts[(m_end - 1) % m_counts.size()] += bytes;
}

uint64_t speed_meter::speed(uint32_t now) {
  advance(now);
  const uint64_t units = m_end - m_start;
  uint64_t sum = 0;
  for (uint64_t u = m_start; u < m_end; ++u) sum += m_counts[u % m_counts.size()];
  // At least one unit is always present, so the divisor is never zero; 1000 bytes in a first 25 ms
  // slot read 40000.
  return sum * 1000 / (units * m_slot_ms);
}

}  // namespace client
