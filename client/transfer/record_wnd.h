// The record hub: owner of every TaskRecord of the client. A hidden window of
// its own runs two timers: every 500 ms the scheduler starts waiting records
// (at most 15 counted transfers per list, nothing before the enabled flag is
// set), every 1000 ms the transfer pane is refreshed and the floating window
// fed its speed. The main window hands it every task result; the hub decides
// which records stay, which are dropped, deletes the task_info rows of
// transfers that are finished for good, writes successes into the directory
// tree cache and the file_info rows, counts results and posts the batch
// summaries to the main window.
//
// Ownership: the hub owns every record it queued. A record leaves the hub
// (is released) once it is in none of the lists: a transfer (kinds 2 to 4)
// when RemoveRecord takes it out, since its pane row went with it; the
// records a result took out when the main window calls ReleaseRecord after
// its own use of them; the folder creations RemoveRecordTree drops; the
// operations CancelTasksUnder removes. Failed transfers and failed folder
// creations stay until retried, cancelled or given up. Whatever the hub still
// holds goes with it.
//
// The transfer pane, the floating window and the main window's services are
// reached through the small interfaces below; each pointer may be null, and
// the hub then skips what it would have asked of it.
//
// Threads: the UI thread only, like the records themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/base/client_records.h"
#include "client/transfer/speed_tracker.h"
#include "client/transfer/task_record.h"
#include "logic/logic_interfaces.h"
#include "platform/ui/window.h"

namespace client {

class comp_tree_ex;

// Posted to the main window (absolute numbers).
constexpr UINT WM_TRANSFERS_FINISHED = 11035;  // successes / failures
constexpr UINT WM_DELETES_FINISHED = 11044;    // deletes refused with 40603 / deletes failed

// The failed-folder list, beside the three record lists of RecordList.
constexpr int32_t LIST_FAILED_FOLDERS = 3;

// The error of a delete the service refused.
constexpr int32_t DELETE_REFUSED_ERROR = 40603;

// Transfer errors after which a transfer will not come back (its task_info
// row goes), and those retried when the network is back.
bool IsPermanentTransferError(int32_t error);
bool IsRetryableError(int32_t error);

// The byte totals of the transfers, shown as the overall progress: sizes of
// the queued and running transfers, and what of them is done. Unsigned:
// taking away more than a total holds leaves 0. UI thread only.
struct transfer_byte_totals {
  uint64_t queued = 0;
  uint64_t done = 0;
};
transfer_byte_totals& TransferByteTotals();
// Adds a signed amount: nothing wraps below 0 or past the top.
void AddClamped(uint64_t& total, int64_t delta);

// What the hub uses of the transfer pane. The pane's rows only point at
// records; the hub owns them.
class transfer_pane {
 public:
  virtual ~transfer_pane() = default;
  // A running row for a queued transfer.
  virtual void AddTaskItem(const std::u16string& name, TaskRecord* record) = 0;
  // Drops the task's speed entry and its running row; the hub releases the
  // record right after.
  virtual void RemoveTaskItem(int64_t task_id) = 0;
  // Every transfer result: a success leaves the running list (the pane keeps
  // a copy in its finished list), a failure stays shown as failed.
  virtual void OnTransferEnded(int64_t task_id, int32_t error) = 0;
  // Shown, with a non-empty running list.
  virtual bool ShowsRunningRows() = 0;
  virtual void Repaint() = 0;
};

// What the hub uses of the floating drop window. The hub owns the object;
// its window may go away first (with its owner), after which the object must
// still be safe to call and to delete.
class float_window {
 public:
  virtual ~float_window() = default;
  virtual bool IsBusy() = 0;
  virtual void SetBusy(bool busy) = 0;
  // The total speed of all tasks, bytes per second.
  virtual void AddBytes(uint64_t bytes_per_second) = 0;
  // "0B/s" and an empty speed meter.
  virtual void ResetSpeed() = 0;
  virtual void UpdateLayered() = 0;
  // Posts WM_CLOSE to the open task tip, when it is a window.
  virtual void CloseTaskTip() = 0;
  // Posts WM_CLOSE to the floating window, when it is a window.
  virtual void Close() = 0;
};

// What the hub needs of its creator (the main window) beyond the task calls.
class record_hub_host {
 public:
  virtual ~record_hub_host() = default;
  // The logic drops the task and what it kept of it (cancel with discard).
  virtual void CancelTask(int64_t task_id) = 0;
  virtual void PauseTask(int64_t task_id) = 0;
  // A folder-download job is still walking: the transfers summary waits.
  virtual bool FolderDownloadsBusy() = 0;
  // A line of the client log.
  virtual void Log(std::string_view line) = 0;
  // A floating window over the screen rectangle, shown or hidden; null when
  // it cannot be made (the scheduler asks again on its next round).
  virtual std::unique_ptr<float_window> CreateFloatWnd(const ui::RECT& rect, bool visible) = 0;
};

struct record_hub_parts {
  task_logic* logic = nullptr;       // the task calls and configuration values; not owned
  task_state_poster post_state;      // refused calls fail by this road
  record_hub_host* host = nullptr;   // not owned
  transfer_pane* pane = nullptr;     // not owned
  CSpeedTracker* speeds = nullptr;   // null: GetSpeedTracker()
  comp_tree_ex* tree = nullptr;      // null: the process's tree
};

class CRecordWnd : public ui::window_base, public record_hub {
 public:
  static constexpr ui::UINT_PTR TIMER_SCHEDULE = 2100;
  static constexpr UINT TIMER_SCHEDULE_MS = 500;
  static constexpr ui::UINT_PTR TIMER_REFRESH = 2101;
  static constexpr UINT TIMER_REFRESH_MS = 1000;
  // Counted transfers running at once per list.
  static constexpr int32_t RUNNING_LIMIT = 15;

