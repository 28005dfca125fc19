// The multipart upload of a large file, in three kinds of exchange:
//   init      a form POST to "/2/multipart/init" announces the cloud path,
//             size, SHA-1 and part count. The answer is either the stored
//             file (the service already holds the content: an "instant"
//             upload, done at once) or an upload id, an upload key and one
//             URI per part;
//   part      one PUT per part: the part's byte range of the local file, sent
//             to the part's URI on the storage host;
//   complete  a form POST to "/2/multipart/complete" with the parts' MD5
//             list; the answer is the assembled file, or 40310 with the parts
//             the service still lacks.
//
// The handlers are pooled, one pool per kind (their count bounds the
// multipart uploads that run at once). Frame thread only. The task stores
// its notify interface in the handler's m_notify right before send; the
// handler tells it at most once per exchange, clears the pointer first, and
// has dropped the exchange by then, so the task may send again from inside
// the call. The task calls report_result with its final code after each
// exchange (the handlers write no statistics line of their own).
//
// Codes: an answer reaches the task with the service's error_code and
// error_detail_code (0 for success, 997/998 for an answer that cannot be
// read); every transport failure or time-out as 2 in both.
//
// Part uploads: the scheme follows the HTTPS switch like every other
// command. A part URI that is a whole http(s) address is followed with its
// own host and port (as a redirect is), over HTTPS when either the switch is
// on or the address says so: a part never travels in clear when the switch
// asks for HTTPS. Any other URI is a path on the storage host passed to send.
// A part carries no access token, only the range (the debug user id, when
// set, as its query), so the service-supplied host learns nothing secret.
// A part counts as stored only on a 2xx answer; any other status reaches the
// task as a failure of that part with the status in both codes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "logic/http_handler_base.h"
#include "logic/protocol/api_command.h"
#include "logic/protocol/cmd_nimbo_files_post.h"
#include "logic/upload_record.h"

namespace logic {

// Part size of every multipart upload: 4 MiB; the last part may be shorter.
inline constexpr uint64_t MULTIPART_PART_SIZE = 4194304;

// Detail codes of the complete step the task acts on.
inline constexpr int32_t DETAIL_PARTS_MISSING = 40310;  // "data" lists the parts to resend

// The file fields are filled only for an instant upload.
struct bigupload_init_result : file_result {
  bool instant = false;
  std::u16string upload_key;
  std::u16string upload_id;
  std::map<int32_t, part_sign_entry> parts;  // by part number; the first entry of a number stays
  std::u16string raw_answer;                 // the whole answer, for the stored upload state
};

struct upload_complete_result : file_result {
  std::vector<int32_t> parts_to_resend;  // 40310 only, in answer order
  std::string retry;                     // another error's "data"."retry" ("no": do not retry)
};

struct upload_part_result {
  std::u16string remote_path;
  int32_t error_code = 0;
  int32_t error_detail_code = 0;
  int32_t part_number = 0;
  // A transport failure before any connection: the part's host refused it
  // or its name is unknown (the address may be of a service that moved).
  bool unreachable = false;
};

class bigupload_init_result_notify {
 public:
  virtual void on_bigupload_init_result(const bigupload_init_result& result) = 0;

 protected:
  virtual ~bigupload_init_result_notify() = default;
};

class upload_complete_result_notify {
 public:
  virtual void on_upload_complete_result(const upload_complete_result& result) = 0;

 protected:
  virtual ~upload_complete_result_notify() = default;
};

class upload_part_result_notify {
 public:
  virtual void on_upload_part_result(const upload_part_result& result) = 0;
  // The local file cannot be read; the exchange still ends with a result
  // (2). A task that ends itself here clears the handler's m_notify first.
  virtual void on_upload_part_read_error(const std::u16string& remote_path, int32_t part_number) = 0;
  // Bytes of this part sent so far (low 32 bits).
  virtual void on_upload_part_progress(const std::u16string& remote_path, uint32_t bytes_sent,
                                       int32_t part_number) = 0;

 protected:
  virtual ~upload_part_result_notify() = default;
};

// Responses.

class cmd_nimbo_bigupload_init_resp : public api_command {
 public:
  cmd_nimbo_bigupload_init_resp();
  void parse(const char* text, size_t length) override;
  void reset() override;

  bigupload_init_result m_result;
  std::string m_raw_answer;
};

class cmd_nimbo_upload_complete_resp : public api_command {
 public:
  cmd_nimbo_upload_complete_resp();
  void parse(const char* text, size_t length) override;
  void reset() override;

