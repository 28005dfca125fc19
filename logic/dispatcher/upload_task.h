// The upload of one local file below the multipart threshold in a single
// request, with a pooled handler. Failed attempts are retried after a delay
// up to a set count; an answer that the token is invalid waits for the
// renewal without using a retry. A success deletes the upload's commit_task
// row and writes history; a final failure keeps the row with status 2.
// Frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "logic/dispatcher/task_base.h"
#include "logic/protocol/cmd_nimbo_files_post.h"
#include "logic/upload_record.h"

namespace logic {

class task_dispatcher;
class cmd_nimbo_files_post_handler;

// The code of an upload whose local file another program holds.
constexpr int32_t ERROR_LOCAL_FILE_IN_USE = 1032;

class upload_task : public cmd_task, public put_file_result_notify {
 public:
  // Reads the retry settings.
  upload_task(task_dispatcher* d, int64_t id, std::u16string cloud_path, std::u16string local_path, bool unrecorded);
  ~upload_task() override;

  int32_t start() override;
  void stop() override;
  void discard() override;

  void on_put_file_result(const file_result& result) override;
  void on_put_file_read_error(const std::u16string& remote_path, uint32_t win_error) override;
  void on_put_file_progress(uint64_t bytes_sent) override;

 private:
  void forget_row();

  task_dispatcher* m_dispatcher;
  int32_t m_retry_delay;
  std::u16string m_local_path;
  uint64_t m_file_size = 0;
  uint64_t m_last_progress = 0;
  cmd_nimbo_files_post_handler* m_handler = nullptr;
  upload_record m_record;
  bool m_unrecorded;
  // Reported after a read error and out of the queue: the attempt's end
  // only deletes the task.
  bool m_reported = false;
};

}  // namespace logic
