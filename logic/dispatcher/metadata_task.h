// A folder listing: sent with the first idle handler of the metadata pool
// (which grows, so listings are never held back) and reported once; an
// answer that the token is invalid leaves it queued for the renewal. Frame
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/dispatcher/command_tasks.h"
#include "logic/protocol/cmd_nimbo_metadata.h"

namespace logic {

class metadata_task : public handler_task<cmd_nimbo_metadata_handler>, public metadata_result_notify {
 public:
  metadata_task(task_dispatcher* d, int64_t id, std::u16string path, std::u16string folder_hash)
      : handler_task(d, id, std::move(path)), m_folder_hash(std::move(folder_hash)) {}

  int32_t start() override;
  void on_metadata_result(int32_t code, const std::vector<file_entry>& entries, const file_entry& root) override;

 private:
  std::u16string m_folder_hash;
};

}  // namespace logic