  upload_complete_result m_result;
};

// The answer's text is never read: the handler judges a part by its status.
class cmd_nimbo_upload_part_resp : public api_command {
 public:
  cmd_nimbo_upload_part_resp();
  void parse(const char* text, size_t length) override;
  void reset() override;
};

// Requests.

class cmd_nimbo_bigupload_init : public api_command {
 public:
  cmd_nimbo_bigupload_init();
  cmd_nimbo_bigupload_init_resp* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_access_token;
  std::u16string m_root;
  std::u16string m_remote_path;
  std::u16string m_s3host;
  std::u16string m_sha1;
  std::u16string m_size;        // decimal
  std::u16string m_part_total;  // decimal
};

// No parameters: the body is the range of the local file.
class cmd_nimbo_upload_part : public api_command {
 public:
  cmd_nimbo_upload_part();
  cmd_nimbo_upload_part_resp* create_response() override;
  void add_params() override {}
};

class cmd_nimbo_upload_complete : public api_command {
 public:
  cmd_nimbo_upload_complete();
  cmd_nimbo_upload_complete_resp* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_access_token;
  std::u16string m_remote_path;
  std::u16string m_s3host;
  std::u16string m_upload_id;
  std::u16string m_upload_key;
  std::u16string m_md5_list;  // as the task joins it; not looked into
  std::u16string m_sha1;
  std::u16string m_root;
};

// Handlers.

class cmd_nimbo_bigupload_init_handler : public upload_command_handler {
 public:
  static constexpr uint32_t TIMER_ID = 10109;

  // The time-out is [command_setting] create_dir_timeout (20000 ms when not
  // a valid timer period), read here.
  cmd_nimbo_bigupload_init_handler(const std::string& host, const std::string& base_path, uint16_t port);

  // Does nothing while busy. s3host: the installation's storage host.
  void send(const std::u16string& remote_path, const std::u16string& s3host, uint32_t part_total, int64_t size,
            const std::u16string& sha1);

  void fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t extra) override;

  bigupload_init_result_notify* m_notify = nullptr;  // not owned

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  cmd_nimbo_bigupload_init m_command;
  std::u16string m_remote_path;
  // What the last answer said, for the statistics the task asks for after it.
  bool m_answered = false;
  bool m_instant = false;
  std::string m_upload_id;
};

class cmd_nimbo_upload_part_handler : public upload_command_handler {
 public:
  static constexpr uint32_t TIMER_ID = 122;
  // The answer is due this long after the part's last byte went out.
  static constexpr uint32_t ANSWER_TIMEOUT_MS = 60000;

  // host and base_path are replaced at every send.
  cmd_nimbo_upload_part_handler(const std::string& host, const std::string& base_path, uint16_t port);

  // Does nothing while busy. Sends `length` bytes of `local_path` from
  // `offset` to the part's `uri` (see the file comment); `host` is the
  // storage host for a URI that is only a path. A URI that is no usable
  // address ends the exchange as a failure (2) on a later frame turn.
  void send(uint64_t offset, uint64_t length, const std::u16string& remote_path, const std::u16string& upload_id,
            const std::u16string& host, const std::string& uri, int32_t part_number,
            const std::u16string& local_path);

  // Drops the exchange and its answer timer (a task that gives up; the
  // base's abort knows no timer of this handler).
  void abort() {
    stop_answer_timer();
    cancel();
  }

  void on_request_sent(uint64_t bytes_sent) override;
  void on_timer(uint32_t id) override;
  void on_progress(uint64_t bytes_done) override;
  void on_read_error(uint32_t win_error) override;
  void on_network_error(int32_t code, int32_t extra) override;
  void on_success(api_command* response) override;
  void fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t extra) override;

  upload_part_result_notify* m_notify = nullptr;  // not owned

 protected:
  void choose_scheme() override {}  // decided by the part's URI in send
  bool carries_token() const override { return false; }
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  // Aims the request at the part's URI; false when it is no usable address.
  bool aim_at_part(const std::u16string& host, const std::string& uri);
  void stop_answer_timer();

  cmd_nimbo_upload_part m_command;
  bool m_unreachable = false;  // the failure being delivered
  std::u16string m_remote_path;
  std::u16string m_upload_id;
  int32_t m_part_number = 0;
};

class cmd_nimbo_upload_complete_handler : public upload_command_handler {
 public:
  static constexpr uint32_t TIMER_ID = 119;
  static constexpr uint32_t TIMEOUT_MS = 80000;

  cmd_nimbo_upload_complete_handler(const std::string& host, const std::string& base_path, uint16_t port);

  // Does nothing while busy.
  void send(const std::u16string& upload_id, const std::u16string& remote_path, const std::u16string& s3host,
            const std::u16string& upload_key, const std::u16string& sha1, const std::u16string& md5_list);

  void fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t extra) override;

  upload_complete_result_notify* m_notify = nullptr;  // not owned

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  cmd_nimbo_upload_complete m_command;
  std::u16string m_remote_path;
  std::u16string m_upload_id;
};

}  // namespace logic
