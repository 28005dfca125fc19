// The search command: a GET of "/2/search/basic" + the encoded folder path,
// with the query (percent-encoded UTF-8), a result limit and the
// include-deleted flag. The answer is a JSON array of listing entries; an
// object is an error answer.
//
// One shared handler, frame thread only; the task sets m_notify and then
// calls send. Codes: the answer's error_detail_code (0 for an array or
// null), 2 for every transport failure or time-out, 998 for an answer that
// is no JSON or an object without numeric codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/http_handler_base.h"
#include "logic/protocol/api_command.h"
#include "logic/protocol/file_entry.h"

namespace logic {

class search_result_notify {
 public:
  // entries: valid for the call only.
  virtual void on_search_result(int32_t code, const std::vector<file_entry>& entries) = 0;

 protected:
  virtual ~search_result_notify() = default;
};

class cmd_nimbo_search_resp : public api_command {
 public:
  cmd_nimbo_search_resp();
  // An element that does not read is kept with the members read before the
  // failure; it does not change the codes.
  void parse(const char* text, size_t length) override;
  void reset() override;

  std::vector<file_entry> m_entries;
};

class cmd_nimbo_search : public api_command {
 public:
  cmd_nimbo_search();
  cmd_nimbo_search_resp* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_access_token;
  std::u16string m_path;  // in the URL, not a parameter
  std::u16string m_query;
  std::u16string m_file_limit;       // decimal
  std::u16string m_include_deleted;  // "true" or "false"
};

class cmd_nimbo_search_handler : public cmd_command_handler {
 public:
  static constexpr uint32_t TIMER_ID = 10124;

  cmd_nimbo_search_handler(const std::string& host, const std::string& base_path, uint16_t port);
  // False, and nothing sent, while busy.
  bool send(const std::u16string& folder, const std::u16string& query, uint32_t limit, bool include_deleted);

  void on_success(api_command* response) override;
  void on_network_error(int32_t code, int32_t extra) override;

  search_result_notify* m_notify = nullptr;  // not owned

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  cmd_nimbo_search m_command;
  std::string m_base_path;
};

}  // namespace logic
