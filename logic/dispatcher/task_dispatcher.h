// The logic's scheduler: owns every requested task until it has reported,
// keeps them in nine queues and starts what may run. A queue is walked when
// a task joins it and, through a message posted to the frame thread, when one
// of its tasks reports or a transfer stops; the 1000 ms tick walks them all
// for retries that come due and for anything else left waiting.
// Frame thread only; nothing here is locked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/asyn_frame/asyn_message_events.h"
#include "framework/asyn_frame/asyn_message_sender.h"
#include "framework/asyn_frame/timeout_handler.h"
#include "logic/dispatcher/task_queue.h"
#include "logic/http_handler_base.h"
#include "logic/logic_interfaces.h"
#include "logic/protocol/file_entry.h"

namespace logic {

class CNimboLogic;
class task_base;
class token_keeper;
class download_task;
struct copied_entry;

enum queue_kind : int32_t {
  UPLOAD_QUEUE = 0,
  DOWNLOAD_QUEUE = 1,
  COMMAND_QUEUE = 2,
  BIG_UPLOAD_QUEUE = 3,
  THUMBNAIL_QUEUE = 4,
  LISTING_QUEUE = 5,
  SYNC_QUEUE = 6,
  REPORT_QUEUE = 7,
  SEARCH_QUEUE = 8,
  QUEUE_COUNT = 9,
};

// The timer id of the scheduler's tick on its own timer sink.
constexpr uint32_t TICK_TIMER_ID = 0;
constexpr uint32_t TICK_MILLISECONDS = 1000;
// A transfer-rate report is due once more than this many bytes have moved.
constexpr uint64_t TRANSFER_STAT_THRESHOLD = 524288000ull;
// The local file of an upload cannot be read.
constexpr int32_t ERROR_LOCAL_FILE_UNREADABLE = 1001;
// A download target whose name cannot name its side files (Win32's
// ERROR_INVALID_NAME).
constexpr int32_t ERROR_INVALID_TARGET_NAME = 123;

class task_dispatcher : public framework::timeout_handler, public framework::asyn_message_events {
 public:
  using clock_fn = uint32_t (*)();

  // Reads the limits from the settings once.
  task_dispatcher();
  // Stops and deletes every task still queued, whatever its queue.
  ~task_dispatcher() override;

  void set_logic(CNimboLogic* logic) { m_logic = logic; }
  CNimboLogic* logic() const { return m_logic; }
  // While its refresh runs nothing starts; null: no keeper (tests).
  void set_token_keeper(token_keeper* keeper) { m_token_keeper = keeper; }
  token_keeper* get_token_keeper() const { return m_token_keeper; }
  // Tests drive the scheduler with their own clock.
  void set_clock(clock_fn clock) { m_clock = clock; }
  uint32_t now() const { return m_clock(); }

  void on_timer(uint32_t id) override;
  // The posted walks.
  void on_message(int32_t type, void* payload, int32_t parameter) override;
  // One scheduling pass.
  void tick();
  // That queue's walk soon, on the frame thread: one message however many
  // ask before it runs. Never run from here, as callers are inside a
  // handler's callback.
  void request_walk(queue_kind kind);
  // A renewed token lets the tasks it held back start without waiting for
  // the tick.
  void token_renewed();

  void pause_all();
  // Clears the paused flag and walks every queue.
  void resume();
  bool is_paused() const { return m_paused; }
  // No event is raised for a cancelled task; the sync and report queues are
  // never searched. A discarded download that has no task (paused, or ended
  // with a failure) still loses its temporary and resume files.
  void cancel_task(int64_t id, bool discard);

  void set_client_id(const std::u16string& text) { m_client_id = text; }
  std::u16string get_client_id() const { return m_client_id; }
  void set_client_secret(const std::u16string& text) { m_client_secret = text; }
  std::u16string get_client_secret() const { return m_client_secret; }

