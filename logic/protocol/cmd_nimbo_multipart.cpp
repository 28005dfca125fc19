/*
 * Uploads a file in parts through three commands, each with its own response and handler. Init
 * announces path, size, SHA-1 and part count, and gets back either a finished file or an upload
 * id, a key and an address for each part. The part handler PUTs one byte range of the local file
 * to such an address, and complete closes the upload with the id, the key and the MD5 list. Each
 * send stores what the later result and statistics need, and results reach the task through
 * notify_once. The part handler also runs its own answer timer, which every way out of an exchange
 * has to stop.
 */
#include "logic/protocol/cmd_nimbo_multipart.h"

#include <curl/curl.h>

#include <memory>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "logic/multi_http_manager.h"
#include "platform/text.h"

namespace logic {

namespace {

constexpr uint32_t DEFAULT_INIT_TIMEOUT_MS = 20000;

std::string utf8(const std::u16string& text) { return platform::utf16_to_utf8(text); }

// "/" and the remote path with "/" separators, as the statistics show it.
std::string stat_path(const std::u16string& remote_path) {
  std::string path = utf8(remote_path);
  for (char& c : path)
    if (c == '\\') c = '/';
  return "/" + path;
}

}  // namespace

// Responses

cmd_nimbo_bigupload_init_resp::cmd_nimbo_bigupload_init_resp() { reset(); }

// Also run by the constructor, so a new response and a reused one start alike. The raw text is
// cleared too, because deliver_result hands it to the task.
void cmd_nimbo_bigupload_init_resp::reset() {
  api_command::reset();
  m_result_code = API_NOT_PARSED;
  m_result = bigupload_init_result();
  m_raw_answer.clear();
}

void cmd_nimbo_bigupload_init_resp::parse(const char* text, size_t length) {
  // Kept before parsing, so the task gets the text even of an answer that cannot be read.
  if (text) m_raw_answer.assign(text, length);
  parse_answer(text, length, [this](const Json::Value& root) {
    bigupload_init_result& r = m_result;
    r.upload_id = platform::utf8_to_utf16(json_as_string(json_member(root, "upload_id")));
    // No upload id means there are no parts to send: the answer then describes the finished file,
    // and neither key nor part list is looked for.
    r.instant = r.upload_id.empty();
    if (r.instant) {
      read_file_members(root, r);
      return;
    }
    r.upload_key = platform::utf8_to_utf16(json_as_string(json_member(root, "upload_key")));
    // The members are named "1" to n; a gap reads as null and makes the
    // whole answer unreadable rather than silently short of a part.
    const Json::Value& signs = json_member(root, "part_sign");
    const Json::ArrayIndex n = signs.isObject() || signs.isArray() ? signs.size() : 0;
    // With members "1", "2" and "4", n is 3: the loop asks for "3", finds null and the answer is
    // refused, although "4" was never looked at.
    for (Json::ArrayIndex i = 1; i <= n; ++i) {
      const Json::Value& sign = json_member(signs, std::to_string(i).c_str());
      part_sign_entry e;
      e.part_number = json_as_int(json_member(sign, "part_number"));
      e.uri = platform::utf8_to_utf16(json_as_string(json_member(sign, "uri")));
      // The key is the part_number inside the member, not the name the member was found under.
      r.parts.emplace(e.part_number, std::move(e));
    }
  });
}

cmd_nimbo_upload_complete_resp::cmd_nimbo_upload_complete_resp() { reset(); }

void cmd_nimbo_upload_complete_resp::reset() {
  api_command::reset();
  m_result_code = API_NOT_PARSED;
  m_result = upload_complete_result();
}

void cmd_nimbo_upload_complete_resp::parse(const char* text, size_t length) {
  // The first callback reads a successful answer, the second an error answer. The second picks its
  // branch by m_error_detail_code, so that code has to be set before it runs.
  parse_answer(
      text, length, [this](const Json::Value& root) { read_file_members(root, m_result); },
      [this](const Json::Value& root) {
        const Json::Value& data = json_member(root, "data");
        // Here "data" is the list of parts to send again: entries with part_number 2 and 5 add 2
        // and 5 to parts_to_resend, in the answer's order.
        if (m_error_detail_code == DETAIL_PARTS_MISSING) {
          if (data.isArray())
            for (const Json::Value& part : data)
              m_result.parts_to_resend.push_back(json_as_int(json_member(part, "part_number")));
        } else if (data.isNull() || data.isObject()) {
          const Json::Value& retry = json_member(data, "retry");
          if (!json_is_empty(retry)) m_result.retry = json_as_string(retry);
        }
      });
}

cmd_nimbo_upload_part_resp::cmd_nimbo_upload_part_resp() : api_command("cmd_nimbo_upload_part_resp") { reset(); }

void cmd_nimbo_upload_part_resp::reset() {
  api_command::reset();
  m_result_code = API_NOT_PARSED;
}

void cmd_nimbo_upload_part_resp::parse(const char*, size_t) {
  // The body is ignored, so reaching this method counts as success. The result code must be set as
  // well, or the API_NOT_PARSED from reset would remain.
  m_error_code = m_error_detail_code = 0;
  m_result_code = 0;
}

// Requests

cmd_nimbo_bigupload_init::cmd_nimbo_bigupload_init() = default;

cmd_nimbo_bigupload_init_resp* cmd_nimbo_bigupload_init::create_response() {
  return new cmd_nimbo_bigupload_init_resp();
}

void cmd_nimbo_bigupload_init::add_params() {
  add_param("access_token", utf8(m_access_token));
  add_param("root", utf8(m_root));
  add_param("access_token", utf8(m_access_token));  // the first value stays
  // The path is already encoded by encode_param_path, so it takes the call for encoded values
  // instead of add_param.
  add_encoded_param("path", encode_param_path(m_remote_path));
  add_param("s3host", utf8(m_s3host));
  add_param("sha1", utf8(m_sha1));
  add_param("size", utf8(m_size));
  add_param("part_total", utf8(m_part_total));
}

void cmd_nimbo_bigupload_init::reset() {
  // The handler keeps one command for all its sends, so a field added to the command needs
  // clearing here as well as setting in send.
  api_command::reset();
  m_access_token.clear();
  m_root.clear();
  m_remote_path.clear();
  m_s3host.clear();
  m_sha1.clear();
  m_size.clear();
  m_part_total.clear();
}

cmd_nimbo_upload_part::cmd_nimbo_upload_part() : api_command("cmd_nimbo_upload_part") {}

cmd_nimbo_upload_part_resp* cmd_nimbo_upload_part::create_response() { return new cmd_nimbo_upload_part_resp(); }

cmd_nimbo_upload_complete::cmd_nimbo_upload_complete() = default;

cmd_nimbo_upload_complete_resp* cmd_nimbo_upload_complete::create_response() {
  return new cmd_nimbo_upload_complete_resp();
}

void cmd_nimbo_upload_complete::add_params() {
  add_param("access_token", utf8(m_access_token));
  add_encoded_param("path", encode_param_path(m_remote_path));
  add_param("s3host", utf8(m_s3host));
  // The id and key have to be the ones init returned for this same upload.
  add_param("upload_id", utf8(m_upload_id));
  add_param("upload_key", utf8(m_upload_key));
  add_param("md5_list", utf8(m_md5_list));
  add_param("sha1", utf8(m_sha1));
  add_param("root", utf8(m_root));
}

void cmd_nimbo_upload_complete::reset() {
  api_command::reset();
  m_access_token.clear();
  m_remote_path.clear();
  m_s3host.clear();
  m_upload_id.clear();
  m_upload_key.clear();
  m_md5_list.clear();
  m_sha1.clear();
  m_root.clear();
}

// The init handler

cmd_nimbo_bigupload_init_handler::cmd_nimbo_bigupload_init_handler(const std::string& host,
                                                                   const std::string& base_path, uint16_t port)
    : upload_command_handler(host, base_path, port, TIMER_ID,
                             timeout_setting("create_dir_timeout", DEFAULT_INIT_TIMEOUT_MS)) {
  m_request.m_method = "POST";
  m_request.m_headers["Content-type"] = FORM_TYPE;
  m_request.set_accept("*/*");
}

void cmd_nimbo_bigupload_init_handler::send(const std::u16string& remote_path, const std::u16string& s3host,
                                            uint32_t part_total, int64_t size, const std::u16string& sha1) {
  // A refused call returns before any member changes, so the running exchange still reports its
  // own path. The task gets no callback for the refused call.
  if (!begin_send(m_command)) return;
  m_remote_path = remote_path;
  // Forgets the previous answer; otherwise the statistics of an exchange that fails without an
  // answer would show the kind and id of the upload before it.
  m_answered = m_instant = false;
  m_upload_id.clear();
  m_command.m_access_token = current_access_token();
  m_command.m_remote_path = remote_path;
  m_command.m_root = u"basic";
  m_command.m_s3host = s3host;
  m_command.m_sha1 = sha1;
  // Sent as decimal text, and read again by fill_stat_operation as the upload's total bytes.
  m_command.m_size = platform::utf8_to_utf16(std::to_string(size));
  m_command.m_part_total = platform::utf8_to_utf16(std::to_string(part_total));
  finish_send(m_command);
}

// The slots have fixed positions, so those that do not apply are skipped, not closed up. An
// instant upload fills slot 2 with "blitz" and leaves 3 and 4 alone; without an answer slots 2 to
// 4 all stay as they were.
void cmd_nimbo_bigupload_init_handler::fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t) {
  custom[0] = "upload";
  custom[1] = "upload_type";
  // The kind is known only from an answer.
  if (m_answered) {
    custom[2] = m_instant ? "blitz" : "complex";
    if (!m_instant) {
      custom[3] = "upload_id";
      custom[4] = m_upload_id;
    }
  }
  custom[5] = "upload_path";
  custom[6] = stat_path(m_remote_path);
  custom[7] = "upload_total_bytes";
  custom[8] = utf8(m_command.m_size);
}

