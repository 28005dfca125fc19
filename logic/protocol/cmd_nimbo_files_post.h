// The simple upload: one PUT of a whole file below the multipart threshold to
// the upload host, the cloud path in the URL and the access token in the
// query. The handlers are pooled (their count bounds the simple uploads that
// run at once); the upload task stores its result interface in the handler
// and calls send. Frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "logic/http_handler_base.h"
#include "logic/protocol/api_command.h"

namespace logic {

// The result of an upload-type command. Texts are the answer's own (UTF-8).
struct file_result {
  std::u16string path;  // the cloud path asked for
  int32_t error_code = 0;
  int32_t error_detail_code = 0;
  int64_t bytes = 0;
  int64_t rev = 0;
  int64_t revision = 0;
  std::string md5;
  std::string sha1;
  std::string modified;
  bool thumb_exists = false;
};

// Reads the stored file's members of an upload-type answer into `r` (not its
// path's codes); throws api_json_error on a member of the wrong type.
void read_file_members(const Json::Value& root, file_result& r);

// A result of an upload-type exchange that ended without an answer.
template <class Result>
Result failed_file_result(const std::u16string& path, int32_t code) {
  Result r;
  r.path = path;
  r.error_code = r.error_detail_code = code;
  return r;
}

// The answer's result for the path asked for, with the answer's codes.
template <class Result>
Result answered_file_result(Result r, const std::u16string& path, const api_command& answer) {
  r.path = path;
  r.error_code = answer.m_error_code;
  r.error_detail_code = answer.m_error_detail_code;
  return r;
}

// A simple upload answered as done whose stored file is not the one sent:
// another size, or another SHA-1. The upload is not done (as for downloads,
// whose checks have the same codes).
inline constexpr int32_t UPLOAD_SIZE_MISMATCH = -3;
inline constexpr int32_t UPLOAD_DIGEST_MISMATCH = -4;

class put_file_result_notify {
 public:
  virtual void on_put_file_result(const file_result& result) = 0;
  // The local file cannot be opened or read; the exchange still ends later
  // with a result.
  virtual void on_put_file_read_error(const std::u16string& remote_path, uint32_t win_error) = 0;
  virtual void on_put_file_progress(uint64_t bytes_sent) = 0;

 protected:
  virtual ~put_file_result_notify() = default;
};

class cmd_nimbo_files_post : public api_command {
 public:
  cmd_nimbo_files_post();
  api_command* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_overwrite = u"true";
  std::u16string m_remote_path;
  std::u16string m_access_token;
};

class cmd_nimbo_files_post_resp : public api_command {
 public:
  cmd_nimbo_files_post_resp();
  void parse(const char* text, size_t length) override;
  void reset() override;

  file_result m_result;
};

// The upload-type handlers: a failure without an answer shows no bytes in
// the statistics, only the elapsed times, and their lines name the upload.
class upload_command_handler : public cmd_command_handler {
 public:
  using cmd_command_handler::cmd_command_handler;
  void on_network_error(int32_t code, int32_t extra) override;

 protected:
  static void name_upload(transfer_stat_record::custom_block& custom, const char* type);
};

class cmd_nimbo_files_post_handler : public upload_command_handler {
 public:
  cmd_nimbo_files_post_handler(const std::string& host, const std::string& base_path, uint16_t port);

  // Does nothing while busy.
  void send(const std::u16string& remote_path, const std::u16string& local_path, uint64_t size);

  void on_progress(uint64_t bytes_done) override;
  void on_read_error(uint32_t win_error) override;
  void fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t extra) override;

  put_file_result_notify* m_notify = nullptr;  // not owned

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  std::u16string m_remote_path;
  cmd_nimbo_files_post m_command;
  std::string m_base_path;
  uint64_t m_sent_size = 0;
};

}  // namespace logic
