// The thumbnail of one cloud file in one of four sizes, downloaded into a
// local file through a download handler of the task's own. Never retried:
// every result but a refused token is reported once, and a failure leaves
// no local file behind. A refused token leaves the task queued for the
// renewal. Frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logic/dispatcher/task_base.h"
#include "logic/http_download_handler.h"

namespace logic {

class task_dispatcher;

// A thumbnail asked for in a size outside 0 to 3 (Win32's
// ERROR_INVALID_PARAMETER).
constexpr int32_t ERROR_INVALID_THUMBNAIL_SIZE = 87;

class thumbnail_task : public cmd_task, public download_event_handler {
 public:
  // The size names the service knows, by index: "s", "m", "l", "xl".
  // None outside 0 to 3.
  static const char* size_name(int32_t index);

  // size_index: 0 to 3 (the dispatcher refuses any other).
  thumbnail_task(task_dispatcher* d, int64_t id, std::u16string cloud_path, std::u16string local_file,
                 int32_t size_index);

  int32_t start() override;
  // Withdraws a running request and deletes what was written.
  void stop() override;

  void on_download_progress(int64_t) override {}
  void on_download_size(int64_t) override {}
  void on_download_file_info(int64_t, const std::string&, const std::string&) override {}
  void on_download_finished(int32_t code, const std::u16string& path) override;

 private:
  task_dispatcher* m_dispatcher;
  std::u16string m_local_file;
  int32_t m_size_index;
  std::unique_ptr<http_download_handler> m_handler;
};

}  // namespace logic
