// The upload of a network-check report the client chose to send. The report
// text is written to a file of its own when the task is made (the file goes
// with the task); the task sends it with the shared report handler when the
// report queue's tick reaches it, and leaves the queue silently whatever the
// answer: the client hears nothing of it. Frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "logic/dispatcher/task_base.h"
#include "logic/protocol/cmd_detect_report.h"

namespace logic {

class task_dispatcher;

class detect_report_task : public cmd_task, public cmd_nimbo_detect_report_result {
 public:
  detect_report_task(task_dispatcher* d, int64_t id, const std::u16string& report);
  // Deletes the report file.
  ~detect_report_task() override;

  int32_t start() override;
  void stop() override;
  void on_detect_report_result(int32_t code) override;

  const std::u16string& report_path() const { return m_report_path; }

 private:
  // Leaves the report queue and deletes the task.
  void leave();

  task_dispatcher* m_dispatcher;
  std::u16string m_report_path;
  uint64_t m_report_size = 0;
  cmd_detect_report_handler* m_handler = nullptr;
};

}  // namespace logic
