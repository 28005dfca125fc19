/*
 * Changes the cloud tree through four form POSTs: create a folder, copy, move and delete. Each
 * handler's send fills its own m_command, whose add_params writes the form and whose
 * create_response supplies the object that parses the answer. fileops_handler adds the statistics
 * report before the base class goes on to deliver. The deliver methods take m_notify into a local
 * and clear the member before calling it, so a task may set a new pointer and send again from
 * inside the callback.
 */
#include "logic/protocol/cmd_nimbo_fileops.h"

#include <json/reader.h>

#include <memory>
#include <string_view>

#include "platform/text.h"

namespace logic {

namespace {

std::string utf8(const std::u16string& text) { return platform::utf16_to_utf8(text); }

}  // namespace

// Responses

cmd_nimbo_create_folder_resp::cmd_nimbo_create_folder_resp() : api_command("cmd_nimbo_create_folder_resp") {
  m_result_code = API_NOT_PARSED;
}

// The one member kept is the modification time, in the answer's own text form.
void cmd_nimbo_create_folder_resp::parse(const char* text, size_t length) {
  parse_answer(text, length,
               [this](const Json::Value& root) { m_modified = json_as_string(json_member(root, "modified")); });
}

void cmd_nimbo_create_folder_resp::reset() {
  api_command::reset();
  m_modified.clear();
}

// The flag is fixed by the derived class and handed to parse_entry_answer, which is the one
// difference between reading a copy answer and a move answer.
cmd_nimbo_entry_resp::cmd_nimbo_entry_resp(std::string name, bool reads_error_text)
    : api_command(std::move(name)), m_reads_error_text(reads_error_text) {
  m_result_code = API_NOT_PARSED;
}

// A move's error text is never looked at.
void cmd_nimbo_entry_resp::parse(const char* text, size_t length) {
  parse_entry_answer(
      text, length,
      [this](const Json::Value& root) {
        copied_entry& e = m_entry;
        e.is_dir = json_as_truth(json_member(root, "is_dir"));
        // For a folder these four members are not looked at and keep the defaults of copied_entry,
        // 0 and empty. The members after the block are read for both kinds.
        if (!e.is_dir) {
          e.bytes = json_as_int64(json_member(root, "bytes"));
          e.rev = json_as_int64(json_member(root, "rev"));
          e.md5 = json_as_string(json_member(root, "md5"));
          e.sha1 = json_as_string(json_member(root, "sha1"));
        }
        e.revision = json_as_int64(json_member(root, "revision"));
        e.modified = json_as_string(json_member(root, "modified"));
        e.thumb_exists = json_as_bool(json_member(root, "thumb_exists"));
      },
      m_reads_error_text);
}

// Assigning a fresh entry also puts is_dir back to true, its default, which clearing the fields
// one by one could miss.
void cmd_nimbo_entry_resp::reset() {
  api_command::reset();
  m_entry = copied_entry();
}

cmd_nimbo_copy_resp::cmd_nimbo_copy_resp() : cmd_nimbo_entry_resp("cmd_nimbo_copy_resp", true) {}

cmd_nimbo_move_resp::cmd_nimbo_move_resp() : cmd_nimbo_entry_resp("cmd_nimbo_move_resp", false) {}

cmd_nimbo_delete_resp::cmd_nimbo_delete_resp() : api_command("cmd_nimbo_delete_resp") {
  m_result_code = API_NOT_PARSED;
}

// No reader is passed because nothing in the answer is kept; deliver_result needs just the
// error_detail_code.
void cmd_nimbo_delete_resp::parse(const char* text, size_t length) { parse_answer(text, length, {}); }

// Requests

cmd_nimbo_create_folder::cmd_nimbo_create_folder() : api_command("cmd_nimbo_create_folder") {}

cmd_nimbo_create_folder_resp* cmd_nimbo_create_folder::create_response() { return new cmd_nimbo_create_folder_resp(); }

void cmd_nimbo_create_folder::add_params() {
  add_param("access_token", utf8(m_access_token));
  // add_param escapes its value, so a path already encoded by encode_param_path must go through
  // add_encoded_param or it would be escaped twice.
  add_encoded_param("path", encode_param_path(m_path));
  add_param("root", utf8(m_root));
  add_param("need_current", "true");
}

void cmd_nimbo_create_folder::reset() {
  api_command::reset();
  m_access_token.clear();
  m_root.clear();
  m_path.clear();
}

cmd_nimbo_from_to::cmd_nimbo_from_to(std::string name) : api_command(std::move(name)) {}

// Copy and move differ in their command name and response type, not in their form, so a change
// here alters both requests.
void cmd_nimbo_from_to::add_params() {
  add_param("root", utf8(m_root));
  add_param("access_token", utf8(m_access_token));
  add_encoded_param("from_path", encode_param_path(m_from_path));
  add_encoded_param("to_path", encode_param_path(m_to_path));
}

void cmd_nimbo_from_to::reset() {
  api_command::reset();
  m_access_token.clear();
  m_from_path.clear();
  m_root.clear();
  m_to_path.clear();
}

cmd_nimbo_copy::cmd_nimbo_copy() : cmd_nimbo_from_to("cmd_nimbo_copy") {}

// The narrower return type still overrides the base method. The object comes from new, and the
// caller receives the bare pointer.
cmd_nimbo_copy_resp* cmd_nimbo_copy::create_response() { return new cmd_nimbo_copy_resp(); }

cmd_nimbo_move::cmd_nimbo_move() : cmd_nimbo_from_to("cmd_nimbo_move") {}

cmd_nimbo_move_resp* cmd_nimbo_move::create_response() { return new cmd_nimbo_move_resp(); }

cmd_nimbo_delete::cmd_nimbo_delete() : api_command("cmd_nimbo_delete") {}

cmd_nimbo_delete_resp* cmd_nimbo_delete::create_response() { return new cmd_nimbo_delete_resp(); }

void cmd_nimbo_delete::add_params() {
  add_param("access_token", utf8(m_access_token));
  add_encoded_param("path", encode_param_path(m_path));
  add_param("root", utf8(m_root));
  // A revision such as "17" is sent, while "" and "0" both leave the parameter out.
  // cmd_nimbo_delete_handler::send sets "0", so its deletes carry no parent_rev.
  if (!m_parent_rev.empty() && m_parent_rev != u"0") add_param("parent_rev", utf8(m_parent_rev));
}

void cmd_nimbo_delete::reset() {
  api_command::reset();
  m_access_token.clear();
  m_path.clear();
  m_root.clear();
  m_parent_rev.clear();
}

// Handlers

fileops_handler::fileops_handler(const std::string& host, const std::string& base_path, uint16_t port,
                                 uint32_t timer_id, uint32_t timeout_ms, bool reports_statistics)
    : cmd_command_handler(host, base_path, port, timer_id, timeout_ms), m_reports_statistics(reports_statistics) {
  m_request.m_method = "POST";
  m_request.m_headers["Content-type"] = FORM_TYPE;
  m_request.set_accept("*/*");
}

// Runs for any answer received, including one that reports an error, so the detail code may be
// non-zero. An answer with error_code 401 gets no report. The cast to unsigned wraps a negative
// detail code: -1 would be reported as 4294967295.
void fileops_handler::on_success(api_command* response) {
  if (m_reports_statistics && response->m_error_code != 401)
    report_statistics(0, static_cast<uint32_t>(response->m_error_detail_code), 0);
  // Comes last because the base class leads on to deliver_result, where the task may start another
  // exchange on this handler.
  cmd_command_handler::on_success(response);
}

// The report carries the general TRANSPORT_FAILURE, not the particular code or extra, which go on
// to the base class. As in on_success, it precedes the delivery.
void fileops_handler::on_network_error(int32_t code, int32_t extra) {
  if (m_reports_statistics) report_statistics(TRANSPORT_FAILURE, 0, 0);
  cmd_command_handler::on_network_error(code, extra);
}

cmd_nimbo_create_folder_handler::cmd_nimbo_create_folder_handler(const std::string& host,
                                                                 const std::string& base_path, uint16_t port)
    : fileops_handler(host, base_path, port, TIMER_ID, timeout_setting("create_dir_timeout", 2000000), true) {}

// Fields are assigned after begin_send agrees, so a call made while busy cannot alter the path
// that the pending result will report.
void cmd_nimbo_create_folder_handler::send(const std::u16string& path) {
  if (!begin_send(m_command)) return;
  m_command.m_access_token = current_access_token();
  m_command.m_path = path;
  m_command.m_root = u"basic";
  finish_send(m_command);
}

void cmd_nimbo_create_folder_handler::deliver_failure(int32_t code) {
  // Order matters: were m_notify cleared after the call, a pointer stored by the callback for its
  // next send would be lost.
  cmd_create_folder_result* notify = m_notify;
  m_notify = nullptr;
  std::u16string path = m_command.m_path;  // the task may send again from the call
  // The interface takes path by reference, hence the local copy: passing m_command.m_path itself
  // would let a new send change the text while the callback still reads it. The modification time
  // is empty, as there was no answer.
  if (notify) notify->on_create_folder_result(path, code, {});
}

void cmd_nimbo_create_folder_handler::deliver_result(api_command& response) {
  auto& answer = static_cast<cmd_nimbo_create_folder_resp&>(response);
  cmd_create_folder_result* notify = m_notify;
  m_notify = nullptr;
  std::u16string path = m_command.m_path;
  // Copied for the same reason as the path: the callback holds a reference, which must not depend
  // on the response staying unchanged.
  std::string modified = answer.m_modified;
  if (notify) notify->on_create_folder_result(path, answer.m_error_detail_code, modified);
}

// Uses the same "create_dir_timeout" setting as folder creation, so changing that setting affects
// create, copy and move together.
template <class Command>
from_to_handler<Command>::from_to_handler(const std::string& host, const std::string& base_path, uint16_t port,
                                          bool reports_statistics)
    : fileops_handler(host, base_path, port, TIMER_ID, timeout_setting("create_dir_timeout", 2000000),
                      reports_statistics) {}

template <class Command>
void from_to_handler<Command>::send(const std::u16string& from_path, const std::u16string& to_path) {
  if (!begin_send(m_command)) return;
  // The root is the fixed name "basic" for both paths, so an entry is copied or moved within that
  // one root.
  m_command.m_root = u"basic";
  m_command.m_access_token = current_access_token();
  m_command.m_from_path = from_path;
  m_command.m_to_path = to_path;
  finish_send(m_command);
}

// The template's members are defined in this source file, so other sources can link only to the
// instantiations listed here. A further command type needs its own line.
template class from_to_handler<cmd_nimbo_copy>;
template class from_to_handler<cmd_nimbo_move>;

cmd_nimbo_copy_handler::cmd_nimbo_copy_handler(const std::string& host, const std::string& base_path, uint16_t port)
    : from_to_handler(host, base_path, port, false) {}


void cmd_nimbo_copy_handler::deliver_failure(int32_t code) {
  cmd_copy_result* notify = m_notify;
  m_notify = nullptr;
  // No local copies of the paths are needed here: on_copy_result takes them by value, so they are
  // copied before the callback can send again. The null entry tells the task that no answer came.
  if (notify) notify->on_copy_result(code, m_command.m_from_path, m_command.m_to_path, nullptr);
}

void cmd_nimbo_copy_handler::deliver_result(api_command& response) {
  auto& answer = static_cast<cmd_nimbo_copy_resp&>(response);
  cmd_copy_result* notify = m_notify;
  m_notify = nullptr;
  // The callback gets a pointer to this local, which dies when the method returns; a task that
  // needs the entry later must copy it.
  copied_entry entry = answer.m_entry;
  // The entry pointer is non-null even when the code reports an error, and its members may then be
  // mere defaults. The task has to test the code first.
  if (notify) notify->on_copy_result(answer.m_error_detail_code, m_command.m_from_path, m_command.m_to_path, &entry);
}

cmd_nimbo_move_handler::cmd_nimbo_move_handler(const std::string& host, const std::string& base_path, uint16_t port)
    : from_to_handler(host, base_path, port, true) {}


void cmd_nimbo_move_handler::deliver_failure(int32_t code) {
  cmd_move_result* notify = m_notify;
  m_notify = nullptr;
  // The move interface carries no paths, so the task must remember which move it asked for.
  if (notify) notify->on_move_result(code, nullptr);
}

void cmd_nimbo_move_handler::deliver_result(api_command& response) {
  auto& answer = static_cast<cmd_nimbo_move_resp&>(response);
  cmd_move_result* notify = m_notify;
  m_notify = nullptr;
  // Same lifetime as in the copy handler: a local copy, gone once the callback returns.
  copied_entry entry = answer.m_entry;
  if (notify) notify->on_move_result(answer.m_error_detail_code, &entry);
}

cmd_nimbo_delete_handler::cmd_nimbo_delete_handler(const std::string& host, const std::string& base_path,
                                                   uint16_t port)
    : fileops_handler(host, base_path, port, TIMER_ID, timeout_setting("delete_file_timeout", 20000), true) {}

// The path stays in m_command until the exchange ends, because both deliver methods read it back
// from there to tell the task which entry was meant.
void cmd_nimbo_delete_handler::send(const std::u16string& path) {
  if (!begin_send(m_command)) return;
  m_command.m_access_token = current_access_token();
  m_command.m_path = path;
  m_command.m_root = u"basic";
  m_command.m_parent_rev = u"0";
  finish_send(m_command);
}

void cmd_nimbo_delete_handler::deliver_failure(int32_t code) {
  cmd_delete_result* notify = m_notify;
  m_notify = nullptr;
  std::u16string path = m_command.m_path;  // the task may send again from the call
  if (notify) notify->on_delete_result(path, code);
}

// No cast is needed, since the one value used, m_error_detail_code, belongs to api_command. The
// pointer and path follow the same order as in deliver_failure.
void cmd_nimbo_delete_handler::deliver_result(api_command& response) {
  cmd_delete_result* notify = m_notify;
  m_notify = nullptr;
  std::u16string path = m_command.m_path;
  if (notify) notify->on_delete_result(path, response.m_error_detail_code);
}

}  // namespace logic
