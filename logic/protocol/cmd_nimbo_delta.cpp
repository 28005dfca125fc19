/*
 * Asks the service what changed since a cursor and turns its JSON answer into a delta_result. The
 * handler's send fills the one m_command between begin_send and finish_send, and add_params writes
 * its fields as the query. The answer comes back through cmd_nimbo_delta_resp::parse, which runs
 * read_change on each listed pair. deliver_result or deliver_failure then hands the outcome to
 * m_notify, so that pointer must be set before send.
 */
#include "logic/protocol/cmd_nimbo_delta.h"

#include <cstring>

#include "logic/logic_records.h"
#include "logic/protocol/cmd_nimbo_metadata.h"
#include "platform/text.h"

namespace logic {

namespace {

std::string utf8(const std::u16string& text) { return platform::utf16_to_utf8(text); }

// json_as_string comes first, so its type check applies before the text is widened to UTF-16.
std::u16string wide(const Json::Value& value) { return platform::utf8_to_utf16(json_as_string(value)); }

// One [path, metadata] pair; throws api_json_error for a pair of another
// shape or a member of an unexpected type.
delta_entry read_change(const Json::Value& pair) {
  // An empty array has no path to name the entry, so it is refused like a non-array. A lone path
  // passes, as ["/a"] is a removal.
  if (!pair.isArray() || pair.empty()) throw api_json_error();
  delta_entry e;
  // Zeroing the whole record gives defined bytes to the fields that the returns below leave unset,
  // and to the tail of each text field.
  std::memset(&e, 0, sizeof e);
  set_field(e.path, std::u16string_view(listing_path(json_as_string(pair[0u]))));
  // Both choices are references to existing values, so nothing is copied. A missing second element
  // is read as null: ["/a"] and ["/a", null] both give deleted = 1.
  const Json::Value& meta = pair.size() > 1 ? pair[1u] : Json::Value::nullSingleton();
  if (meta.isNull()) {
    e.deleted = 1;
    return e;
  }
  // Neither "delete" nor "add" is taken as no removal.
  e.deleted = json_as_string(json_member(meta, "operation")) == "delete" ? 1 : 0;
  e.is_dir = json_as_truth(json_member(meta, "is_dir")) ? 1 : 0;
  // A folder keeps the zeros from memset for revision, rev, bytes and both digests, even if the
  // answer carries them.
  if (!e.is_dir) {
    e.revision = json_as_int64(json_member(meta, "revision"));
    e.rev = json_as_int64(json_member(meta, "rev"));
    e.bytes = json_as_int64(json_member(meta, "bytes"));
    set_field(e.md5, std::u16string_view(wide(json_member(meta, "md5"))));
    set_field(e.sha1, std::u16string_view(wide(json_member(meta, "sha1"))));
  }
  return e;
}

}  // namespace

cmd_nimbo_delta_resp::cmd_nimbo_delta_resp() : api_command("cmd_nimbo_delta_resp") { m_result_code = API_NOT_PARSED; }

void cmd_nimbo_delta_resp::parse(const char* text, size_t length) {
  // The lambda fills m_result member by member, so a throw midway leaves the earlier ones set;
  // deliver_result therefore checks the code before using it. The closing true is the argument
  // cmd_nimbo_entry_resp fills with m_reads_error_text.
  parse_entry_answer(
      text, length,
      [this](const Json::Value& root) {
        delta_result& r = m_result;
        const Json::Value& quota = json_member(root, "quota_info");
        // Without quota_info both numbers keep their defaults of 0.
        if (!json_is_empty(quota)) {
          r.quota = json_as_int64(json_member(quota, "quota"));
          r.consumed = json_as_int64(json_member(quota, "consumed"));
        }
        r.cursor = wide(json_member(root, "cursor_str"));
        r.reset = json_as_truth(json_member(root, "reset"));
        r.has_more = json_as_truth(json_member(root, "has_more"));
        r.push_url = wide(json_member(root, "push_url"));
        const Json::Value& entries = json_member(root, "entries");
        // Null or absent entries count as an empty list: size() is 0 and the loop does not run. An
        // object must be refused here, since jsoncpp would iterate over its members too.
        if (!entries.isNull() && !entries.isArray()) throw api_json_error();
        r.entries.reserve(entries.size());
        for (const Json::Value& pair : entries) r.entries.push_back(read_change(pair));
      },
      true);
}

void cmd_nimbo_delta_resp::reset() {
  api_command::reset();
  // Set after the base reset so that this value is the one that stays. m_result must be emptied as
  // well, because parse appends to entries.
  m_result_code = API_NOT_PARSED;
  m_result = delta_result();
}

// Named as the listing's request is.
cmd_nimbo_delta::cmd_nimbo_delta() : api_command("cmd_nimbo_get_list") {}

cmd_nimbo_delta_resp* cmd_nimbo_delta::create_response() { return new cmd_nimbo_delta_resp(); }

void cmd_nimbo_delta::add_params() {
  add_param("access_token", utf8(m_access_token));
  // Escaped once like every value: the service's cursor may hold any byte.
  add_param(m_cursor_str ? "cursor_str" : "cursor", utf8(m_cursor));
  // An empty value leaves the parameter out of the query altogether.
  if (!m_need_operation.empty()) add_param("need_operation", utf8(m_need_operation));
}

// m_cursor_str and m_need_operation keep their values here; send assigns both for each request.
void cmd_nimbo_delta::reset() {
  api_command::reset();
  m_access_token.clear();
  m_cursor.clear();
}

cmd_nimbo_delta_handler::cmd_nimbo_delta_handler(const std::string& host, const std::string& base_path,
                                                 uint16_t port)
    : cmd_command_handler(host, base_path, port, TIMER_ID, timeout_setting("file_info_timeout", 120000)) {
  m_request.m_method = "GET";
  m_request.m_headers["Content-type"] = FORM_TYPE;
  m_request.set_accept("*/*");
}

void cmd_nimbo_delta_handler::send(const std::u16string& cursor) {
  // A refused send returns before m_command is touched, so the request under way keeps its own
  // token and cursor.
  if (!begin_send(m_command)) return;
  m_command.m_access_token = current_access_token();
  m_command.m_cursor = cursor;
  m_command.m_cursor_str = true;
  m_command.m_need_operation = u"true";
  finish_send(m_command);
}

void cmd_nimbo_delta_handler::deliver_failure(int32_t code) {
  notify_once(m_notify, &delta_result_notify::on_delta_result, code, delta_result());
}

void cmd_nimbo_delta_handler::deliver_result(api_command& response) {
  // The cast relies on cmd_nimbo_delta::create_response, which builds exactly this response type.
  auto& answer = static_cast<cmd_nimbo_delta_resp&>(response);
  // A failed answer hands on no part of what was read before the failure.
  if (answer.m_error_detail_code == 0)
    notify_once(m_notify, &delta_result_notify::on_delta_result, 0, answer.m_result);
  else
    notify_once(m_notify, &delta_result_notify::on_delta_result, answer.m_error_detail_code, delta_result());
}

}  // namespace logic
