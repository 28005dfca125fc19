// The parse pool over the real frame plug-in and real worker threads: who
// parses, who is told, and that every result is freed whether it is
// delivered, replaced, cancelled or left behind when the pool goes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/asyn_protocal_parser.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/com_utility/singleton.h"
#include "tests/support/frame_runner.h"
#include "tests/support/memory_setting.h"
#include "tests/support/test_host.h"
#include "tests/support/wait.h"

namespace {

using framework::asyn_protocal_parser;
using framework::protocal_parse_output;
using nimbo_test::wait_until;
using pool = framework::singleton_ex<asyn_protocal_parser>;

const char* const KFRAME = NIMBO_BIN_DIR "/kframe.so";

std::atomic<int> g_alive{0};  // results not yet freed

struct text_output : protocal_parse_output {
  explicit text_output(std::string t) : text(std::move(t)) { ++g_alive; }
  ~text_output() override { --g_alive; }
  std::string text;
};

// What the parse function saw, one record per call.
struct parse_call {
  std::string text;
  uint32_t thread;
  bool cancelled = false;
  bool finished = false;
};
std::mutex g_mu;
std::vector<parse_call> g_calls;
platform::event g_release{true, false};  // lets "hold:" parses end

std::vector<parse_call> calls() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_calls;
}

// "hold:..." waits for the release or its cancel; anything else is at once.
// Every call makes its result, so replaced and cancelled ones must be freed.
void test_parse(const std::string* text, protocal_parse_output** result, platform::event* cancel) {
  size_t index;
  {
    std::lock_guard<std::mutex> g(g_mu);
    index = g_calls.size();
    g_calls.push_back({*text, platform::current_thread_id()});
  }
  bool cancelled = false;
  if (text->rfind("hold:", 0) == 0)
    cancelled = platform::wait_for_events({cancel, &g_release}, false, 20000) == platform::WAIT_OBJECT_0;
  *result = new text_output(*text);
  std::lock_guard<std::mutex> g(g_mu);
  g_calls[index].cancelled = cancelled;
  g_calls[index].finished = true;
}

struct listener : framework::protocal_parse_result {
  listener() : protocal_parse_result(&test_parse) {}
  void on_parse_result(protocal_parse_output* result) override {
    if (!framework::asyn_io_frame::instance()->is_frame_thread()) off_frame = true;
    {
      std::lock_guard<std::mutex> g(mu);
      got.push_back(result ? static_cast<text_output*>(result)->text : "<none>");
    }
    if (then) then();
  }
  std::vector<std::string> results() {
    std::lock_guard<std::mutex> g(mu);
    return got;
  }
  std::mutex mu;
  std::vector<std::string> got;
  std::function<void()> then;  // on the frame thread, inside the call
  std::atomic<bool> off_frame{false};
};

class ParsePool : public ::testing::Test {
 protected:
  ParsePool() {
    EXPECT_EQ(rf.host().RegisterObject(ISetting::iid, &settings), S_OK);
    EXPECT_TRUE(framework::BaseComFactory::Create(&rf.host()));
    runner = new nimbo_test::frame_runner();
    g_release.reset();
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_calls.clear();
    }
    on_frame([] { pool::acquire(); });
  }
  ~ParsePool() override {
    g_release.set();
    on_frame([] {
      while (pool::instance()) pool::release();
    });
    EXPECT_EQ(g_alive, 0);
    delete runner;
    rf.stop();
    framework::asyn_io_frame::destroy_instance();
    delete framework::BaseComFactory::s_Instance;
  }

  void on_frame(const std::function<void()>& f) { runner->run(f); }
  uint32_t frame_thread() {
    uint32_t id = 0;
    on_frame([&] { id = platform::current_thread_id(); });
    return id;
  }

  nimbo_test::memory_setting settings;
  nimbo_test::running_frame rf{KFRAME};
  nimbo_test::frame_runner* runner = nullptr;
};

