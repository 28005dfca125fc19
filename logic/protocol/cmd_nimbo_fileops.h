// The commands that change the cloud tree: create a folder, copy, move (a
// rename is a move inside one folder) and delete. Each is a form POST under
// "/2/fileops/" answered with JSON.
//
// One shared handler per command, used on the frame thread only. The task
// stores its result interface in the handler's m_notify and then calls send;
// the handler calls the interface at most once per exchange and clears the
// pointer before the call, so a task that gave up (pointer cleared) just
// drops the result. Every failure without an answer reaches the task as 2;
// an answer reaches it as its error_detail_code (0 for success).
#pragma once

#include <cstdint>
#include <string>

#include "logic/http_handler_base.h"
#include "logic/protocol/api_command.h"

namespace logic {

// What a copy or move answer says of the entry at the destination. Texts are
// the answer's own (UTF-8, "modified" in its RFC 1123 form). bytes, rev, md5
// and sha1 are only read for files.
struct copied_entry {
  bool is_dir = true;
  int64_t bytes = 0;
  int64_t rev = 0;
  int64_t revision = 0;
  std::string modified;
  std::string md5;
  std::string sha1;
  bool thumb_exists = false;
};

// Result interfaces, implemented by the command tasks.
class cmd_create_folder_result {
 public:
  virtual void on_create_folder_result(const std::u16string& path, int32_t code, const std::string& modified) = 0;

 protected:
  virtual ~cmd_create_folder_result() = default;
};

class cmd_copy_result {
 public:
  // entry: none after a transport failure or time-out; valid for the call only.
  virtual void on_copy_result(int32_t code, std::u16string from_path, std::u16string to_path,
                              const copied_entry* entry) = 0;

 protected:
  virtual ~cmd_copy_result() = default;
};

class cmd_move_result {
 public:
  // entry: as for copy.
  virtual void on_move_result(int32_t code, const copied_entry* entry) = 0;

 protected:
  virtual ~cmd_move_result() = default;
};

class cmd_delete_result {
 public:
  virtual void on_delete_result(const std::u16string& path, int32_t code) = 0;

 protected:
  virtual ~cmd_delete_result() = default;
};

// Responses.

class cmd_nimbo_create_folder_resp : public api_command {
 public:
  cmd_nimbo_create_folder_resp();
  void parse(const char* text, size_t length) override;
  void reset() override;

  std::string m_modified;
};

// Copy and move answers: the destination's entry.
class cmd_nimbo_entry_resp : public api_command {
 public:
  void parse(const char* text, size_t length) override;
  void reset() override;

  copied_entry m_entry;

 protected:
  cmd_nimbo_entry_resp(std::string name, bool reads_error_text);

 private:
  bool m_reads_error_text;
};

class cmd_nimbo_copy_resp : public cmd_nimbo_entry_resp {
 public:
  cmd_nimbo_copy_resp();
};

// A move answer's "error" text is not read.
class cmd_nimbo_move_resp : public cmd_nimbo_entry_resp {
 public:
  cmd_nimbo_move_resp();
};

class cmd_nimbo_delete_resp : public api_command {
 public:
  cmd_nimbo_delete_resp();
  void parse(const char* text, size_t length) override;
};

// Requests. Paths travel through encode_param_path, the other values as
// their UTF-8 forms.

class cmd_nimbo_create_folder : public api_command {
 public:
  cmd_nimbo_create_folder();
  cmd_nimbo_create_folder_resp* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_access_token;
  std::u16string m_root;
  std::u16string m_path;
};

// Copy and move send the same parameters.
class cmd_nimbo_from_to : public api_command {
 public:
  void add_params() override;
  void reset() override;

  std::u16string m_access_token;
  std::u16string m_from_path;
  std::u16string m_root;
  std::u16string m_to_path;

 protected:
  explicit cmd_nimbo_from_to(std::string name);
};

class cmd_nimbo_copy : public cmd_nimbo_from_to {
 public:
  cmd_nimbo_copy();
  cmd_nimbo_copy_resp* create_response() override;
};

class cmd_nimbo_move : public cmd_nimbo_from_to {
 public:
  cmd_nimbo_move();
  cmd_nimbo_move_resp* create_response() override;
};

class cmd_nimbo_delete : public api_command {
 public:
  cmd_nimbo_delete();
  cmd_nimbo_delete_resp* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_access_token;
  std::u16string m_path;
  std::u16string m_root;
  std::u16string m_parent_rev;  // decimal; "0": none, and then not sent
};

// Handlers.

// The part the four share: a form POST with its time-out timer, and the
// statistics line (none for a refused token, which is the token keeper's
// business; none at all for copy).
class fileops_handler : public cmd_command_handler {
 public:
  void on_success(api_command* response) override;
  void on_network_error(int32_t code, int32_t extra) override;

 protected:
  fileops_handler(const std::string& host, const std::string& base_path, uint16_t port, uint32_t timer_id,
                  uint32_t timeout_ms, bool reports_statistics);

 private:
  bool m_reports_statistics;
};

class cmd_nimbo_create_folder_handler : public fileops_handler {
 public:
  static constexpr uint32_t TIMER_ID = 10109;

  cmd_nimbo_create_folder_handler(const std::string& host, const std::string& base_path, uint16_t port);
  // Does nothing while busy.
  void send(const std::u16string& path);

  cmd_create_folder_result* m_notify = nullptr;  // not owned

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  cmd_nimbo_create_folder m_command;
};

// Copy and move: the same request from one path to another.
template <class Command>
class from_to_handler : public fileops_handler {
 public:
  static constexpr uint32_t TIMER_ID = 10109;

  // Does nothing while busy.
  void send(const std::u16string& from_path, const std::u16string& to_path);

 protected:
  from_to_handler(const std::string& host, const std::string& base_path, uint16_t port, bool reports_statistics);

  Command m_command;
};

class cmd_nimbo_copy_handler : public from_to_handler<cmd_nimbo_copy> {
 public:
  cmd_nimbo_copy_handler(const std::string& host, const std::string& base_path, uint16_t port);

  cmd_copy_result* m_notify = nullptr;

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;
};

class cmd_nimbo_move_handler : public from_to_handler<cmd_nimbo_move> {
 public:
  cmd_nimbo_move_handler(const std::string& host, const std::string& base_path, uint16_t port);

  cmd_move_result* m_notify = nullptr;

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;
};

class cmd_nimbo_delete_handler : public fileops_handler {
 public:
  static constexpr uint32_t TIMER_ID = 10116;

  cmd_nimbo_delete_handler(const std::string& host, const std::string& base_path, uint16_t port);
  void send(const std::u16string& path);

  cmd_delete_result* m_notify = nullptr;

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  cmd_nimbo_delete m_command;
};

}  // namespace logic
