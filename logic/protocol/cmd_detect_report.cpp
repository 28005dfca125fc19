/*
 * Uploads one report file with PUT and tells one listener a single code. send fills the command,
 * and the outcome comes back through deliver_result, deliver_failure or on_read_error, which all
 * end in tell, so the first of them uses up the listener.
 */
#include "logic/protocol/cmd_detect_report.h"

#include "platform/text.h"

namespace logic {

namespace {
// The pointer is taken by reference so that the handler's own m_notify can be cleared.
void tell(cmd_nimbo_detect_report_result*& notify, int32_t code) {
  notify_once(notify, &cmd_nimbo_detect_report_result::on_detect_report_result, code);
}
}  // namespace

api_command* cmd_detect_report::create_response() { return new cmd_detect_report_resp(); }

void cmd_detect_report::add_params() { add_param("access_token", platform::utf16_to_utf8(m_access_token)); }

void cmd_detect_report::reset() {
  api_command::reset();
  m_access_token.clear();
}

// Success has no members to read, so the codes are the whole result.
void cmd_detect_report_resp::parse(const char* text, size_t length) { parse_answer(text, length, {}); }

cmd_detect_report_handler::cmd_detect_report_handler(const std::string& host, const std::string& path, uint16_t port)
    : cmd_command_handler(host, path, port, 0, 0) {
  m_request.m_method = "PUT";
}

void cmd_detect_report_handler::send(const std::u16string& report_path, uint64_t size) {
  // Tested before m_command is touched, so a running exchange keeps its values.
  if (!begin_send(m_command)) return;
  m_command.m_access_token = current_access_token();
  m_command.m_upload_file_path = report_path;
  m_command.m_upload_size = size;
  finish_send(m_command);
}

// The transport failure that follows reaches nobody.
void cmd_detect_report_handler::on_read_error(uint32_t win_error) { tell(m_notify, static_cast<int32_t>(win_error)); }

void cmd_detect_report_handler::deliver_failure(int32_t code) { tell(m_notify, code); }

void cmd_detect_report_handler::deliver_result(api_command& response) { tell(m_notify, response.m_error_detail_code); }

}  // namespace logic
