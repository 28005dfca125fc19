// Transfer and operation records: every upload, download and cloud file
// operation the client asks the logic for is first a TaskRecord. The factory
// builds the record of each user action and hands it to the record hub; the
// executor starts a record through the logic wrapper; task ids grow across
// runs through the logic's "task_id" value; unfinished transfers come back
// from the record database's task_info rows.
//
// The task id of a record is also the request id of its logic call, so every
// result and progress event finds its record by it.
//
// Threads: the UI thread only. The hub and the logic wrapper are windows and
// host bindings built elsewhere; they reach this code through the two small
// interfaces below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/base/client_records.h"
#include "client/base/file_record.h"

namespace client {

enum TaskKind : int32_t {
  TASK_UPLOAD = 2,
  TASK_DOWNLOAD = 3,
  TASK_DOWNLOAD_TO_OPEN = 4,
  TASK_CREATE_FOLDER = 5,
  TASK_RENAME = 6,
  TASK_MOVE = 7,
  TASK_COPY = 8,
  TASK_DELETE = 9,
};

enum TaskStatus : int32_t {
  TASK_DONE = 0,
  TASK_FAILED = 1,
  TASK_RUNNING = 2,
  TASK_WAITING = 3,
  TASK_PAUSED = 5,
};

// The hub's record lists.
enum RecordList : int32_t {
  LIST_UPLOADS = 0,     // uploads, copies, moves, folder creations of an upload
  LIST_DOWNLOADS = 1,   // kinds 3 and 4
  LIST_OPERATIONS = 2,  // deletes, renames, folder creations of the new-folder command
};

// The error a refused logic call reports.
constexpr int32_t TASK_ERROR_REFUSED = 10;

struct TaskRecord {
  int64_t task_id = -1;  // -1: none
  int32_t kind = 0;
  // path: the cloud path (the source of a rename, move or copy); name: the
  // local path of a transfer, the destination of a rename, move or copy;
  // modify_time: the record's time text; state: its TaskStatus.
  FileEntry item;
  int64_t bytes_done = 0;
  int32_t progress_or_error = 0;  // percent while running, the error after the end
  std::u16string reserved;
  std::u16string speed_text;

  const std::u16string& cloud_path() const { return item.path; }
  const std::u16string& local_path() const { return item.name; }
  const std::u16string& second_path() const { return item.name; }
  int32_t status() const { return item.state; }
  void set_status(int32_t s) { item.state = s; }
  // Every field except the task id.
  void CopyFrom(const TaskRecord& other);
};

// What the records use of the logic wrapper. Each call answers whether the
// logic accepted it; false also when there is no logic.
class task_logic {
 public:
  virtual ~task_logic() = default;
  virtual bool Upload(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path) = 0;
  virtual bool Download(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path,
                        int64_t size) = 0;
  virtual bool CreateFolder(int64_t id, const std::u16string& cloud_path) = 0;
  virtual bool Move(int64_t id, const std::u16string& from, const std::u16string& to) = 0;
  virtual bool Copy(int64_t id, const std::u16string& from, const std::u16string& to) = 0;
  virtual bool Delete(int64_t id, const std::u16string& cloud_path) = 0;
  virtual bool GetConfigValue(const std::u16string& key, std::u16string& value) = 0;
  virtual bool SetConfigValue(const std::u16string& key, const std::u16string& value) = 0;
};

// Posts a task-state payload to the main window; the poster owns it from
// then on (and frees it when the post fails).
using task_state_poster = std::function<void(std::unique_ptr<TaskStateMsg>)>;

// Starts the record through the logic. A kind without a call counts as
// accepted. A refused call (no logic, an error, an empty path) fails the
// record by the road of a logic result: a posted TaskStateMsg {id, kind,
// error 10, failed}; false then.
bool ExecuteTaskRecord(const TaskRecord& record, task_logic* logic, const task_state_poster& post);

// The next task id: "task_id" + 1, written back. Unreadable, negative or
// missing values count as 0, so ids start again from 1.
int64_t NextTaskId(task_logic& logic);
void SaveTaskId(task_logic& logic, int64_t id);

// The record hub the factory queues into.
class record_hub {
 public:
  virtual ~record_hub() = default;
  // Queues the record in the list (it owns it from then on), taking a new id
  // when asked; a duplicate transfer resumes the existing record instead and
  // sets *not_added. The task id, -1 when nothing was queued.
  virtual int64_t AddRecord(int32_t list, std::unique_ptr<TaskRecord> record, bool new_id, bool* not_added) = 0;
  // One scheduling pass now.
  virtual void Schedule() = 0;
};

// Builds one record per user action (status waiting, bytes 0, time text now)
// and queues it in the hub; without a hub nothing is queued.
class CTaskFactory {
 public:
  static CTaskFactory& Instance();

  void SetHub(record_hub* hub) { m_hub = hub; }
  record_hub* Hub() const { return m_hub; }

  bool AddUpload(const std::u16string& cloud_path, const std::u16string& local_path, int64_t size, int64_t task_id,
                 bool* not_added);
  // The new record's id; -1 without a hub.
  int64_t AddDownload(const std::u16string& cloud_path, const std::u16string& local_path, int64_t size, bool to_open,
                      bool* not_added);
  int64_t AddDownloadWithId(const std::u16string& cloud_path, const std::u16string& local_path, int64_t size,
                            int64_t task_id, bool* not_added);
  // Schedules at once.
  bool AddDelete(const std::u16string& cloud_path);
  bool AddCopy(const std::u16string& from, const std::u16string& to, int32_t is_folder, int64_t size);
  bool AddMove(const std::u16string& from, const std::u16string& to, int32_t is_folder, int64_t size);
  bool AddCreateFolder(const std::u16string& cloud_path, int32_t list, int64_t task_id, bool new_id,
                       bool* not_added);
  bool AddRename(const std::u16string& from, const std::u16string& to);

 private:
  int64_t queue(int32_t list, std::unique_ptr<TaskRecord> record, bool new_id, bool* not_added);

  record_hub* m_hub = nullptr;
};

// A new waiting record with the time text of now.
std::unique_ptr<TaskRecord> MakeTaskRecord(int32_t kind, int64_t task_id, const std::u16string& path,
                                           const std::u16string& second_path, int64_t size);

struct restored_record {
  int32_t list = 0;
  std::unique_ptr<TaskRecord> record;
};
// Unfinished transfers from task_info rows: rows with both paths set, status
// 1 as uploads (list 0) and 2 as downloads (list 1), keeping their task ids;
// other rows are skipped.
std::vector<restored_record> RecordsFromTaskRows(const std::vector<task_info_row>& rows);

// 0 when the name is acceptable for a new or renamed cloud item; otherwise
// the offending character's code, -1 for an empty name, one of 256
// characters or more, or one holding NUL, 46 for dots only, and -2 .. -24
// for a reserved device name (CLOCK$, AUX, CON, NUL, PRN, COM1-9, LPT1-9).
int32_t CheckFileName(std::u16string_view name);
// Position of `part` in `text` ignoring case; -1 when absent.
int32_t FindNoCase(std::u16string_view text, std::u16string_view part);

}  // namespace client
