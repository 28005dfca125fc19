// After the sign-in, the user's unfinished transfers are read from the task
// database on a thread of the loader's own; the client is told what was found
// (OnRestoreList, then OnStartupDone) and decides what to restart. The
// multipart records (an upload's stored init answer and part addresses) are
// kept here for the life of the process. The thread only reads the database:
// the records it rebuilt are entered on the frame thread, when its message
// arrives, so nothing the frame thread uses is written from the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/asyn_frame/asyn_message_events.h"
#include "framework/asyn_frame/asyn_message_sender.h"
#include "framework/com_utility/singleton.h"
#include "framework/thread.h"
#include "logic/store/file_record.h"
#include "logic/upload_record.h"
#include "platform/sync.h"

namespace logic {

class task_dispatcher;

class boot_loader : public framework::asyn_message_events,
                    public framework::thread,
                    public framework::singleton_ex<boot_loader> {
 public:
  boot_loader();
  ~boot_loader() override;

  void set_dispatcher(task_dispatcher* d) { m_dispatcher = d; }

  // The sign-in: starts the restore once per process.
  void wake();
  bool running() const { return m_running; }
  bool loaded() const { return m_loaded; }

  std::optional<upload_record> find_upload_record(int64_t task_id) const;
  std::optional<upload_record> find_upload_record_by_path(const std::u16string& local_path) const;
  // A task id already known is renumbered to the largest + 1 (written back).
  void add_upload_record(upload_record& record);
  void put_upload_record(upload_record record);
  bool remove_upload_record(int64_t task_id);

  void on_message(int32_t type, void* payload, int32_t parameter) override;
  void on_message_release(int32_t type, void* payload, int32_t parameter) override;

  // What one restore read.
  struct restored {
    std::vector<upload_record> uploads;
    std::vector<update_task_row> downloads;
  };

 protected:
  void run() override;

 private:
  framework::asyn_message_sender* m_sender = nullptr;
  std::atomic<bool> m_running{false};
  bool m_loaded = false;
  platform::event m_wake{true, false};
  task_dispatcher* m_dispatcher = nullptr;
  std::map<int64_t, upload_record> m_records;  // frame thread only
};

}  // namespace logic