  int32_t max_download_count() const { return m_max_download_count; }
  int32_t max_thumbnail_count() const { return m_max_thumbnail_count; }
  int32_t max_post_file_size() const { return m_max_post_file_size; }
  int32_t max_running_file_cnt() const { return m_max_running_file_cnt; }

  // Queues a new task at one end. A task that held the same id before is
  // stopped and deleted. The command, report and search queues tick at once;
  // any other queue is walked at once.
  void queue_task(queue_kind queue, int64_t id, task_base* task, bool front);
  // Sync queue: at most one task per id; a second one is deleted at once.
  // True when the task was queued (and its queue walked).
  bool queue_sync_task(int64_t id, task_base* task);
  task_queue& queue(queue_kind kind) { return m_queues[kind]; }

  // Task creation, one per message kind.
  void add_metadata_task(int64_t id, const std::u16string& path, bool priority, const std::u16string& folder_hash);
  void add_create_folder_task(int64_t id, const std::u16string& path);
  void add_delete_task(int64_t id, const std::u16string& path);
  void add_copy_task(int64_t id, const std::u16string& source, const std::u16string& destination);
  void add_move_task(int64_t id, const std::u16string& source, const std::u16string& destination);
  void add_share_task(int64_t id, const std::u16string& path, bool cancel);
  void add_upload_task(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path);
  void add_unrecorded_upload_task(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path);
  void add_download_task(int64_t id, const std::u16string& cloud_path, const std::u16string& local_path,
                         int64_t size);
  void add_resumed_download_task(int64_t id, const std::u16string& cloud_path, const std::u16string& local_path);
  void add_thumbnail_task(int64_t id, const std::u16string& cloud_path, const std::u16string& local_file,
                          int32_t size_kind);
  void add_delta_task(int64_t id, const std::u16string& cursor);
  void add_account_info_task(int64_t id);
  void add_detect_report_task(int64_t id, const std::u16string& report);
  void add_search_task(int64_t id, const std::u16string& folder, const std::u16string& keyword, int32_t limit,
                       bool include_deleted);

  // Sign-in state.
  void open_user_folder(const std::u16string& folder);
  void login(const std::u16string& access_token, uint64_t user_id, const std::u16string& expire_time);
  void on_token_obtained(int32_t error, const std::u16string& user_id, const std::u16string& expire_time,
                         const std::u16string& access_token);

  // Results: each raises its event and erases the task's entry; an id no
  // longer queued (cancelled meanwhile) raises nothing. The task deletes
  // itself afterwards.
  void on_list_folder_done(int64_t id, int32_t error, const std::u16string& folder, const file_entry& root,
                           const std::vector<file_entry>& children);
  void on_create_folder_done(int64_t id, int32_t error, const std::u16string& path, std::string_view modified);
  void on_delete_done(int64_t id, int32_t error, const std::u16string& path);
  void on_copy_done(int64_t id, int32_t error, const std::u16string& source, const std::u16string& destination,
                    const copied_entry* result);
  void on_move_done(int64_t id, int32_t error, const std::u16string& source, const std::u16string& destination,
                    const copied_entry* result);
  void on_share_done(int64_t id, int32_t error, const std::u16string& path, bool cancelled,
                     const std::u16string& link);
  // An upload that ends without a detail (its local file unreadable or in use).
  void on_upload_refused(int64_t id, int32_t error, const std::u16string& cloud_path);
  void on_upload_done(int64_t id, int32_t error, const std::u16string& cloud_path, int64_t bytes, int64_t rev,
                      int64_t revision, std::string_view md5, std::string_view sha1, bool thumb_exists,
                      std::string_view modified);
  void on_download_done(int64_t id, int32_t error, const std::u16string& local_path,
                        const std::u16string& cloud_path);
  void on_thumbnail_done(int64_t id, int32_t error, const std::u16string& cloud_path,
                         const std::u16string& local_file);
  void on_account_info_done(int64_t id, int32_t error, int64_t quota, int64_t consumed, const std::u16string& uid,
                            const std::u16string& kova_uid, const std::u16string& profile_image_url,
                            const std::u16string& screen_name);
  void on_delta_done(int64_t id, int32_t error, bool reset, const std::u16string& cursor, const void* entries,
                     bool has_more, int64_t quota, int64_t consumed);
  void on_search_done(int64_t id, int32_t error, const std::u16string& folder, const std::vector<file_entry>& results);

