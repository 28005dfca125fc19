/*
 * Searches a folder for a query and turns the JSON answer into file entries. send claims the
 * handler, writes the folder into the URL path and the rest into the command, then starts the
 * exchange. parse tells a result from a refusal by the shape of the answer. Both outcomes reach
 * m_notify through the same on_search_result, a failed exchange with an empty list.
 */
#include "logic/protocol/cmd_nimbo_search.h"

#include "logic/protocol/cmd_nimbo_metadata.h"
#include "platform/text.h"

namespace logic {

namespace {

std::string utf8(const std::u16string& text) { return platform::utf16_to_utf8(text); }

}  // namespace

cmd_nimbo_search_resp::cmd_nimbo_search_resp() : api_command("cmd_nimbo_search_resp") {
  m_result_code = API_NOT_PARSED;
}

// An array is a result list; an object is read as an error answer. m_result_code is set once at
// the end, so every path, a caught throw included, leaves it equal to m_error_code.
void cmd_nimbo_search_resp::parse(const char* text, size_t length) {
  auto set_codes = [this](int32_t code) { m_error_code = m_error_detail_code = code; };
  set_codes(0);
  try {
    Json::Value root;
    if (!text) {
      set_codes(API_NO_ANSWER);
    } else if (!read_json(text, length, root)) {
      set_codes(API_BAD_ANSWER);
    } else if (root.isNull() || root.isArray()) {
      // A null root has size 0 and gives an empty list with code 0: a search without hits, not an
      // error.
      share_link_maker links;
      m_entries.reserve(root.size());
      for (const Json::Value& item : root) {
        file_entry entry;
        parse_file_entry(item, entry, links);
        m_entries.push_back(std::move(entry));
      }
    } else {
      m_error_code = json_as_int(json_member(root, "error_code"));
      m_error_detail_code = json_as_int(json_member(root, "error_detail_code"));
      m_error = json_as_string(json_member(root, "error"));
    }
  } catch (...) {
    // One entry that throws turns the code of the whole answer into API_BAD_ANSWER.
    set_codes(API_BAD_ANSWER);
  }
  m_result_code = m_error_code;
}

void cmd_nimbo_search_resp::reset() {
  m_entries.clear();
  api_command::reset();
  m_result_code = API_NOT_PARSED;
}

cmd_nimbo_search::cmd_nimbo_search() : api_command("cmd_nimbo_search") {}

cmd_nimbo_search_resp* cmd_nimbo_search::create_response() { return new cmd_nimbo_search_resp(); }

void cmd_nimbo_search::add_params() {
  // add_param escapes once: a blank travels as %20, "/" as %2F.
  add_param("query", utf8(m_query));
  add_param("access_token", utf8(m_access_token));
  // An empty field is left out of the query. send fills both, so a limit of 0 travels as "0".
  if (!m_file_limit.empty()) add_param("file_limit", utf8(m_file_limit));
  if (!m_include_deleted.empty()) add_param("include_deleted", utf8(m_include_deleted));
  add_param("need_ext", "share_status");
}

void cmd_nimbo_search::reset() {
  api_command::reset();
  m_access_token.clear();
  m_path.clear();
  m_query.clear();
  m_file_limit.clear();
  m_include_deleted.clear();
}

cmd_nimbo_search_handler::cmd_nimbo_search_handler(const std::string& host, const std::string& base_path,
                                                   uint16_t port)
    : cmd_command_handler(host, base_path, port, TIMER_ID, timeout_setting("search_timeout", 60000)),
      m_base_path(base_path) {
  m_request.m_method = "GET";
  m_request.m_headers["Content-type"] = FORM_TYPE;
  m_request.set_accept("*/*");
}

bool cmd_nimbo_search_handler::send(const std::u16string& folder, const std::u16string& query, uint32_t limit,
                                    bool include_deleted) {
  if (!begin_send(m_command)) return false;
  // Rebuilt from m_base_path at each send; appending to the request's path would pile one folder
  // upon the last.
  m_request.m_path = m_base_path + "/basic" + encode_url_path(folder);
  m_command.m_access_token = current_access_token();
  m_command.m_query = query;
  m_command.m_path = folder;
  m_command.m_file_limit = platform::utf8_to_utf16(std::to_string(limit));
  m_command.m_include_deleted = include_deleted ? u"true" : u"false";
  finish_send(m_command);
  return true;
}

void cmd_nimbo_search_handler::on_success(api_command* response) {
  // Written before the base class takes over, as the response is not touched after that call. A
  // 401 gets no line here.
  if (response->m_error_code != 401) report_statistics(0, static_cast<uint32_t>(response->m_error_detail_code), 0);
  cmd_command_handler::on_success(response);
}

void cmd_nimbo_search_handler::on_network_error(int32_t code, int32_t extra) {
  // The statistics get the fixed TRANSPORT_FAILURE, while the base class still receives the code
  // that came in.
  report_statistics(TRANSPORT_FAILURE, 0, 0);
  cmd_command_handler::on_network_error(code, extra);
}

void cmd_nimbo_search_handler::deliver_failure(int32_t code) {
  notify_once(m_notify, &search_result_notify::on_search_result, code, std::vector<file_entry>());
}

void cmd_nimbo_search_handler::deliver_result(api_command& response) {
  auto& answer = static_cast<cmd_nimbo_search_resp&>(response);
  // parse sets both codes alike for an empty or unreadable answer, so the detail code alone
  // carries those to the receiver.
  notify_once(m_notify, &search_result_notify::on_search_result, answer.m_error_detail_code, answer.m_entries);
}

}  // namespace logic
