// The file list's selection: an ordered set of item indices.
//
// Emptying a huge selection (Ctrl+A in a folder of 100 000 files, then a
// click) frees one tree node per index; that must not stall the UI thread.
// A set of more than kInPlaceLimit members is therefore handed whole to a
// cleaner thread of this object, which owns what it is given and frees the
// sets one at a time. The thread starts with the first such clear and is
// stopped and joined by the destructor, after it has freed what it holds.
//
// The set itself is used on the UI thread only; the cleaner never sees the
// current set, and handing a set over only takes a short lock, so Clear
// never waits for the cleaner's work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace client {

class CIndexSet {
 public:
  using set_type = std::set<int32_t>;
  // Larger sets are emptied by the cleaner.
  static constexpr size_t kInPlaceLimit = 5000;

  CIndexSet() = default;
  CIndexSet(const CIndexSet&) = delete;
  CIndexSet& operator=(const CIndexSet&) = delete;
  ~CIndexSet();

  void Insert(int32_t i) { current_.insert(i); }
  size_t Erase(int32_t i) { return current_.erase(i); }
  // Removes i when present and lowers every member above it by one.
  void EraseFrom(int32_t i);
  // Raises every member from i up by one (an item was put in at i).
  void RaiseFrom(int32_t i);
  void Clear();

  bool Contains(int32_t i) const { return current_.count(i) != 0; }
  size_t Size() const { return current_.size(); }
  bool Empty() const { return current_.empty(); }
  // The largest member, -1 when empty.
  int32_t Largest() const { return current_.empty() ? -1 : *current_.rbegin(); }
  const set_type& Items() const { return current_; }

  // Tests: run by the cleaner before it frees each set it was given.
  void SetCleanerHookForTest(std::function<void()> hook);
  // Sets given to the cleaner and not yet freed.
  size_t PendingForTest();
  bool CleanerStartedForTest() const { return cleaner_.joinable(); }

 private:
  void CleanerLoop();

  set_type current_;
  std::thread cleaner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<set_type> retired_;  // guarded by mutex_
  size_t busy_ = 0;               // sets taken but not yet freed; guarded
  bool stop_ = false;             // guarded
  std::function<void()> hook_;    // guarded
};

}  // namespace client
