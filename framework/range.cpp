#include "framework/range.h"

#include <algorithm>
#include <iterator>

namespace netrelay {

range_queue::~range_queue() = default;

range_queue& range_queue::operator=(const range_queue& other) {
  if (this != &other) m_ranges = other.m_ranges;
  return *this;
}

range_queue::list& range_queue::assign(const range& r) {
  m_ranges.assign(1, r);
  return m_ranges;
}

range_queue::list& range_queue::add(const range& r) {
  // An empty span is ignored rather than asserted: the resume reader feeds
  // spans read from a file here.
  if (r.length() == 0) return m_ranges;
  auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), r);
  uint64_t new_pos = r.pos();
  uint64_t new_end = r.end();
  if (it != m_ranges.begin()) {
    auto prev = std::prev(it);
    if (r.pos() <= prev->end()) {
      if (r.end() <= prev->end()) return m_ranges;  // already covered
      new_pos = prev->pos();
      it = m_ranges.erase(prev);
    }
  }
  // In a disjoint ascending list only the last span absorbed can reach
  // beyond r, so comparing with r's end is enough.
  while (it != m_ranges.end() && it->pos() <= r.end()) {
    if (it->end() > r.end()) new_end = it->end();
    it = m_ranges.erase(it);
  }
  // An open span that no longer starts at 0 keeps its end at all ones through
  // its computed length.
  m_ranges.insert(it, range(new_pos, new_end - new_pos));
  return m_ranges;
}

uint64_t range_queue::total_length() const {
  uint64_t sum = 0;
  for (const range& r : m_ranges) sum += r.length();
  return sum;
}

const range_queue::list& range_queue::subtract_into(const range_queue& other, range_queue& out) const {
  auto a = m_ranges.begin();
  auto b = other.m_ranges.begin();
  bool cut = false;  // the front of *a up to cut_pos is already handled
  uint64_t cut_pos = 0;
  auto emit_rest_of_a = [&] {
    out.m_ranges.push_back(cut ? range(cut_pos, a->end() - cut_pos) : *a);
    cut = false;
  };
  while (a != m_ranges.end() && b != other.m_ranges.end()) {
    if (a->end() <= b->pos()) {
      emit_rest_of_a();
      ++a;
    } else if (b->end() <= a->pos()) {
      ++b;
    } else {
      const uint64_t start = cut ? cut_pos : a->pos();
      if (start < b->pos()) out.m_ranges.push_back(range(start, b->pos() - start));
      if (a->end() <= b->end()) {
        cut = false;
        ++a;
      } else {
        cut = true;
        cut_pos = b->end();
        ++b;
      }
    }
  }
  for (; a != m_ranges.end(); ++a) emit_rest_of_a();
  return m_ranges;
}

range_queue::list& range_queue::subtract(const range_queue& other) {
  range_queue rest;
  subtract_into(other, rest);
  swap(rest);
  return m_ranges;
}

}  // namespace netrelay