void cmd_nimbo_bigupload_init_handler::deliver_failure(int32_t code) {
  // There is no answer to take a path from, so the one remembered by send identifies the file.
  notify_once(m_notify, &bigupload_init_result_notify::on_bigupload_init_result,
              failed_file_result<bigupload_init_result>(m_remote_path, code));
}

void cmd_nimbo_bigupload_init_handler::deliver_result(api_command& response) {
  auto& answer = static_cast<cmd_nimbo_bigupload_init_resp&>(response);
  bigupload_init_result r = answered_file_result(answer.m_result, m_remote_path, answer);
  r.raw_answer = platform::utf8_to_utf16(answer.m_raw_answer);
  // Stored before the task is told: done afterwards, these lines would overwrite what a send made
  // from the callback had just cleared.
  m_answered = true;
  m_instant = r.instant;
  m_upload_id = utf8(r.upload_id);
  notify_once(m_notify, &bigupload_init_result_notify::on_bigupload_init_result, r);
}

// The part handler

// No time-out at send: the answer timer starts when the last byte went out,
// so a slow part is never cut while it is still sending.
cmd_nimbo_upload_part_handler::cmd_nimbo_upload_part_handler(const std::string& host, const std::string& base_path,
                                                             uint16_t port)
    : upload_command_handler(host, base_path, port, TIMER_ID, 0) {
  m_request.m_method = "PUT";
}

