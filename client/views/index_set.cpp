#include "client/views/index_set.h"

#include <iterator>
#include <utility>

namespace client {

CIndexSet::~CIndexSet() {
  if (!cleaner_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  cleaner_.join();
}

void CIndexSet::EraseFrom(int32_t i) {
  current_.erase(i);
  // Lowering in ascending order keeps every member between its neighbours,
  // so each node goes back where it was.
  auto it = current_.upper_bound(i);
  while (it != current_.end()) {
    auto node = current_.extract(it++);
    --node.value();
    current_.insert(it, std::move(node));
  }
}

void CIndexSet::RaiseFrom(int32_t i) {
  // Raising from the largest down keeps every member between its
  // neighbours, as lowering in ascending order does.
  const auto first = current_.lower_bound(i);
  auto above = current_.end();
  while (above != first) {
    const auto member = std::prev(above);
    const bool last = member == first;
    auto node = current_.extract(member);
    ++node.value();
    above = current_.insert(above, std::move(node));
    if (last) break;
  }
}

void CIndexSet::Clear() {
  if (current_.size() <= kInPlaceLimit) {
    current_.clear();
    return;
  }
  set_type retired;
  retired.swap(current_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retired_.push_back(std::move(retired));
    if (!cleaner_.joinable()) cleaner_ = std::thread([this] { CleanerLoop(); });
  }
  wake_.notify_one();
}

void CIndexSet::CleanerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !retired_.empty(); });
    if (retired_.empty()) return;  // stopping with nothing left
    set_type victim = std::move(retired_.front());
    retired_.pop_front();
    ++busy_;
    std::function<void()> hook = hook_;
    lock.unlock();
    if (hook) hook();
    victim.clear();
    lock.lock();
    --busy_;
  }
}

void CIndexSet::SetCleanerHookForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

size_t CIndexSet::PendingForTest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return retired_.size() + busy_;
}

}  // namespace client
