// Carries one seed command at a time over UDP: looks the server's name up
// unless it is a dotted address, sends the command as one datagram of at
// most 1024 bytes, waits for the answer under a repeating receive timer,
// sends again on timeouts and receive errors while retries remain, decodes
// the answer and checks its sequence number, and reports the answer or a
// network error to the owner.
//
// Only a datagram from the server's address and port that decodes and
// carries the request's sequence number is the answer; others (strays,
// duplicates, late answers to earlier commands) are dropped and the wait goes
// on within the time-out. Frame thread only. Every command
// ends in exactly one handle_response or handle_network_error (false, 0).
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "netrelay/asyn_io_frame/asyn_io_device.h"
#include "netrelay/asyn_io_frame/asyn_io_handler.h"
#include "netrelay/asyn_io_frame/timeout_handler.h"
#include "netrelay/protocol/cmd_handler.h"

namespace netrelay {

class command;

class cmd_udp_handler : public asyn_io_handler, public cmd_handler, public timeout_handler {
 public:
  static constexpr uint32_t MAX_DATAGRAM = 1024;
  static constexpr uint32_t RECEIVE_TIMER = 0;

  // Binds a socket to a free local port; throws socket_exception "port error".
  cmd_udp_handler();
  ~cmd_udp_handler() override;

  // A dotted address needs no lookup.
  void set_server(const std::string& host, uint16_t port);

  void handle_io_complete(asyn_io_operation* operation_ptr) override;
  virtual void handle_network_error(bool error_type, uint32_t error_code) = 0;
  // The decoded answer, or null for a command that expects none; deleted by
  // the handler when this returns.
  virtual void handle_response(command* response) = 0;

  void excute_cmd(command* request) override;
  void close_connection() override {}
  void close() override;
  void on_timer(uint32_t timer_id) override;

  uint32_t status() const { return _status; }
  uint16_t local_port() { return _device.local_port(); }

 private:
  void begin_dns();
  void on_dns_complete();
  void send_command();
  void on_sent(uint32_t bytes);
  void begin_receive();
  void on_received(asyn_io_operation* operation_ptr, uint32_t bytes);
  // Posts the receive again after a datagram that was not the answer.
  void receive_again(asyn_io_operation* operation_ptr);
  void retry(asyn_io_operation* operation_ptr, uint32_t error_code);
  void fail();
  void notify_network_error();
  void delete_transfer_operations();
  void delete_dns();

  uint32_t _status = 0;
  asyn_udp_device _device;
  asyn_io_operation* _send_opt_ptr = nullptr;
  bool _send_in_flight = false;
  asyn_io_operation* _recv_opt_ptr = nullptr;
  uint32_t _encoded_length = 0;
  command* _cmd_response_ptr = nullptr;
  uint32_t _expected_sequence = 0;
  std::string _server_host;
  std::string _server_ip;
  uint16_t _server_port = 0;
  asyn_dns* _dns_resolver = nullptr;
  asyn_io_operation* _dns_operation = nullptr;
  int32_t _retries_left = 0;
  std::mt19937 _random;  // picks among resolved addresses
};

}  // namespace netrelay