// Points the request at one part's address, which is either a whole URL or a path on the given
// storage host. False means the address cannot be used, and send then reports a failure without
// sending.
bool cmd_nimbo_upload_part_handler::aim_at_part(const std::u16string& host, const std::string& uri) {
  bool secure = is_https_enabled();
  // rfind with position 0 matches only at the very start, so this is a prefix test. It is
  // case-sensitive: an address in capitals falls to the other branch.
  if (uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0) {
    // A whole address is the storage host's own: its scheme and port go
    // together, so neither is changed.
    if (!aim_at_url(uri)) return false;
  } else {
    std::string storage = utf8(host);
    // These characters would end the host early or turn part of it into something else once it
    // stands in a URL. A colon is allowed, so "store:8080" passes while "store/x" does not.
    if (uri.empty() || storage.empty() || storage.find_first_of("/?@ \t\r\n") != std::string::npos) return false;
    // The scheme is set either way, because the handler is reused and an earlier part with a whole
    // address may have left the other one.
    if (secure)
      use_https();
    else
      use_http();
    m_request.m_host = storage;
    // "p/1" becomes "/p/1"; a path that already starts with a slash is taken as it is.
    m_request.m_path = uri.front() == '/' ? uri : "/" + uri;
  }
  // Comes last because both branches change the host; set earlier, the header would still name the
  // previous one.
  m_request.set_host_header();
  return true;
}

