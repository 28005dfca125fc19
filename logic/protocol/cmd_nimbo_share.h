// The share command: a form POST to "/2/shares/basic" + the encoded cloud
// path that makes the entry public (cancel "false") or withdraws its public
// link (cancel "true"). The answer's "url" carries the link.
//
// The link handed on is built from the installation's share-link host and
// the reference the answer's link ends in ("/s/<ref>"), so that it matches
// the links of the listings; an answer link of another shape (an empty one
// after a withdrawal) is handed on as it is.
//
// One shared handler, frame thread only; the task sets m_notify and then
// calls send. Codes as for the file operations: the answer's
// error_detail_code, 2 for every transport failure or time-out, 998 for an
// answer that is no JSON.
#pragma once

#include <cstdint>
#include <string>

#include "logic/protocol/api_command.h"
#include "logic/protocol/cmd_nimbo_fileops.h"
#include "logic/protocol/cmd_nimbo_metadata.h"

namespace logic {

class cmd_share_result {
 public:
  virtual void on_share_result(int32_t code, const std::u16string& link) = 0;

 protected:
  virtual ~cmd_share_result() = default;
};

class cmd_nimbo_share_resp : public api_command {
 public:
  cmd_nimbo_share_resp();
  // Unlike the common rule, a missing body is one that does not parse (998)
  // and the error text is not read.
  void parse(const char* text, size_t length) override;
  void reset() override;

  std::string m_url;
};

class cmd_nimbo_share : public api_command {
 public:
  cmd_nimbo_share();
  cmd_nimbo_share_resp* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_access_token;
  std::u16string m_cancel;  // "true" or "false"
};

// The link of a share answer's "url" (see above); "" for "".
std::string share_link_of(const std::string& url, share_link_maker& links);

class cmd_nimbo_share_handler : public fileops_handler {
 public:
  static constexpr uint32_t TIMER_ID = 0;

  cmd_nimbo_share_handler(const std::string& host, const std::string& base_path, uint16_t port);
  // Does nothing while busy.
  void send(const std::u16string& path, bool cancel);

  cmd_share_result* m_notify = nullptr;  // not owned

 protected:
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  cmd_nimbo_share m_command;
  std::string m_base_path;
  share_link_maker m_links;
};

}  // namespace logic