TEST_F(ParsePool, TwoListenersUseTwoWorkersWhichStayForTheNextJobs) {
  listener a, b, c;
  // Back to back: the second job cannot wait for the first worker to wake.
  on_frame([&] {
    pool::instance()->parse(&a, "hold:a");
    pool::instance()->parse(&b, "hold:b");
  });
  ASSERT_TRUE(wait_until([] { return calls().size() == 2; }));
  g_release.set();
  ASSERT_TRUE(wait_until([&] { return a.results().size() == 1 && b.results().size() == 1; }));
  EXPECT_EQ(a.results(), std::vector<std::string>{"hold:a"});
  EXPECT_EQ(b.results(), std::vector<std::string>{"hold:b"});

  on_frame([&] { pool::instance()->parse(&c, "c"); });
  ASSERT_TRUE(wait_until([&] { return c.results().size() == 1; }));
  auto log = calls();
  ASSERT_EQ(log.size(), 3u);
  std::set<uint32_t> workers{log[0].thread, log[1].thread};
  EXPECT_EQ(workers.size(), 2u);
  EXPECT_EQ(workers.count(log[2].thread), 1u) << "a third worker was made";
  EXPECT_EQ(workers.count(frame_thread()), 0u);
  for (const auto& call : log) EXPECT_FALSE(call.cancelled) << call.text;
  EXPECT_FALSE(a.off_frame || b.off_frame || c.off_frame);
  EXPECT_TRUE(wait_until([] { return g_alive == 0; }));
}

TEST_F(ParsePool, ASecondParseForTheListenerCancelsTheFirst) {
  listener a;
  on_frame([&] { pool::instance()->parse(&a, "hold:first"); });
  ASSERT_TRUE(wait_until([] { return calls().size() == 1; }));
  on_frame([&] { pool::instance()->parse(&a, "second"); });
  ASSERT_TRUE(wait_until([&] { return !a.results().empty(); }));
  // The first parse ends on its own thread after the cancel, and its result
  // is freed after that: both are waited for.
  ASSERT_TRUE(wait_until([] {
    auto c = calls();
    return c.size() == 2 && c[0].finished && g_alive == 0;
  }));
  auto log = calls();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].cancelled);
  EXPECT_TRUE(log[0].finished);
  on_frame([] {});
  EXPECT_EQ(a.results(), std::vector<std::string>{"second"});
}

TEST_F(ParsePool, ACancelAfterTheParseEndedStillDropsTheResult) {
  listener a;
  // The frame thread is held until the parse has ended and very likely been
  // posted; the cancel then comes before the delivery either way.
  on_frame([&] {
    pool::instance()->parse(&a, "done");
    ASSERT_TRUE(wait_until([] { return !calls().empty() && calls()[0].finished; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool::instance()->cancel(&a);
  });
  ASSERT_TRUE(wait_until([] { return g_alive == 0; }));
  on_frame([] {});
  EXPECT_TRUE(a.results().empty());
  EXPECT_FALSE(calls()[0].cancelled);
}

TEST_F(ParsePool, AListenerMayParseAgainFromItsResult) {
  listener a;
  a.then = [&] {
    if (a.results().size() == 1) pool::instance()->parse(&a, "again");
  };
  on_frame([&] { pool::instance()->parse(&a, "first"); });
  ASSERT_TRUE(wait_until([&] { return a.results().size() == 2; }));
  EXPECT_EQ(a.results(), (std::vector<std::string>{"first", "again"}));
  EXPECT_TRUE(wait_until([] { return g_alive == 0; }));
}

// The pool goes with one parse running and one result posted but not yet
// delivered: the running one is told to cancel, nobody is called, and both
// results are freed (the sanitizer's leak check holds the rest).
TEST_F(ParsePool, DestroyingThePoolFreesWhatItHolds) {
  listener a, b;
  on_frame([&] {
    pool::instance()->parse(&a, "hold:running");
    pool::instance()->parse(&b, "posted");
    ASSERT_TRUE(wait_until([] {
      auto log = calls();
      return log.size() == 2 && (log[0].text == "posted" ? log[0] : log[1]).finished;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool::release();
    EXPECT_EQ(pool::instance(), nullptr);
  });
  EXPECT_EQ(g_alive, 0);
  for (const auto& call : calls()) EXPECT_TRUE(call.text != "hold:running" || call.cancelled);
  on_frame([] {});
  EXPECT_TRUE(a.results().empty());
  EXPECT_TRUE(b.results().empty());
}

}  // namespace