void cmd_nimbo_upload_part_handler::send(uint64_t offset, uint64_t length, const std::u16string& remote_path,
                                         const std::u16string& upload_id, const std::u16string& host,
                                         const std::string& uri, int32_t part_number,
                                         const std::u16string& local_path) {
  if (!begin_send(m_command)) return;
  stop_answer_timer();  // one left by an exchange that was only cancelled
  // Stored before the address is checked, so that a refused address is reported for this part and
  // not for the one sent before.
  m_remote_path = remote_path;
  m_upload_id = upload_id;
  m_part_number = part_number;
  if (!aim_at_part(host, uri)) {
    // Told on a later turn, like any failure: the task is still inside send.
    framework::asyn_io_frame::instance()->set_timer(this, TIMER_ID, 1, false);
    return;
  }
  // Offset and length select this part's bytes: offset 4194304 with length 4194304 covers bytes
  // 4194304 to 8388607.
  m_request.m_file_offset = offset;
  m_request.m_range_length = length;
  m_command.m_upload_file_path = local_path;
  m_command.m_upload_size = length;
  finish_send(m_command);
}

void cmd_nimbo_upload_part_handler::stop_answer_timer() {
  // The wait for an answer and the refused address in send share this one id, so a single call
  // ends either.
  framework::asyn_io_frame::instance()->frame()->KillTimer(timer_sink(), TIMER_ID);
}

void cmd_nimbo_upload_part_handler::on_request_sent(uint64_t bytes_sent) {
  cmd_command_handler::on_request_sent(bytes_sent);
  // An exchange that is no longer busy must not arm the timer, or on_timer would later report a
  // failure for something already finished.
  if (m_busy) framework::asyn_io_frame::instance()->set_timer(this, TIMER_ID, ANSWER_TIMEOUT_MS, false);
}

void cmd_nimbo_upload_part_handler::on_timer(uint32_t) {
  // Stopped first, so the same timer cannot fire again for an exchange that has already failed.
  stop_answer_timer();
  m_busy = false;
  on_network_error(TIMEOUT_CODE, 0);
}

void cmd_nimbo_upload_part_handler::on_progress(uint64_t bytes_done) {
  // Progress comes repeatedly, so m_notify is used directly and stays set. The count is cut to 32
  // bits, which holds for parts below 4 GiB.
  if (m_busy && m_notify)
    m_notify->on_upload_part_progress(m_remote_path, static_cast<uint32_t>(bytes_done), m_part_number);
}

// The Win32 code stays here: the task only needs to know the part failed.
void cmd_nimbo_upload_part_handler::on_read_error(uint32_t) {
  // m_notify is left in place, so the part's final result can still be delivered after this call.
  if (m_notify) m_notify->on_upload_part_read_error(m_remote_path, m_part_number);
}

void cmd_nimbo_upload_part_handler::on_network_error(int32_t code, int32_t extra) {
  stop_answer_timer();
  // Only a failed connection or name lookup marks the host as unreachable; a curl time-out, for
  // example, does not. The flag has to be set before the base call at the end, which leads to
  // deliver_failure, where it is read.
  m_unreachable = code == HTTP_NETWORK_ERROR_BASE + CURLE_COULDNT_CONNECT ||
                  code == HTTP_NETWORK_ERROR_BASE + CURLE_COULDNT_RESOLVE_HOST;
  // The statistics show no bytes, only the elapsed times; the base's own
  // request-sent step, which would arm the answer timer again.
  http_handler_base::on_request_sent(0);
  on_transfer_done(0);
  cmd_command_handler::on_network_error(code, extra);
}

