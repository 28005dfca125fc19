// Spans on a 64-bit axis (bytes of a file, milliseconds of the tick clock)
// and an ordered set of them in which spans that overlap or touch merge as
// they are added. The logic keeps the received bytes of a resumable download
// in one; the acceleration plug-in keeps its transfer periods in two.
//
// A length of all ones (range::unbounded) means open to the end; such a span
// ends at all ones. A set has no lock: it belongs to one object and is used on
// one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace netrelay {

class range {
 public:
  static constexpr uint64_t unbounded = ~uint64_t{0};

  range() = default;
  range(uint64_t pos, uint64_t length) : m_pos(pos), m_length(length) {}

  uint64_t pos() const { return m_pos; }
  uint64_t length() const { return m_length; }
  // The first position after the span; all ones for an open span. Closed
  // spans are only built while pos + length stays below all ones.
  uint64_t end() const { return m_length == unbounded ? unbounded : m_pos + m_length; }
  void set_pos(uint64_t pos) { m_pos = pos; }
  void set_length(uint64_t length) { m_length = length; }

  friend bool operator==(const range&, const range&) = default;

 private:
  uint64_t m_pos = 0;
  uint64_t m_length = 0;
};

// By position, then by length.
inline bool operator<(const range& a, const range& b) {
  return a.pos() < b.pos() || (a.pos() == b.pos() && a.length() < b.length());
}

class range_queue {
 public:
  using list = std::vector<range>;

  range_queue() = default;
  // Holds exactly `r`, even an empty span.
  explicit range_queue(const range& r) : m_ranges{r} {}
  range_queue(const range_queue&) = default;
  range_queue& operator=(const range_queue& other);
  virtual ~range_queue();

  // Ascending, disjoint, not touching, none empty (as long as only add() and
  // subtract() changed the set).
  const list& ranges() const { return m_ranges; }
  list& ranges() { return m_ranges; }

  // Clears, then holds exactly `r`, even an empty span.
  list& assign(const range& r);
  // Merges `r` in; an empty span changes nothing.
  list& add(const range& r);
  void clear() { m_ranges.clear(); }
  // Sum of the lengths, wrapping at 2^64.
  uint64_t total_length() const;
  void swap(range_queue& other) noexcept { m_ranges.swap(other.m_ranges); }

  // Appends to `out` (neither cleared nor merged) the parts of this set that
  // `other` does not cover; this set and `other` stay as they are.
  const list& subtract_into(const range_queue& other, range_queue& out) const;
  // This set less every position that `other` covers.
  list& subtract(const range_queue& other);

 private:
  list m_ranges;
};

}  // namespace netrelay
