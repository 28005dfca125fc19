// The upload of a file from the multipart threshold upward: the file is
// hashed, an upload is opened with its SHA-1, size and part count (init), its
// 4 MiB parts are sent one at a time to the storage host, and the service
// joins them (complete). The init answer is stored with the upload's row, so
// a restarted upload whose file is unchanged goes straight to complete and
// the service names the parts it still lacks (40310). Stored part addresses
// that cannot be reached (a service that moved) make the task ask for a
// fresh init; the service then names the parts it holds. A complete retried
// after one went unanswered may be refused as an unknown upload because the
// first one joined the file: the file at the target decides. The task moves
// itself on by a message to itself. Frame thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/asyn_frame/asyn_message_events.h"
#include "framework/asyn_frame/asyn_message_sender.h"
#include "logic/asyn_calc_hash.h"
#include "logic/dispatcher/task_base.h"
#include "logic/protocol/cmd_nimbo_metadata.h"
#include "logic/protocol/cmd_nimbo_multipart.h"
#include "logic/upload_record.h"

namespace logic {

class task_dispatcher;

class big_upload_task : public cmd_task,
                        public framework::asyn_message_events,
                        public asyn_hash_listener,
                        public bigupload_init_result_notify,
                        public upload_complete_result_notify,
                        public upload_part_result_notify,
                        public metadata_result_notify {
 public:
  enum state : int32_t { PREPARE = 0, INIT = 1, PARTS = 2, COMPLETE = 3, DONE = 4 };

  big_upload_task(task_dispatcher* d, int64_t id, std::u16string cloud_path, std::u16string local_path,
                  bool unrecorded);
  ~big_upload_task() override;

  bool is_active() override { return m_active; }
  int32_t start() override;
  void stop() override;
  void discard() override;

  void on_message(int32_t type, void* payload, int32_t parameter) override;
  void on_hash_done(int32_t result, const std::string& md5, const std::string& sha1,
                    const std::string& part_md5_list) override;
  void on_hash_cancelled() override;
  void on_bigupload_init_result(const bigupload_init_result& result) override;
  void on_upload_complete_result(const upload_complete_result& result) override;
  void on_upload_part_result(const upload_part_result& result) override;
  void on_upload_part_read_error(const std::u16string& remote_path, int32_t part_number) override;
  void on_upload_part_progress(const std::u16string& remote_path, uint32_t bytes_sent, int32_t part_number) override;
  // The lookup of the target after a refused complete.
  void on_metadata_result(int32_t code, const std::vector<file_entry>& entries, const file_entry& root) override;

  struct part {
    int32_t number;
    uint64_t offset;
    uint64_t length;
    bool in_flight = false;
    bool done = false;
    std::string url;
    uint64_t sent = 0;
  };
  const std::vector<part>& parts() const { return m_parts; }
  int32_t current_state() const { return m_state; }

 private:
  int32_t prepare();
  int32_t send_init();
  int32_t send_next_part();
  int32_t send_complete();
  int32_t send_lookup();
  // A refusal of the complete that leaves the stored upload of no use.
  void drop_upload_and_fail(int32_t code);
  void continue_soon();
  void wait_then(int32_t state, int32_t delay_ms);
  void save_record();
  void drop_record();
  void finish_success(const file_result& result);
  void finish_failure(int32_t code);
  template <class H>
  void report(H* handler, int32_t code);

  task_dispatcher* m_dispatcher;
  std::vector<part> m_parts;
  std::u16string m_storage_host;
  std::u16string m_md5_list;
  uint64_t m_uploaded = 0;
  bool m_active = false;
  int32_t m_state = PREPARE;
  cmd_nimbo_bigupload_init_handler* m_init_handler = nullptr;
  cmd_nimbo_upload_complete_handler* m_complete_handler = nullptr;
  cmd_nimbo_upload_part_handler* m_part_handler = nullptr;
  cmd_nimbo_metadata_handler* m_lookup_handler = nullptr;
  upload_record m_record;
  framework::asyn_message_sender* m_sender = nullptr;
  int32_t m_retry_count_setting;
  int32_t m_retry_delay;
  int32_t m_merge_retry_count;
  int32_t m_merge_retry_delay;
  int32_t m_check_retry_count;
  std::map<int32_t, uint64_t> m_part_bytes;
  bool m_unrecorded;
  // The part addresses came from the stored record, not from an init of
  // this run.
  bool m_stored_addresses = false;
  // An init asked for because stored addresses were unreachable.
  bool m_fresh_init = false;
  // A complete of this upload ended without an answer: the service may have
  // joined the file.
  bool m_complete_unanswered = false;
  // In the complete state: the target is looked up instead; the refusal's
  // code is what a failure reports.
  bool m_looking_up = false;
  int32_t m_refused_code = 0;
};

}  // namespace logic
