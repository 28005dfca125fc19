/*
 * Sends the share command and turns its answer into the link that the waiting task receives. send
 * fills the request path and the form fields between begin_send and finish_send. When an answer
 * has come in and been parsed, deliver_result passes its url through share_link_of before calling
 * m_notify; a failure reaches the same callback with an empty link.
 */
#include "logic/protocol/cmd_nimbo_share.h"

#include "framework/url.h"
#include "platform/text.h"

namespace logic {

std::string share_link_of(const std::string& url, share_link_maker& links) {
  size_t scheme = url.find("://");
  // The + 3 steps over "://", so the slash found is the one that ends the host. A url without a
  // scheme is taken as a path from its first character.
  size_t from = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
  if (from == std::string::npos) return url;
  std::string path = url.substr(from, url.find_first_of("?#", from) - from);
  if (path.compare(0, 3, "/s/") != 0) return url;
  std::string ref = framework::url_unescape(path.substr(3));
  // Tested after url_unescape, so a slash that only appears by unescaping also hands the url back
  // unchanged.
  if (ref.empty() || ref.find('/') != std::string::npos) return url;
  std::string link = links.link(ref);
  // Without a configured host the service's own link is all there is.
  return link.empty() ? url : link;
}

cmd_nimbo_share_resp::cmd_nimbo_share_resp() : api_command("cmd_nimbo_share_resp") { m_result_code = API_NOT_PARSED; }

void cmd_nimbo_share_resp::parse(const char* text, size_t length) {
  parse_entry_answer(
      text, length, [this](const Json::Value& root) { m_url = json_as_string(json_member(root, "url")); }, false);
}

void cmd_nimbo_share_resp::reset() {
  api_command::reset();
  // Set after the base reset, so that a response used again counts as not parsed until parse has
  // run.
  m_result_code = API_NOT_PARSED;
  m_url.clear();
}

cmd_nimbo_share::cmd_nimbo_share() : api_command("cmd_nimbo_share") {}

cmd_nimbo_share_resp* cmd_nimbo_share::create_response() { return new cmd_nimbo_share_resp(); }

void cmd_nimbo_share::add_params() {
  add_param("access_token", platform::utf16_to_utf8(m_access_token));
  add_param("cancel", platform::utf16_to_utf8(m_cancel));
}

void cmd_nimbo_share::reset() {
  api_command::reset();
  m_access_token.clear();
  m_cancel.clear();
}

cmd_nimbo_share_handler::cmd_nimbo_share_handler(const std::string& host, const std::string& base_path, uint16_t port)
    : fileops_handler(host, base_path, port, TIMER_ID, timeout_setting("share_file_timeout", 40000), true),
      m_base_path(base_path) {}

void cmd_nimbo_share_handler::send(const std::u16string& path, bool cancel) {
  // m_command and m_request serve one request at a time, so they are filled only once begin_send
  // has agreed.
  if (!begin_send(m_command)) return;
  m_request.m_path = m_base_path + encode_url_path(path);
  m_command.m_access_token = current_access_token();
  m_command.m_cancel = cancel ? u"true" : u"false";
  finish_send(m_command);
}

void cmd_nimbo_share_handler::deliver_failure(int32_t code) {
  notify_once(m_notify, &cmd_share_result::on_share_result, code, std::u16string());
}

void cmd_nimbo_share_handler::deliver_result(api_command& response) {
  auto& answer = static_cast<cmd_nimbo_share_resp&>(response);
  notify_once(m_notify, &cmd_share_result::on_share_result, answer.m_error_detail_code,
              platform::utf8_to_utf16(share_link_of(answer.m_url, m_links)));
}

}  // namespace logic
