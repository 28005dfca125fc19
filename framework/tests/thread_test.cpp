#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "framework/thread.h"

namespace {

class waiting_thread : public framework::thread {
 public:
  ~waiting_thread() override { stop_and_wait(); }
  std::atomic<int> runs{0};
  std::atomic<bool> saw_clear_stop{false};
  // When false the body returns at once instead of waiting for stop.
  std::atomic<bool> wait_for_stop{true};

 protected:
  void run() override {
    saw_clear_stop = !stop_event().is_set();
    ++runs;
    if (wait_for_stop) stop_event().wait();
  }
};

bool finishes_soon(const waiting_thread& t) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!t.is_finished()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::sleep_ms(1);
  }
  return true;
}

TEST(Thread, Lifecycle) {
  waiting_thread t;
  EXPECT_TRUE(t.is_finished());
  EXPECT_NO_THROW(t.stop_and_wait());
  EXPECT_THROW(t.stop(), std::logic_error);

  t.start();
  EXPECT_FALSE(t.is_finished());
  EXPECT_THROW(t.start(), std::logic_error);
  t.stop_and_wait();
  EXPECT_TRUE(t.is_finished());
  EXPECT_EQ(t.runs, 1);

  t.start();  // a second run starts with the stop event cleared
  while (t.runs < 2) platform::sleep_ms(1);
  t.stop_and_wait();
  EXPECT_EQ(t.runs, 2);
  EXPECT_TRUE(t.saw_clear_stop);
}

// However the first run ended (joined or not, stopped or returned by itself),
// the object stays "started": stop is harmless, and a new start works.
TEST(Thread, FinishedRunKeepsItsHandle) {
  enum class ending { stop_and_wait, stop_only, body_returns };
  const struct {
    const char* name;
    ending how;
  } cases[] = {
      {"stop_and_wait", ending::stop_and_wait},
      {"stop_only", ending::stop_only},
      {"body_returns", ending::body_returns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waiting_thread t;
    t.wait_for_stop = c.how != ending::body_returns;
    t.start();
    if (c.how == ending::stop_and_wait) t.stop_and_wait();
    if (c.how == ending::stop_only) t.stop();
    ASSERT_TRUE(finishes_soon(t));
    EXPECT_EQ(t.runs, 1);

    EXPECT_NO_THROW(t.stop());
    EXPECT_NO_THROW(t.stop_and_wait());
    EXPECT_NO_THROW(t.stop());
    EXPECT_TRUE(t.is_finished());

    // The stop set above must not leak into the second run.
    t.wait_for_stop = true;
    t.start();
    while (t.runs < 2) platform::sleep_ms(1);
    EXPECT_TRUE(t.saw_clear_stop);
    EXPECT_FALSE(t.is_finished());
    EXPECT_THROW(t.start(), std::logic_error);
    t.stop_and_wait();
    EXPECT_TRUE(t.is_finished());
    EXPECT_NO_THROW(t.stop());
    EXPECT_EQ(t.runs, 2);
  }
}

}  // namespace
