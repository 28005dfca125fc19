/*
 * Holds what the HTTP handlers share, namely target, scheme, timing, statistics and client
 * address, and builds API commands with a time-out on top. A command goes from begin_send through
 * finish_send to the engine and comes back through on_response and on_success, or through
 * on_network_error, which on_timer also uses. Both ways kill the timer and drop the exchange
 * before the task is told. The token, device id and statistics sink come from one shared set of
 * hooks, each tested before it is called.
 */
#include "logic/http_handler_base.h"

#include <algorithm>
#include <memory>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/setting.h"
#include "logic/multi_http_manager.h"
#include "platform/sync.h"

namespace logic {

namespace {

// Shared between handlers: the first non-empty address noted stays until clear_client_ip.
std::string s_client_ip;  // frame thread only

void withdraw(http_handler_base* handler) {
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->cancel_request(handler);
}

}  // namespace

handler_hooks& http_handler_hooks() {
  // Created at the first call and returned by reference, so a hook set through it is seen by later
  // requests.
  static handler_hooks hooks;
  return hooks;
}

std::u16string current_access_token() {
  return http_handler_hooks().access_token ? http_handler_hooks().access_token() : std::u16string();
}

bool is_https_enabled() { return framework::setting_bool("enable_https", "init_setting", false); }

uint32_t timer_period_setting(const char* key, const char* section, uint32_t def) {
  int32_t ms = framework::setting_int(key, section, static_cast<int32_t>(def));
  // Zero and negative values fall back to the default before the cast to unsigned, which would
  // turn -1 into a huge period.
  if (ms <= 0) return def;
  return std::min(static_cast<uint32_t>(ms), framework::MAX_TIMER_MILLISECOND);
}

// http_handler_base

http_handler_base::http_handler_base() { restart_timing(); }

http_handler_base::~http_handler_base() { withdraw(this); }

void http_handler_base::restart_timing() {
  m_http_status = 0;
  m_start_tick = m_request_sent_time = platform::tick_count();
  m_receive_time = m_total_time = 0;
  m_bytes_sent = m_bytes_received = 0;
}

void http_handler_base::on_started() { restart_timing(); }

void http_handler_base::on_request_sent(uint64_t bytes_sent) {
  uint32_t now = platform::tick_count();
  m_bytes_sent = bytes_sent;
  // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 10 is 16.
  m_request_sent_time = now - m_start_tick;
  // Holds a tick for now, not a duration. on_response_begin may replace it with a later one, and
  // on_transfer_done turns it into a duration.
  m_receive_time = now;
}

void http_handler_base::on_response_begin() { m_receive_time = platform::tick_count(); }

void http_handler_base::on_transfer_done(uint64_t bytes_received) {
  uint32_t now = platform::tick_count();
  m_bytes_received = bytes_received;
  // This needs a tick in m_receive_time, so a second call without a new on_request_sent or
  // on_response_begin would subtract a duration instead.
  m_receive_time = now - m_receive_time;
  m_total_time = now - m_start_tick;
}

void http_handler_base::reset() {
  m_request.clear();
  m_https = false;
  m_in_flight = false;
}

void http_handler_base::report_statistics(uint32_t network_code, uint32_t server_code, int32_t extra) {
  transfer_stat_record record;
  format_stat_fields(network_code, server_code, record.values);
  fill_stat_operation(record.custom, extra);
  get_client_ip(record.head);
  send_stat_record(record);
  // This comes last because it zeroes the status, times and byte counts that the record is built
  // from.
  restart_timing();
}

void http_handler_base::format_stat_fields(uint32_t network_code, uint32_t server_code,
                                           transfer_stat_record::value_block& values) {
  // Only the path: a query (and with it a token, secret or code) stays out.
  std::string path = m_request.m_path.substr(0, m_request.m_path.find('?'));
  values[0] = "\"" + m_request.m_method + " " + (m_https ? "https://" : "http://") + m_request.m_host + path + "\"";
  values[1] = std::to_string(static_cast<uint32_t>(m_http_status));
  // The server code is stored before the network code, the reverse of the parameter order.
  values[2] = std::to_string(server_code);
  values[3] = std::to_string(network_code);
  values[4] = std::to_string(m_bytes_sent);
  values[5] = std::to_string(m_bytes_received);
  values[6] = std::to_string(m_request_sent_time);
  values[7] = std::to_string(m_receive_time);
  values[8] = std::to_string(m_total_time);
}

void http_handler_base::get_client_ip(transfer_stat_record::head_block& head) { head[2] = s_client_ip; }

void http_handler_base::report_result(int32_t code) {
  // Codes 10000 to 59999 divide to 1 to 5 and are filed as server codes, 40102 for one. Apart from
  // 0, the rest, negative codes included, are filed as network codes.
  int32_t tens = code / 10000;
  if (code == 0 || (tens >= 1 && tens <= 5))
    report_statistics(0, static_cast<uint32_t>(code), 0);
  else
    report_statistics(static_cast<uint32_t>(code), 0, 0);
}

void http_handler_base::use_https() {
  // Scheme and port are set together, so a port given earlier, such as the constructor's, is
  // replaced.
  m_https = true;
  m_request.m_port = 443;
}

void http_handler_base::use_http() {
  m_https = false;
  m_request.m_port = 80;
}

void http_handler_base::follow_https_switch() {
  if (is_https_enabled())
    use_https();
  else
    use_http();
}

bool http_handler_base::aim_at_url(const std::string& url) {
  bool https = url.rfind("https://", 0) == 0;
  if (!https && url.rfind("http://", 0) != 0) return false;
  size_t start = https ? 8 : 7;
  size_t slash = url.find_first_of("/?", start);
  std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  // An "@" would put user details before the host, so such an authority is refused, as is one that
  // is empty or holds white space.
  if (authority.empty() || authority.find_first_of("@ \t\r\n") != std::string::npos) return false;
  // From here the old target is being overwritten, so when the port check returns false the
  // request is half changed and must not be sent. The download handler then finishes with
  // REDIRECT_FAILED.
  m_https = https;
  m_request.m_host = authority;
  m_request.m_port = https ? 443 : 80;
  size_t colon = authority.rfind(':');
  // A "]" after the last colon means that the colon belongs to a bracketed IPv6 host: "[a::b]"
  // keeps the scheme's port, while "[a::b]:8080" gives 8080. The host field keeps the port text in
  // both cases.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    int port = 0;
    for (size_t i = colon + 1; i < authority.size(); ++i) {
      if (authority[i] < '0' || authority[i] > '9') return false;
      port = port * 10 + (authority[i] - '0');
      // Checked at every digit, so the value never passes 655359 and a long run of digits cannot
      // overflow it.
      if (port > 65535) return false;
    }
    m_request.m_port = static_cast<uint16_t>(port);
  }
  m_request.m_path = slash == std::string::npos ? "/" : url.substr(slash);
  // A query straight after the host still needs a root path: "?x=1" becomes "/?x=1".
  if (m_request.m_path.front() == '?') m_request.m_path.insert(m_request.m_path.begin(), '/');
  return true;
}

