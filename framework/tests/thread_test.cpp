#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "framework/thread.h"

namespace {

class waiting_thread : public framework::thread {
 public:
  ~waiting_thread() override { stop_and_wait(); }
  std::atomic<int> runs{0};
  std::atomic<bool> saw_clear_stop{false};

 protected:
  void run() override {
    saw_clear_stop = !stop_event().is_set();
    ++runs;
    stop_event().wait();
  }
};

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

}  // namespace
