/*
 * Implements the parts of the network check's probes that differ from the shared template: the
 * sign-in page request, the read error codes of the two upload probes, and the download probe. A
 * record is filled as the request header and the response arrive, then goes to the sink before the
 * listener hears the result. The download probe does not use the template, so it keeps its own
 * record and reports failures through its own fail().
 */
#include "logic/debug/detect_probes.h"

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/url.h"
#include "logic/multi_http_manager.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace logic {

namespace {

constexpr int32_t FILE_IN_USE = 1032;
constexpr int32_t FILE_UNREADABLE = 1001;

// The pointer is cleared before the call, so one send reports at most once and the callback may
// set a new listener.
void tell(cmd_net_access_result*& notify, int32_t code) {
  cmd_net_access_result* n = notify;
  notify = nullptr;
  if (n) n->on_net_access_result(code);
}

}  // namespace

// The sign-in page probe

api_command* cmd_net_access::create_response() { return new cmd_net_access_resp(); }

// The content is ignored and the codes are zeroed, so an HTML page cannot be taken for a failed
// command.
void cmd_net_access_resp::parse(const char*, size_t) { m_error_code = m_error_detail_code = m_result_code = 0; }

// The bare path is kept apart because send() overwrites m_request.m_path with path and query;
// building on that field would add a second query at the next send.
cmd_net_access_handler_base::cmd_net_access_handler_base(const std::string& host, const std::string& path,
                                                         uint16_t port)
    : cmd_command_handler(host, path, port, TIMER_ID, TIMEOUT_MS), m_base_path(path) {
  m_request.m_method = "GET";
  m_request.set_accept("*/*");
}

void cmd_net_access_handler_base::send(const std::u16string& app_key, const std::string& redirect_uri) {
  if (!begin_send(m_command)) return;
  // The query keeps this order, which a parameter map would not.
  m_request.m_path = m_base_path + "?client_id=" + framework::url_escape(platform::utf16_to_utf8(app_key)) +
                     "&redirect_uri=" + framework::url_escape(redirect_uri) + "&response_type=code&display=oru";
  finish_send(m_command);
}

void cmd_net_access_handler_base::deliver_failure(int32_t code) {
  tell(m_notify, code);
}

void cmd_net_access_handler_base::deliver_result(api_command&) { tell(m_notify, 0); }

// Upload probes

cmd_nimbo_files_post_detect_handler::cmd_nimbo_files_post_detect_handler(detect_record_sink* sink,
                                                                         const std::string& host,
                                                                         const std::string& path, uint16_t port)
    : detect_probe(sink, "[upload_simple]", "PUT", true, host, path, port) {}

// The code is stored before the base handler runs, since that may end the exchange at once, and
// on_network_error prefers a non-zero m_read_error to the transport's code. A sharing violation is
// thus recorded as 1032.
void cmd_nimbo_files_post_detect_handler::on_read_error(uint32_t win_error) {
  m_read_error = win_error == platform::ERROR_SHARING_VIOLATION ? FILE_IN_USE : FILE_UNREADABLE;
  detect_probe::on_read_error(win_error);
}

cmd_upload_part_detect_handler::cmd_upload_part_detect_handler(detect_record_sink* sink, const std::string& host,
                                                               const std::string& path, uint16_t port)
    : detect_probe(sink, "[upload_part]", "PUT", false, host, path, port) {}

void cmd_upload_part_detect_handler::on_read_error(uint32_t win_error) {
  m_read_error = static_cast<int32_t>(win_error);
  detect_probe::on_read_error(win_error);
}

// The download probe

http_download_detect_handler::http_download_detect_handler(detect_record_sink* sink) : m_sink(sink) {
  // Host and path stay empty until a request header is built; a failure before that is recorded
  // without them.
  m_content.init("[download]", "", "", "GET");
}

void http_download_detect_handler::append() {
  if (m_sink) m_sink->append_record(m_content);
}

void http_download_detect_handler::send_url(const std::string& url, const std::u16string& local_path) {
  m_target = local_path;
  // Clears the last download's answer, so that a failure before the first request header does not
  // record it again.
  m_content.reset();
  http_download_handler::send_url(url, local_path);
}

void http_download_detect_handler::on_request_header(std::string header_text) {
  m_content.reset();
  // Labels are set anew for each request because a redirect changes host and path; init also masks
  // credentials in the path.
  m_content.init("[download]", m_request.m_host, m_request.m_path, m_request.m_method);
  m_content.set_request(m_request.m_host, header_text);
}

void http_download_detect_handler::on_response(const char* body, size_t body_length, const char* headers,
                                               size_t header_length, int32_t status) {
  // The body is left out of the record. The record is handed over before the base handler runs, as
  // that may go on to the next hop, whose request header overwrites m_content.
  m_content.set_response(status, headers ? std::string_view(headers, header_length) : std::string_view(), {});
  append();
  http_download_handler::on_response(body, body_length, headers, header_length, status);
}

// Ends the download without the base class's error handling: record first, then cancel the
// request, then wind up the transfer state, and notify last, so the listener is called once this
// handler has finished its own work.
void http_download_detect_handler::fail(int32_t code) {
  append();
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->cancel_request(this);
  on_request_sent(0);
  on_transfer_done(0);
  // Taken and cleared first, so a second failure finds no listener and the callback may install
  // another.
  download_event_handler* events = m_events;
  m_events = nullptr;
  if (events) events->on_download_finished(code, m_target);
}

void http_download_detect_handler::on_network_error(int32_t code, int32_t) {
  m_content.m_custom_error_code = code;
  fail(code);
}

void http_download_detect_handler::on_write_error(uint32_t win_error) {
  // A status may already be stored when the disk write fails; zeroing it keeps, for instance, a
  // 200 from standing beside the Win32 error.
  m_content.m_status_code = 0;
  m_content.m_custom_error_code = static_cast<int32_t>(win_error);
  fail(static_cast<int32_t>(win_error));
}

}  // namespace logic
