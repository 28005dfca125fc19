// The file list's selection: an ordered set of item indices.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace client {

class CIndexSet {
 public:
  using set_type = std::set<int32_t>;

  void Insert(int32_t i) { current_.insert(i); }
  size_t Erase(int32_t i) { return current_.erase(i); }
  // Removes i when present and lowers every member above it by one.
  void EraseFrom(int32_t i) {
    set_type next;
    for (int32_t m : current_) {
      if (m < i) next.insert(next.end(), m);
      else if (m > i) next.insert(next.end(), m - 1);
    }
    current_.swap(next);
  }
  void Clear() { current_.clear(); }

  bool Contains(int32_t i) const { return current_.count(i) != 0; }
  size_t Size() const { return current_.size(); }
  bool Empty() const { return current_.empty(); }
  int32_t Largest() const { return current_.empty() ? -1 : *current_.rbegin(); }
  const set_type& Items() const { return current_; }

 private:
  set_type current_;
};

}  // namespace client
