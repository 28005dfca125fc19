// Records shared by the client's parts: the client's file entry (folder
// listings, the directory tree's answers, the transfer records) and the
// task-state payload that carries a finished task to the main window.
//
// A payload is owned by whoever holds its pointer: the sender gives it up
// only when the post succeeded, and the receiver frees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logic/logic_interfaces.h"

namespace client {

struct FileEntry {
  int32_t is_folder = 0;
  std::u16string path;  // cloud path
  std::u16string name;  // the leaf name in listings; a transfer record keeps its second path here
  int64_t size = 0;
  std::u16string modify_time;
  int32_t state = 0;
  std::u16string share_url;
  uint8_t shared = 0;

  bool operator==(const FileEntry&) const = default;
};

// WM_TASK_STATE: a task ended. The detail (the logic's result record, copied)
// is present only on the success of an upload or a move.
struct TaskStateMsg {
  int64_t task_id = 0;
  int32_t kind = 0;
  int32_t error = 0;  // 0 = success
  int32_t failed = 0;
  std::unique_ptr<::TaskDetail> detail;
};

}  // namespace client
