// The upload of a network-check report the client chose to send: a PUT of
// the report file to "/2/report/detect" on the API host, the access token in
// the query. One shared handler (handler_pools.h), used by the report tasks
// one at a time; the task stores its result interface in m_notify before
// send, and hears at most once per exchange (the pointer cleared first).
// Codes: the answer's error_detail_code (0 for success, 998 for an empty or
// unreadable answer), 2 for a transport failure, the Win32 error when the
// file cannot be read. No time-out timer: a stalled transfer ends through
// the engine's low-speed abort. Frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "logic/http_handler_base.h"
#include "logic/protocol/api_command.h"

namespace logic {

class cmd_nimbo_detect_report_result {
 public:
  virtual void on_detect_report_result(int32_t code) = 0;

 protected:
  virtual ~cmd_nimbo_detect_report_result() = default;
};

class cmd_detect_report : public api_command {
 public:
  cmd_detect_report() : api_command("cmd_detect_report") {}
  api_command* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_access_token;
};

class cmd_detect_report_resp : public api_command {
 public:
  cmd_detect_report_resp() : api_command("cmd_detect_report_resp") {}
  void parse(const char* text, size_t length) override;
};

class cmd_detect_report_handler : public cmd_command_handler {
 public:
  cmd_detect_report_handler(const std::string& host, const std::string& path, uint16_t port);

  // Does nothing while busy.
  void send(const std::u16string& report_path, uint64_t size);
  void on_read_error(uint32_t win_error) override;

  cmd_nimbo_detect_report_result* m_notify = nullptr;  // not owned

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  cmd_detect_report m_command;
};

}  // namespace logic