void http_handler_base::send_stat_record(const transfer_stat_record& record) {
  if (http_handler_hooks().send_stat) http_handler_hooks().send_stat(record);
}

// cmd_http_handler

cmd_http_handler::cmd_http_handler(const std::string& host, const std::string& path, uint16_t port) {
  m_request.clear();
  m_request.m_host = host;
  m_request.set_host_header();
  m_request.m_port = port;
  m_request.m_path = path;
  std::string device = http_handler_hooks().device_id ? http_handler_hooks().device_id() : std::string();
  if (!device.empty()) m_request.m_headers["x-nimbo-device-uuid"] = device;
}

cmd_http_handler::~cmd_http_handler() {
  delete m_response;
  m_response = nullptr;
}

void cmd_http_handler::cancel() {
  m_request.clear();
  delete m_response;
  m_response = nullptr;
  m_busy = false;
  withdraw(this);
  m_in_flight = false;
}

void cmd_http_handler::on_response(const char* body, size_t body_length, const char* headers, size_t header_length,
                                   int32_t status) {
  // cancel and reset leave no response object, so an answer that comes after them is dropped here.
  if (!m_response) return;
  m_http_status = status;
  m_response->parse(body, body_length);
  if (s_client_ip.empty()) {
    httpresponse_header parsed;
    parsed.parse(std::string_view(headers ? headers : "", headers ? header_length : 0));
    note_client_ip(parsed.get_value("x-nimbo-cip"));
  }
  // An error status is never a success, whatever its body says (a gateway's
  // page, a JSON text without "error_code", nothing at all).
  if (!accepts_status(status)) m_response->fail_with_status(body, body_length, status);
  // An answer marked as failed above also goes on to on_success, whose name means only that an
  // answer came; the task reads the error from the response.
  if (m_response->m_deferred)
    on_deferred_parse(body, body_length);
  else
    on_success(m_response);
}