// The storage host answers a part without a body worth reading; the base
// has failed any status other than 2xx.
void cmd_nimbo_upload_part_handler::on_success(api_command* response) {
  // The timer armed by on_request_sent is still running at this point; left alone it would report
  // a time-out for a part that succeeded.
  stop_answer_timer();
  cmd_command_handler::on_success(response);
}

void cmd_nimbo_upload_part_handler::fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t) {
  // Parts exist only for uploads that were given an id, so the kind is fixed here, whereas init
  // has to wait for its answer.
  name_upload(custom, "complex");
  custom[3] = "upload_id";
  custom[4] = utf8(m_upload_id);
  custom[5] = "upload_path";
  custom[6] = stat_path(m_remote_path);
}

void cmd_nimbo_upload_part_handler::deliver_failure(int32_t code) {
  // Copied and cleared before the task is told, so a send made from the callback starts with the
  // flag down.
  const bool unreachable = m_unreachable;
  m_unreachable = false;
  // Without an answer there is no separate detail code, so the one code fills both fields.
  notify_once(m_notify, &upload_part_result_notify::on_upload_part_result,
              upload_part_result{m_remote_path, code, code, m_part_number, unreachable});
}

void cmd_nimbo_upload_part_handler::deliver_result(api_command& response) {
  // The unreachable field is left at its default, since a host that answered was reached.
  notify_once(m_notify, &upload_part_result_notify::on_upload_part_result,
              upload_part_result{m_remote_path, response.m_error_code, response.m_error_detail_code, m_part_number});
}

// The complete handler

cmd_nimbo_upload_complete_handler::cmd_nimbo_upload_complete_handler(const std::string& host,
                                                                     const std::string& base_path, uint16_t port)
    : upload_command_handler(host, base_path, port, TIMER_ID, TIMEOUT_MS) {
  // The time limit passed above is a constant, unlike init's, which comes from a setting.
  m_request.m_method = "POST";
  m_request.m_headers["Content-type"] = FORM_TYPE;
  m_request.set_accept("*/*");
}

void cmd_nimbo_upload_complete_handler::send(const std::u16string& upload_id, const std::u16string& remote_path,
                                             const std::u16string& s3host, const std::u16string& upload_key,
                                             const std::u16string& sha1, const std::u16string& md5_list) {
  if (!begin_send(m_command)) return;
  // Path and id are also kept outside the command, for the statistics and the result.
  m_remote_path = remote_path;
  m_upload_id = upload_id;
  m_command.m_access_token = current_access_token();
  m_command.m_remote_path = remote_path;
  m_command.m_s3host = s3host;
  m_command.m_upload_id = upload_id;
  m_command.m_upload_key = upload_key;
  m_command.m_md5_list = md5_list;
  m_command.m_sha1 = sha1;
  // The same root that init names, so both requests place the path alike.
  m_command.m_root = u"basic";
  finish_send(m_command);
}

void cmd_nimbo_upload_complete_handler::fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t) {
  name_upload(custom, "complex");
  custom[3] = "upload_id";
  custom[4] = utf8(m_upload_id);
  custom[5] = "upload_path";
  custom[6] = stat_path(m_remote_path);
}

void cmd_nimbo_upload_complete_handler::deliver_failure(int32_t code) {
  notify_once(m_notify, &upload_complete_result_notify::on_upload_complete_result,
              failed_file_result<upload_complete_result>(m_remote_path, code));
}

void cmd_nimbo_upload_complete_handler::deliver_result(api_command& response) {
  // Error answers come this way too, and m_result is passed on whatever the code: the parts to
  // resend and the retry text that parse collected travel inside it.
  auto& answer = static_cast<cmd_nimbo_upload_complete_resp&>(response);
  notify_once(m_notify, &upload_complete_result_notify::on_upload_complete_result,
              answered_file_result(answer.m_result, m_remote_path, answer));
}

}  // namespace logic
