// The network check's multipart upload: the multipart upload task reduced
// to one try of each step (hash, init, parts, complete), with no stored
// record and no events, through probes of its own that record every
// exchange. It tells its owner once when it ends, succeeded or failed.
// Moves itself on by a message to itself. Frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/asyn_frame/asyn_message_events.h"
#include "framework/asyn_frame/asyn_message_sender.h"
#include "logic/asyn_calc_hash.h"
#include "logic/debug/detect_probes.h"
#include "logic/protocol/cmd_nimbo_multipart.h"

namespace logic {

class big_upload_task_detect : public framework::asyn_message_events,
                               public asyn_hash_listener,
                               public bigupload_init_result_notify,
                               public upload_complete_result_notify,
                               public upload_part_result_notify {
 public:
  enum state : int32_t { PREPARE = 0, INIT = 1, PARTS = 2, COMPLETE = 3, DONE = 4 };

  class owner {
   public:
    virtual void on_multipart_probe_end(bool succeeded) = 0;

   protected:
    virtual ~owner() = default;
  };

  big_upload_task_detect(owner* o, detect_record_sink* sink, std::u16string local_path, std::u16string cloud_path);
  ~big_upload_task_detect() override;

  // Runs the current state's step; nothing while one is under way.
  void run();
  // Drops what is under way without telling the owner.
  void stop();
  bool is_active() const { return m_active; }
  bool is_started() const { return m_started; }

  void on_message(int32_t type, void* payload, int32_t parameter) override;
  void on_hash_done(int32_t result, const std::string& md5, const std::string& sha1,
                    const std::string& part_md5_list) override;
  void on_hash_cancelled() override;
  void on_bigupload_init_result(const bigupload_init_result& result) override;
  void on_upload_complete_result(const upload_complete_result& result) override;
  void on_upload_part_result(const upload_part_result& result) override;
  void on_upload_part_read_error(const std::u16string& remote_path, int32_t part_number) override;
  void on_upload_part_progress(const std::u16string&, uint32_t, int32_t) override {}

 private:
  struct block {
    int32_t number;
    uint64_t offset;
    uint64_t length;
    std::string address;
    bool sent = false;
    bool done = false;
  };

  void prepare();
  void send_init();
  void send_next_part();
  void send_complete();
  void continue_soon();
  void finish(bool succeeded);
  void forget_upload();

  owner* m_owner;
  std::u16string m_local_path;
  std::u16string m_cloud_path;
  std::u16string m_storage_host;
  std::vector<block> m_blocks;
  int64_t m_size = 0;
  std::u16string m_md5;
  std::u16string m_sha1;
  std::u16string m_md5_list;
  std::u16string m_upload_id;
  std::u16string m_upload_key;
  int32_t m_state = PREPARE;
  int32_t m_resend_rounds = 0;
  bool m_active = false;
  bool m_started = false;
  std::unique_ptr<cmd_bigupload_init_detect_handler> m_init;
  std::unique_ptr<cmd_upload_part_detect_handler> m_part;
  std::unique_ptr<cmd_upload_complete_detect_handler> m_complete;
  framework::asyn_message_sender* m_sender = nullptr;
};

}  // namespace logic