void cmd_http_handler::reset() {
  http_handler_base::reset();
  delete m_response;
  m_response = nullptr;
}

void cmd_http_handler::fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t) {
  get_operation_name(custom[0]);
}

void cmd_http_handler::get_operation_name(std::string& out) { out = "network_access"; }

const std::string& cmd_http_handler::client_ip() { return s_client_ip; }

void cmd_http_handler::note_client_ip(const std::string& ip) {
  if (s_client_ip.empty() && !ip.empty()) s_client_ip = ip;
}

void cmd_http_handler::clear_client_ip() { s_client_ip.clear(); }

void cmd_http_handler::apply_token_rule(const api_command& response) {
  if (response.m_error_code == 401 && http_handler_hooks().token_rejected) http_handler_hooks().token_rejected();
}

// cmd_command_handler

uint32_t cmd_command_handler::timeout_setting(const char* key, uint32_t def) {
  return timer_period_setting(key, "command_setting", def);
}

cmd_command_handler::cmd_command_handler(const std::string& host, const std::string& path, uint16_t port,
                                         uint32_t timer_id, uint32_t timeout_ms)
    : cmd_http_handler(host, path, port), m_timer_id(timer_id), m_timeout_ms(timeout_ms) {}

cmd_command_handler::~cmd_command_handler() {
  // Timers go before the object does, so none can fire into a destroyed handler. The frame must
  // still exist at this point.
  framework::asyn_io_frame::instance()->frame()->KillAllTimers(timer_sink());
  cancel();
}

void cmd_command_handler::kill_timer() {
  // A time-out of 0 means that finish_send set no timer.
  if (m_timeout_ms) framework::asyn_io_frame::instance()->frame()->KillTimer(timer_sink(), m_timer_id);
}

bool cmd_command_handler::begin_send(api_command& request) {
  if (m_busy) return false;
  // The order matters: cancel clears the request and m_busy, so the scheme with its port is
  // chosen, and m_busy set, only after it.
  cancel();
  choose_scheme();
  request.reset();
  m_busy = true;
  return true;
}

void cmd_command_handler::finish_send(api_command& request) {
  if (m_timeout_ms) framework::asyn_io_frame::instance()->set_timer(this, m_timer_id, m_timeout_ms, false);
  delete m_response;
  // The response object must exist before the engine gets the handler, because on_response ignores
  // an answer without one.
  m_response = request.create_response();
  request.build_request(m_request);
  // Outside the logic's start and stop there is no engine: the time-out
  // timer then ends the exchange as a failure.
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->send_request(this);
}

void cmd_command_handler::on_timer(uint32_t id) {
  if (id != m_timer_id) return;
  m_busy = false;
  // on_network_error below does not use the code it is given, so a time-out reaches the task as
  // TRANSPORT_FAILURE, like a failed connection.
  on_network_error(TIMEOUT_CODE, 0);
}

// The exchange is dropped before the task hears of it, so a task may send
// again from inside its result.
void cmd_command_handler::on_network_error(int32_t, int32_t) {
  kill_timer();
  cancel();
  deliver_failure(TRANSPORT_FAILURE);
}

void cmd_command_handler::on_success(api_command* response) {
  kill_timer();
  m_busy = false;
  if (carries_token()) apply_token_rule(*response);
  // The response outlives the exchange for the delivery.
  std::unique_ptr<api_command> answer(response == m_response ? m_response : nullptr);
  // If the response is the handler's own, answer now owns it, and clearing m_response keeps cancel
  // from deleting it before delivery. A different response stays with its caller. Being a local,
  // answer lasts until deliver_result returns, even if the task sends again from inside it.
  if (answer) m_response = nullptr;
  cancel();
  deliver_result(*response);
}

}  // namespace logic
