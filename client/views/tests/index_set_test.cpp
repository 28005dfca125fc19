// The selection set: removal with renumbering, in-place and deferred clears,
// and a UI thread that never waits for the cleaner.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/views/index_set.h"

using namespace client;

namespace {

std::vector<int> members(const CIndexSet& s) { return {s.Items().begin(), s.Items().end()}; }

void fill(CIndexSet& s, int n) {
  for (int i = 0; i < n; ++i) s.Insert(i);
}

// Holds the cleaner at its hook until opened.
struct gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  void pass() {
    std::unique_lock<std::mutex> lock(m);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  bool wait_entered(int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

bool wait_for(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

TEST(index_set, RaiseFromMakesRoomForAnIndexPutIn) {
  struct row {
    std::vector<int> before;
    int raised;
    std::vector<int> after;
  };
  const row rows[] = {
      {{1, 3, 4, 9}, 0, {2, 4, 5, 10}},  // put in first: every member moves
      {{1, 3, 4, 9}, 3, {1, 4, 5, 10}},  // at a member: it moves with those above
      {{1, 3, 4, 9}, 2, {1, 4, 5, 10}},
      {{1, 3, 4, 9}, 10, {1, 3, 4, 9}},  // after the last: nothing moves
      {{0, 1, 2, 3}, 1, {0, 2, 3, 4}},   // neighbours never collide
      {{}, 0, {}},
  };
  for (const row& r : rows) {
    CIndexSet s;
    for (int i : r.before) s.Insert(i);
    s.RaiseFrom(r.raised);
    EXPECT_EQ(members(s), r.after) << r.raised;
  }
}

TEST(index_set, EraseFromRenumbersTheMembersAbove) {
  struct row {
    std::vector<int> before;
    int erased;
    std::vector<int> after;
  };
  const row rows[] = {
      {{1, 3, 4, 9}, 3, {1, 3, 8}},     // a member: gone, the rest close up
      {{1, 3, 4, 9}, 2, {1, 2, 3, 8}},  // not a member: only the renumbering
      {{1, 3, 4, 9}, 9, {1, 3, 4}},     // the last
      {{0, 1, 2}, 0, {0, 1}},
      {{}, 5, {}},
  };
  for (const row& r : rows) {
    CIndexSet s;
    for (int i : r.before) s.Insert(i);
    s.EraseFrom(r.erased);
    EXPECT_EQ(members(s), r.after) << r.erased;
  }
  CIndexSet s;
  s.Insert(4);
  EXPECT_EQ(s.Erase(4), 1u);
  EXPECT_EQ(s.Erase(4), 0u);
  EXPECT_EQ(s.Largest(), -1);
}

TEST(index_set, FiveThousandClearInPlaceAndMoreGoToTheCleaner) {
  CIndexSet s;
  fill(s, 5000);
  s.Clear();
  EXPECT_TRUE(s.Empty());
  EXPECT_FALSE(s.CleanerStartedForTest()) << "5000 members are emptied in place";

  fill(s, 5001);
  s.Clear();
  EXPECT_TRUE(s.Empty());
  EXPECT_TRUE(s.CleanerStartedForTest());
  EXPECT_TRUE(wait_for([&] { return s.PendingForTest() == 0; }));
  // The set is usable at once.
  s.Insert(7);
  EXPECT_EQ(s.Largest(), 7);
}

TEST(index_set, ALargeClearNeverWaitsForABusyCleaner) {
  gate g;
  auto s = std::make_unique<CIndexSet>();
  s->SetCleanerHookForTest([&] { g.pass(); });
  fill(*s, 6000);
  s->Clear();
  ASSERT_TRUE(g.wait_entered(1));

  // The cleaner is held inside the first set; two more large clears on this
  // thread must come back without it.
  auto second = std::async(std::launch::async, [&] {
    fill(*s, 6000);
    s->Clear();
    fill(*s, 7000);
    s->Clear();
    return s->Empty();
  });
  const bool returned = second.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  g.release();
  ASSERT_TRUE(returned) << "Clear waited for the cleaner";
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(wait_for([&] { return s->PendingForTest() == 0; }));
  EXPECT_EQ(g.entered, 3) << "each retired set is freed, one at a time";
}

TEST(index_set, DestructorFreesWhatTheCleanerHoldsAndJoins) {
  gate g;
  auto s = std::make_unique<CIndexSet>();
  s->SetCleanerHookForTest([&] { g.pass(); });
  for (int round = 0; round < 3; ++round) {
    fill(*s, 5001);
    s->Clear();
  }
  ASSERT_TRUE(g.wait_entered(1));
  g.release();
  s.reset();  // joins; the sets still queued are freed first (ASan checks leaks)
  EXPECT_EQ(g.entered, 3);
}
