// What every task presents to the task dispatcher.
#pragma once

#include <cstdint>
#include <string>

namespace logic {

// Answers of run.
enum task_run_result : int32_t {
  TASK_STARTED = 0,    // a request is under way; the started flag is set
  TASK_NOT_NOW = 1,    // no free handler; tried again when one is freed
  TASK_FINISHED = 2,   // reported, left its queue and deleted inside the call
  TASK_IN_FLIGHT = 3,  // a step is already in flight
};

class task_base {
 public:
  task_base(int64_t id, std::u16string path) : m_task_id(id), m_path(std::move(path)) {}
  task_base(const task_base&) = delete;
  task_base& operator=(const task_base&) = delete;
  // Releases everything the task holds.
  virtual ~task_base() = default;

  // Multipart uploads only: true while one of the task's steps is in flight.
  virtual bool is_active() { return true; }
  virtual int32_t run() = 0;
  // Aborts what is in flight and clears the started flag; the stored state
  // stays so that the task can run again.
  virtual void stop() = 0;
  // Stops and also forgets the stored state.
  virtual void discard() { stop(); }

  bool m_started = false;
  uint32_t m_next_run_tick = 0;  // not started before this tick
  int64_t m_task_id;
  std::u16string m_path;
  uint32_t m_retry_count = 0;
};

// A task that sends one command: run is start, and the started flag follows
// its answer.
class cmd_task : public task_base {
 public:
  using task_base::task_base;

  int32_t run() override {
    int32_t r = start();
    // TASK_FINISHED: the task no longer exists.
    if (r == TASK_STARTED) m_started = true;
    return r;
  }
  void stop() override {}
  virtual int32_t start() = 0;
};

// Codes from 40100 to 40199: the access token is no longer valid.
inline bool is_invalid_token_code(int32_t code) { return static_cast<uint32_t>(code) / 100 == 401; }

}  // namespace logic
