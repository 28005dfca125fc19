// One record of the network check: what a probe asked (operation, path,
// method, time, request header), what came back (status, response header
// and body), the failure code, and the output of a ping of the host the
// request went to. The record's text form is a format: see format().
//
// Recorded headers and bodies pass through redact_credentials first, since
// the report is shown to the user and uploaded: request lines carry the
// access token in their query.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace logic {

// The current UTC time as "Y-M-D h:m:s GTM", every number unpadded.
std::string utc_time_text();

// The text with the values of the query or form fields access_token,
// client_secret and code replaced by "***".
std::string redact_credentials(std::string_view text);

class detect_content_mgr {
 public:
  // Labels the record; `host` is where it is aimed until a request says
  // otherwise.
  void init(std::string operate_type, std::string host, std::string request_uri, std::string request_method);
  // The request as sent: its time is now, its host the one it went to.
  void set_request(std::string host, std::string_view header_text);
  void set_response(int32_t status, std::string_view header_text, std::string_view body_text);
  // Forgets what one exchange left (the labels stay).
  void reset();

  // The record as text, its ping output included.
  std::string format() const;

  std::string m_operate_type;
  std::string m_request_uri;
  std::string m_request_method;
  std::string m_request_timeline;
  std::string m_request_header;
  std::string m_response_header;
  std::string m_response_body;
  std::string m_ping_result;
  int32_t m_status_code = 0;
  int32_t m_custom_error_code = 0;
  // Where the ping goes: the host (maybe with its port) of the request.
  std::string m_host;
};

}  // namespace logic
