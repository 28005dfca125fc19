// The account information command: a GET of "/2/account/info" answered with
// the signed-in user's quota and identity.
//
// One shared handler, frame thread only; the task (or the network check's
// probe) sets m_notify and then calls send. Codes: the answer's
// error_detail_code (0 for success), 2 for every transport failure or
// time-out, 998 for an answer that is no JSON or lacks a numeric quota.
// No statistics line is reported.
#pragma once

#include <cstdint>
#include <string>

#include "logic/http_handler_base.h"
#include "logic/protocol/api_command.h"

namespace logic {

struct account_info {
  int64_t quota = 0;  // bytes
  int64_t consumed = 0;
  std::u16string uid;
  std::u16string kova_uid;
  std::u16string profile_image_url;
  std::u16string screen_name;
};

class cmd_nimbo_info_result {
 public:
  // info: zero and empty on a failure; valid for the call only.
  virtual void on_info_result(int32_t code, const account_info& info) = 0;

 protected:
  virtual ~cmd_nimbo_info_result() = default;
};

class cmd_nimbo_info_resp : public api_command {
 public:
  cmd_nimbo_info_resp();
  void parse(const char* text, size_t length) override;
  void reset() override;

  account_info m_info;
};

class cmd_nimbo_info : public api_command {
 public:
  cmd_nimbo_info();
  cmd_nimbo_info_resp* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_access_token;
};

class cmd_nimbo_info_handler : public cmd_command_handler {
 public:
  static constexpr uint32_t TIMER_ID = 10110;

  cmd_nimbo_info_handler(const std::string& host, const std::string& base_path, uint16_t port);
  // Does nothing while busy.
  void send();

  cmd_nimbo_info_result* m_notify = nullptr;  // not owned

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  cmd_nimbo_info m_command;
};

}  // namespace logic
