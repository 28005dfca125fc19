// Owners of HTTP exchanges: the base that the engine calls back on the frame
// thread, the API command handler that parses answers, and the common shape
// of a command handler (send, time-out timer, failure and result delivery).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "framework/asyn_frame/timeout_handler.h"
#include "logic/http_header.h"
#include "logic/protocol/api_command.h"
#include "logic/logic_interfaces.h"

namespace logic {

// Services of other parts of the logic that the handlers call; each is
// installed at start-up and may be empty (then nothing is done).
struct handler_hooks {
  // The dispatcher's transfer-statistics event.
  std::function<void(const transfer_stat_record&)> send_stat;
  // The token keeper: an answer said the access token is invalid; starts a
  // renewal unless one is already under way.
  std::function<void()> token_rejected;
  // The computer's identifier; "" when none.
  std::function<std::string()> device_id;
  // The token keeper's current access token; "" when none.
  std::function<std::u16string()> access_token;
};
// The access token through the hook; "" when none is installed.
std::u16string current_access_token();
handler_hooks& http_handler_hooks();

// [init_setting] enable_https, read at every call.
bool is_https_enabled();

// A frame timer's period in ms from [section] key: a value that is not
// positive (which would leave an exchange without a time limit) gives `def`,
// one above the timer's longest period that longest period.
uint32_t timer_period_setting(const char* key, const char* section, uint32_t def);

class http_handler_base {
 public:
  http_handler_base();
  http_handler_base(const http_handler_base&) = delete;
  http_handler_base& operator=(const http_handler_base&) = delete;
  // Withdraws a request still in the engine.
  virtual ~http_handler_base();

  virtual void on_response(const char* body, size_t body_length, const char* headers, size_t header_length,
                           int32_t status) = 0;
  // 8000 + the libcurl code from the engine; 5 from a command's own timer.
  virtual void on_network_error(int32_t code, int32_t extra) = 0;
  virtual void on_progress(uint64_t bytes_done) {}
  virtual void on_content_length(double length) {}
  virtual void on_headers(const std::string& header_text) {}
  virtual void on_read_error(uint32_t win_error) {}
  virtual void on_write_error(uint32_t win_error) {}
  virtual void on_started();
  virtual void on_request_sent(uint64_t bytes_sent);
  virtual void on_response_begin();
  virtual void on_transfer_done(uint64_t bytes_received);
  virtual void reset();
  // The header as sent; its request line may carry the access token, so it
  // is never logged.
  virtual void on_request_header(std::string header_text) {}
  virtual void report_statistics(uint32_t network_code, uint32_t server_code, int32_t extra);
  virtual void format_stat_fields(uint32_t network_code, uint32_t server_code,
                                  transfer_stat_record::value_block& values);
  virtual void get_client_ip(transfer_stat_record::head_block& head);
  virtual void fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t extra) = 0;
  // 0 and 10000..59999 are the service's codes, anything else a network code.
  virtual void report_result(int32_t code);
  virtual void use_https();
  virtual void use_http();

  // The scheme the HTTPS switch asks for now.
  void follow_https_switch();
  // Aims the description at an absolute http(s) URL (a redirect's location):
  // its scheme, host with its port and path with its query are kept. False
  // when the text is no such URL.
  bool aim_at_url(const std::string& url);
  void send_stat_record(const transfer_stat_record& record);

  http_header m_request;
  bool m_https = false;
  bool m_in_flight = false;
  uint32_t m_start_tick = 0;
  uint32_t m_request_sent_time = 0;
  uint32_t m_receive_time = 0;
  uint32_t m_total_time = 0;
  uint64_t m_bytes_sent = 0;
  uint64_t m_bytes_received = 0;
  int32_t m_http_status = 0;
  // Set: the engine computes the SHA-1 of an upload's file bytes as it sends
  // them and leaves it in m_upload_sha1 (lower-case hex) before on_response;
  // empty when not all of them were sent.
  bool m_digest_upload = false;
  std::string m_upload_sha1;

 protected:
  void restart_timing();
};

class cmd_http_handler : public http_handler_base {
 public:
  cmd_http_handler(const std::string& host, const std::string& path, uint16_t port);
  ~cmd_http_handler() override;

  void on_response(const char* body, size_t body_length, const char* headers, size_t header_length,
                   int32_t status) override;
  void reset() override;
  void fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t extra) override;
  virtual void get_operation_name(std::string& out);
  virtual void on_success(api_command* response) = 0;
  virtual void on_deferred_parse(const char* body, size_t body_length) {}

  // Drops the exchange: parameters, response object, busy flag, and the
  // request in the engine.
  void cancel();

  // The address the service reported first ("x-nimbo-cip"); frame thread.
  static const std::string& client_ip();
  // Keeps the first non-empty address only.
  static void note_client_ip(const std::string& ip);
  static void clear_client_ip();

  api_command* m_response = nullptr;
  bool m_busy = false;

 protected:
  // Whether an answer with this status is one the command reads; any other
  // fails with the service's codes from its body, else with the status.
  virtual bool accepts_status(int32_t status) const { return status >= 200 && status < 300; }
  // A 401 answer hands the renewal to the token keeper.
  void apply_token_rule(const api_command& response);
};

// Tells a task once: the pointer is cleared before the call, so the task may
// send again from inside it.
template <class Notify, class... Params, class... Args>
void notify_once(Notify*& notify, void (Notify::*slot)(Params...), Args&&... args) {
  Notify* n = notify;
  notify = nullptr;
  if (n) (n->*slot)(std::forward<Args>(args)...);
}

// The common shape of an API command handler. A concrete handler fills its
// request object between begin_send and finish_send and delivers results to
// its task through deliver_failure and deliver_result.
class cmd_command_handler : public cmd_http_handler, public framework::timeout_handler {
 public:
  // timeout_ms 0: no time-out timer.
  cmd_command_handler(const std::string& host, const std::string& path, uint16_t port, uint32_t timer_id,
                      uint32_t timeout_ms);
  // Stops every timer and withdraws the exchange.
  ~cmd_command_handler() override;

  void on_timer(uint32_t id) override;
  void on_network_error(int32_t code, int32_t extra) override;
  void on_success(api_command* response) override;

  // Drops the exchange and its time-out timer (a task that gives up).
  void abort() {
    kill_timer();
    cancel();
  }

  // What every failure reaches the task as.
  static constexpr int32_t TRANSPORT_FAILURE = 2;
  // The own timer's network code.
  static constexpr int32_t TIMEOUT_CODE = 5;

 protected:
  // False when an exchange is under way; else the handler is ready for the
  // request object's fields.
  bool begin_send(api_command& request);
  void finish_send(api_command& request);

  // The body type of the commands that post a form.
  static constexpr char FORM_TYPE[] = "application/x-www-form-urlencoded";
  // [command_setting] `key` in ms, read once when the handler is made, as
  // timer_period_setting bounds it.
  static uint32_t timeout_setting(const char* key, uint32_t def);

  // Default: the HTTPS switch.
  virtual void choose_scheme() { follow_https_switch(); }
  // Whether the request carries the access token (the token rule applies).
  virtual bool carries_token() const { return true; }
  virtual void deliver_failure(int32_t code) = 0;
  virtual void deliver_result(api_command& response) = 0;
  void kill_timer();

  uint32_t m_timer_id;
  uint32_t m_timeout_ms;
};

}  // namespace logic
