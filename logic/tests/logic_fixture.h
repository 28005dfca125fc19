// A real frame with the frame client in this process, the scheduler and a
// logic object with a recording sink attached; the scheduler's clock is the
// test's own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/com_utility/singleton.h"
#include "framework/setting.h"
#include "logic/dispatcher/task_base.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/nimbo_logic.h"
#include "logic/protocol/handler_pools.h"
#include "logic/tests/logic_test_support.h"

namespace logic_test {

inline const char* const KFRAME = NIMBO_BIN_DIR "/kframe.so";

inline std::atomic<uint32_t> g_now{1000};
inline uint32_t test_clock() { return g_now; }

// What scripted tasks did, in order: "run 3", "stop 3", "discard 3", "delete 3".
struct task_log {
  std::vector<std::string> lines;
  void add(const std::string& what, int64_t id) { lines.push_back(what + " " + std::to_string(id)); }
  size_t count(const std::string& line) const {
    size_t n = 0;
    for (const auto& l : lines) n += l == line ? 1 : 0;
    return n;
  }
};

class LogicInProcess : public ::testing::Test {
 protected:
  LogicInProcess() {
    g_now = 1000;
    EXPECT_EQ(rf.host().RegisterObject(ISetting::iid, &setting), S_OK);
    EXPECT_TRUE(framework::BaseComFactory::Create(&rf.host()));
    framework::setting::create(&setting);
    framework::singleton_ex<logic::task_dispatcher>::acquire();
    d = framework::singleton_ex<logic::task_dispatcher>::instance();
    d->set_clock(&test_clock);
    logic = new logic::CNimboLogic();
    d->set_logic(logic);
    EXPECT_EQ(logic->Advise(&sink), S_OK);
  }
  ~LogicInProcess() override {
    logic->Unadvise(&sink);
    framework::singleton_ex<logic::task_dispatcher>::release();
    logic->Release();
    // Shared command handlers the tasks made.
    logic::destroy_handler_pools();
    rf.stop();
    framework::asyn_io_frame::destroy_instance();
    framework::setting::destroy();
    delete framework::BaseComFactory::s_Instance;
  }

  nimbo_test::memory_setting setting;
  nimbo_test::running_frame rf{KFRAME};
  recording_sink sink;
  logic::task_dispatcher* d = nullptr;
  logic::CNimboLogic* logic = nullptr;
  // Outlives the scheduler, whose release deletes the tasks that log here.
  task_log log;
};

// A task that answers run with the answers it is given (then 0), and that
// leaves its queue and deletes itself when it answers 2, as real tasks do.
class scripted_task : public logic::task_base {
 public:
  scripted_task(task_log& log, logic::task_dispatcher& d, logic::queue_kind q, int64_t id)
      : task_base(id, u"/p"), log_(log), d_(d), q_(q) {}
  ~scripted_task() override { log_.add("delete", m_task_id); }

  std::deque<int32_t> answers;
  bool active = true;

  bool is_active() override { return active; }
  int32_t run() override {
    int32_t a = logic::TASK_STARTED;
    if (!answers.empty()) {
      a = answers.front();
      answers.pop_front();
    }
    log_.add("run", m_task_id);
    if (a == logic::TASK_STARTED) m_started = true;
    if (a == logic::TASK_FINISHED) {
      if (auto* e = d_.queue(q_).find(m_task_id)) d_.queue(q_).erase(e);
      delete this;
    }
    return a;
  }
  void stop() override {
    log_.add("stop", m_task_id);
    m_started = false;
  }
  void discard() override {
    log_.add("discard", m_task_id);
    m_started = false;
  }

 private:
  task_log& log_;
  logic::task_dispatcher& d_;
  logic::queue_kind q_;
};

}  // namespace logic_test
