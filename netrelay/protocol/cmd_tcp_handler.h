// Carries one command at a time to a tracker, seed or configuration server
// over TCP and reports the answer or a network error to the derived class:
// encodes the command (always ciphered), connects directly, through a SOCKS5
// proxy or through an HTTP proxy, optionally wraps the bytes in an HTTP POST,
// receives and frames the answer and decodes it into the command's response.
//
// Frame thread only; every step after the first is driven by a completion of
// the current operation. The connection stays open after an answer (the
// owner closes it). Each exchange, from the connect to the last byte of the
// answer, is bounded by exchange_timeout(): a server that accepts and then
// stays silent, or stops in the middle of a head or body, ends the command
// as a network error and the connection is dropped. Every exchange ends in
// exactly one handle_response or handle_network_error, called with the
// status back at idle, so the owner may start the next command from inside
// it.
//
// The process-wide proxy setting is the only shared state (under a mutex).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "netrelay/asyn_io_frame/asyn_io_device.h"
#include "netrelay/asyn_io_frame/asyn_io_handler.h"
#include "netrelay/common/utility.h"
#include "netrelay/protocol/cmd_handler.h"

namespace netrelay {

class command;

class cmd_tcp_handler : public asyn_io_handler, public cmd_handler {
 public:
  static constexpr uint32_t HTTP_HEAD_MAX_LENGTH = 0x2000;
  static constexpr uint32_t HTTP_HEAD_BUFFER = HTTP_HEAD_MAX_LENGTH + 1;
  static constexpr uint32_t COMMAND_HEADER = 12;
  // Longest answer, unwrapped in all or wrapped as its content.
  static constexpr uint32_t MAX_ANSWER = 1048576;
  static constexpr uint32_t CONNECT_VALUE = 50;
  static constexpr int32_t DEFAULT_TIMEOUT_MS = 5000;

  // Stores kinds 0, and 1 or 2 with a host and a port; ignores the rest.
  static void set_proxy_info(const proxy_record& proxy);
  static void get_proxy_info(proxy_record& proxy);

  cmd_tcp_handler(const std::string& host, uint16_t port);
  ~cmd_tcp_handler() override;

  void handle_io_complete(asyn_io_operation* operation_ptr) override;
  // error_type: true for a failed connect or receive; error_code the frame's
  // error of a failed completion, else 0.
  virtual void handle_network_error(bool error_type, uint32_t error_code) = 0;
  // The handler deletes the response when this returns; null for a command
  // that expects no answer (reported once its bytes are sent).
  virtual void handle_response(command* response) = 0;
  virtual void on_response_dropped(const std::string& response_name) {}
  virtual bool allow_send() { return true; }

  void excute_cmd(command* request) override;
  void close_connection() override;
  void close() override;

  void set_server(const std::string& host, uint16_t port) {
    _host = host;
    _port = port;
  }
  uint32_t status() const { return _status; }
  bool connected() const { return _socket_ptr != nullptr; }

 protected:
  // Milliseconds one exchange may take, 0 for no bound: the setting
  // backend_agent/cmd_tcp_timeout (default 5000), read at each command.
  virtual uint32_t exchange_timeout();
  // The bound ran out: the exchange fails as a network error.
  virtual void on_exchange_timeout();

 private:
  class exchange_timer;
  // What the current operation is receiving.
  enum class phase { none, http_head, http_body, command_header, command_body };

  bool encode_request(command* request);
  void connect();
  void send_request();
  std::string envelope(bool for_log);
  bool wrapped() const;
  void begin_receive();
  void on_http_received(uint32_t bytes);
  void on_command_received();
  void continue_receive(uint32_t count, uint32_t offset, bool all);
  void decode_response(const uint8_t* data, uint32_t length);
  void close_operation();
  void fail(bool error_type, uint32_t error_code);
  void notify_network_error(bool error_type, uint32_t error_code);
  void log_received_text(const char* first_line);
  void arm_timeout();
  void disarm_timeout();

  command* _cmd_response_ptr = nullptr;
  bool _wrap = true;
  uint32_t _status = 0;
  asyn_tcp_device* _socket_ptr = nullptr;
  asyn_io_operation* _operation_ptr = nullptr;
  uint32_t _length = 0;
  std::string _host;
  uint16_t _port = 0;
  proxy_record _proxy;
  uint32_t _http_header_received_bytes = 0;
  phase _phase = phase::none;
  bool _expects_answer = true;
  std::unique_ptr<exchange_timer> _timer;
  bool _timer_armed = false;
};

}  // namespace netrelay