  // Transfer-rate statistics, called by the transfer tasks with themselves.
  // A transfer that stops has freed its slot or handler: its queue is
  // walked soon.
  void download_started(task_base* task) { rate_started(m_download_rate, task); }
  void download_stopped(task_base* task) {
    rate_stopped(m_download_rate, task, false);
    request_walk(DOWNLOAD_QUEUE);
  }
  void download_forgotten(task_base* task) { rate_stopped(m_download_rate, task, true); }
  void upload_started(task_base* task) { rate_started(m_upload_rate, task); }
  void upload_stopped(task_base* task) {
    rate_stopped(m_upload_rate, task, false);
    request_walk(UPLOAD_QUEUE);
  }
  void upload_forgotten(task_base* task) { rate_stopped(m_upload_rate, task, true); }
  void add_download_bytes(int64_t n) { m_download_rate.bytes += n; }
  void add_upload_bytes(int64_t n) { m_upload_rate.bytes += n; }

  void send_transfer_stat(const transfer_stat_record& record);

  // A finished transfer's history row, written only for the application key
  // of this edition and while the user's databases are open.
  void record_history(int64_t id, const std::u16string& cloud_path, const std::u16string& local_path, int32_t status,
                      int64_t size);

 private:
  struct rate_counters {
    const char* kind;
    const char* bytes_key;
    const char* time_key;
    std::map<task_base*, int32_t> active;
    uint32_t period_start = 0;  // 0: no period
    int64_t bytes = 0;
  };

  // True while a token refresh is under way; nothing starts meanwhile.
  bool token_refreshing() const;
  bool is_due(const task_base* task) const;
  // One entry of a walk: the task's answer, TASK_FINISHED meaning the entry
  // is gone.
  int32_t run_entry(task_queue::entry* e);
  void run_head(queue_kind kind);
  // The walk of one queue, as the tick does it (without its checks).
  void walk(queue_kind kind);
  void walk_listings();
  void walk_thumbnails();
  void walk_downloads();
  void walk_uploads();
  void walk_big_uploads();
  void add_download(download_task* task, const std::u16string& cloud_path, const std::u16string& local_path);
  void add_upload(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path, bool unrecorded);
  // Finds the id in that queue and erases its entry; false when absent.
  bool take_entry(queue_kind kind, int64_t id);
  void rate_started(rate_counters& rate, task_base* task);
  void rate_stopped(rate_counters& rate, task_base* task, bool forget);
  void rate_report(rate_counters& rate, uint32_t elapsed);

  task_queue m_queues[QUEUE_COUNT];
  int32_t m_max_download_count;
  int32_t m_max_thumbnail_count;
  int32_t m_max_post_file_size;
  int32_t m_max_running_file_cnt;
  CNimboLogic* m_logic = nullptr;
  token_keeper* m_token_keeper = nullptr;
  bool m_paused = false;
  std::u16string m_client_id;
  std::u16string m_client_secret;
  rate_counters m_download_rate{"download", "pc_download_bytes", "pc_download_time", {}};
  rate_counters m_upload_rate{"upload", "pc_upload_bytes", "pc_upload_time", {}};
  clock_fn m_clock;
  // Queues (bit per kind) whose walk has been asked for and not yet run.
  uint32_t m_walks_due = 0;
  // Deleted first by the destructor, so no walk arrives while the tasks go.
  framework::asyn_message_sender* m_sender = nullptr;
};

}  // namespace logic
