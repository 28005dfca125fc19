/*
 * Fetches the signed-in user's quota and identity with one GET and hands them to a single
 * listener. The handler's send puts the current token into its command, whose create_response
 * makes the object that parse fills. The exchange ends in deliver_result or deliver_failure, and
 * both report through notify_once.
 */
#include "logic/protocol/cmd_nimbo_info.h"

#include "platform/text.h"

namespace logic {

namespace {

std::u16string wide_member(const Json::Value& root, const char* name) {
  return platform::utf8_to_utf16(json_as_string(json_member(root, name)));
}

}  // namespace

cmd_nimbo_info_resp::cmd_nimbo_info_resp() : api_command("cmd_nimbo_info_resp") { m_result_code = API_NOT_PARSED; }

// A missing "quota_info" (or one without numbers) makes the answer
// unreadable: a null quota does not read as a number.
void cmd_nimbo_info_resp::parse(const char* text, size_t length) {
  parse_answer(text, length, [this](const Json::Value& root) {
    m_info.profile_image_url = wide_member(root, "profile_image_url");
    const Json::Value& quota = json_member(root, "quota_info");
    // Members are stored as they are read, so an answer without a numeric quota stops here with
    // the picture URL already in m_info and uid still empty.
    m_info.quota = json_as_int64(json_member(quota, "quota"));
    m_info.consumed = json_as_int64(json_member(quota, "consumed"));
    m_info.uid = wide_member(root, "uid");
    m_info.kova_uid = wide_member(root, "kova_uid");
    m_info.screen_name = wide_member(root, "screen_name");
  });
}

void cmd_nimbo_info_resp::reset() {
  // The base goes first, so the not-parsed code stands whatever the base's reset leaves behind.
  api_command::reset();
  m_result_code = API_NOT_PARSED;
  m_info = account_info();
}

cmd_nimbo_info::cmd_nimbo_info() : api_command("cmd_nimbo_file_info") {}

cmd_nimbo_info_resp* cmd_nimbo_info::create_response() { return new cmd_nimbo_info_resp(); }

void cmd_nimbo_info::add_params() { add_param("access_token", platform::utf16_to_utf8(m_access_token)); }

void cmd_nimbo_info::reset() {
  api_command::reset();
  m_access_token.clear();
}

cmd_nimbo_info_handler::cmd_nimbo_info_handler(const std::string& host, const std::string& base_path, uint16_t port)
    : cmd_command_handler(host, base_path, port, TIMER_ID, timeout_setting("file_info_timeout", 20000)) {
  m_request.m_method = "GET";
  m_request.set_accept("*/*");
}

void cmd_nimbo_info_handler::send() {
  // Checked before the token is stored, so a refused call leaves the running exchange's command
  // untouched.
  if (!begin_send(m_command)) return;
  m_command.m_access_token = current_access_token();
  finish_send(m_command);
}

void cmd_nimbo_info_handler::deliver_failure(int32_t code) {
  notify_once(m_notify, &cmd_nimbo_info_result::on_info_result, code, account_info());
}

void cmd_nimbo_info_handler::deliver_result(api_command& response) {
  // The cast holds because m_command's create_response makes no other type.
  auto& answer = static_cast<cmd_nimbo_info_resp&>(response);
  // A failed answer hands on nothing of what was read before the failure.
  notify_once(m_notify, &cmd_nimbo_info_result::on_info_result, answer.m_error_detail_code,
              answer.m_error_detail_code == 0 ? answer.m_info : account_info());
}

}  // namespace logic
