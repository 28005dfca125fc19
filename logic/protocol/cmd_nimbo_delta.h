// The delta command: a GET of "/2/delta/basic" with the cursor the caller
// holds, answered with the changes since that cursor as [path, metadata]
// pairs, a new cursor, the "reset" and "has_more" flags, the quota and a
// push address. Each change becomes a delta_entry record (logic_interfaces.h)
// so that the list crosses the event interface as plain memory; texts that
// do not fit their fields are cut (paths never inside a surrogate pair).
//
// One shared handler, frame thread only; the task sets m_notify and then
// calls send. The scheme follows the HTTPS switch, as for the other API
// commands. Codes: the answer's error_detail_code (0 for success), 2 for
// every transport failure or time-out, 998 for an answer that is no JSON or
// holds a member of an unexpected type. No statistics line is reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/http_handler_base.h"
#include "logic/logic_interfaces.h"
#include "logic/protocol/api_command.h"

namespace logic {

struct delta_result {
  bool reset = false;
  bool has_more = false;
  std::u16string cursor;
  std::vector<delta_entry> entries;
  int64_t quota = 0;
  int64_t consumed = 0;
  std::u16string push_url;
};

class delta_result_notify {
 public:
  // result: empty on a failure; valid for the call only.
  virtual void on_delta_result(int32_t code, const delta_result& result) = 0;

 protected:
  virtual ~delta_result_notify() = default;
};

class cmd_nimbo_delta_resp : public api_command {
 public:
  cmd_nimbo_delta_resp();
  void parse(const char* text, size_t length) override;
  void reset() override;

  delta_result m_result;
};

class cmd_nimbo_delta : public api_command {
 public:
  cmd_nimbo_delta();
  cmd_nimbo_delta_resp* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_access_token;
  std::u16string m_cursor;
  bool m_cursor_str = true;  // the key: "cursor_str", else "cursor"
  std::u16string m_need_operation;
};

class cmd_nimbo_delta_handler : public cmd_command_handler {
 public:
  static constexpr uint32_t TIMER_ID = 10111;

  cmd_nimbo_delta_handler(const std::string& host, const std::string& base_path, uint16_t port);
  // Does nothing while busy. An empty cursor asks for everything.
  void send(const std::u16string& cursor);

  delta_result_notify* m_notify = nullptr;  // not owned

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  cmd_nimbo_delta m_command;
};

}  // namespace logic