  explicit CRecordWnd(record_hub_parts parts);
  ~CRecordWnd() override;

  // The hidden window, owned by the main window, which is where the
  // summaries go. Made with new: once its window is destroyed, the object
  // deletes itself (the caller deletes it when this fails).
  bool CreateRecordWindow(ui::HWND owner);

  // record_hub
  int64_t AddRecord(int32_t list, std::unique_ptr<TaskRecord> record, bool new_id, bool* not_added) override;
  void Schedule() override;

  void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
  int32_t enabled() const { return m_enabled; }

  // Record store.
  const std::vector<TaskRecord*>& List(int32_t list) const;
  // Position in the list, -1 when absent.
  int32_t FindInList(int64_t task_id, int32_t list) const;
  TaskRecord* FindRecord(int64_t task_id) const;
  void RemoveRecord(int64_t task_id);
  void RemoveRecordTree(TaskRecord* record);
  void RemoveFailedFolder(TaskRecord* record);
  // Frees a record a result took out of the lists; false (and nothing
  // freed) for a record the hub does not own or still lists.
  bool ReleaseRecord(TaskRecord* record);
  void CollectByPath(int32_t kind, std::u16string_view cloud_path, std::vector<int64_t>& out) const;
  void CollectUnderPath(std::u16string_view cloud_path, int32_t kind, std::vector<TaskRecord*>& out, bool all) const;
  TaskRecord* FindDownloadTarget(const TaskRecord& record, int64_t* id) const;
  TaskRecord* FindDuplicate(const TaskRecord& record, int64_t* id) const;
  bool HasTaskUnder(std::u16string_view cloud_path, int32_t kind, int32_t* only_failed) const;
  void CancelTasksUnder(std::u16string_view cloud_path);
  TaskRecord* RequeueRecord(TaskRecord* record);
  void PauseRecord(TaskRecord* record);
  bool HasFailedTransfers() const;
  void CollectRetryable(std::vector<TaskRecord*>& out) const;
  // kinds and progress run parallel to entries (grown to its size first).
  void CollectFolderStates(std::u16string_view folder, std::vector<FileEntry>& entries,
                           std::vector<int32_t>& kinds, std::vector<uint8_t>& progress) const;
  void CollectDownloadTargets(std::vector<std::u16string>& out) const;

  // Results. The message stays the caller's; its detail is used up.
  void OnTaskState(TaskStateMsg* msg);
  void ApplyResultToTree(const TaskRecord& record, TaskStateMsg& msg);
  void CountDeleteResult(int32_t error);
  void OnRecordRemoved();
  void PostFinished();
  // Results counted outside the records (the local folders of a folder
  // download); posts the summary when every counted record has ended.
  void AddResults(int32_t records, int32_t successes, int32_t failures);

  void CreateFloatWnd();
  void UpdateFloatSpeed();
  float_window* FloatWnd() const { return m_float.get(); }

  int64_t NextTaskId();
  void SaveTaskId(int64_t id);

  int32_t expected_results() const { return m_expected; }
  int32_t successes() const { return m_successes; }
  int32_t failures() const { return m_failures; }
  int32_t pending_deletes() const { return m_pending_deletes; }

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
  void on_final_message() override;

 private:
  TaskRecord* own(std::unique_ptr<TaskRecord> record);
  void free_record(TaskRecord* record);
  bool listed(const TaskRecord* record) const;
  static void erase_from(std::vector<TaskRecord*>& list, const TaskRecord* record);
  void count_result(int32_t error);
  void release_failed_parents(const TaskRecord& done);
  void delete_task_row(int64_t task_id);
  void post_owner(UINT msg, ui::WPARAM wp, ui::LPARAM lp);
  comp_tree_ex* tree() const;
  CSpeedTracker& speeds() const;

  record_hub_parts m_parts;
  ui::HWND m_owner = nullptr;
  std::vector<TaskRecord*> m_lists[4];
  std::unordered_map<const TaskRecord*, std::unique_ptr<TaskRecord>> m_owned;
  int32_t m_enabled = 0;
  std::unique_ptr<float_window> m_float;
  bool m_floatShownRead = false;
  bool m_floatShown = true;  // the "ShowFloat" setting
  int32_t m_expected = 0;
  int32_t m_successes = 0;
  int32_t m_failures = 0;
  int32_t m_pending_deletes = 0;
  int32_t m_deletes_succeeded = 0;
  int32_t m_deletes_failed = 0;
  int32_t m_deletes_refused = 0;
};

// Asks the logic for the account information (answered as the main
// window's account message); nothing without a logic object.
void RequestAccountInfo(INimboLogic* logic, int64_t request_id);

}  // namespace client
