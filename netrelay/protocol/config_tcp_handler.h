// The configuration-server client: once per run of the plug-in, as soon as
// the engine's transfer layer and peer configuration store are there, sends
// one GETCONFIG over the TCP command handler, retries network errors with
// the command's budget (each after backend_agent/cmd_retry_interval ms),
// and stores the answer's section/key/value triples in the peer
// configuration store, marking config/updated. A dropped or refused fetch
// starts over 5 s later. Every exchange is bounded by a 5 s answer timer.
//
// A process-wide singleton made and started by the entry's Init, destroyed
// by the back agent's Uninit. Frame thread only.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "netrelay/asyn_io_frame/timeout_handler.h"
#include "netrelay/protocol/cmd_tcp_handler.h"

namespace netrelay {

class config_tcp_handler : public cmd_tcp_handler, public timeout_handler {
 public:
  enum timer_id : uint32_t { RETRY_TIMER = 0, SEND_TIMER = 1, ANSWER_TIMER = 2 };
  static constexpr uint32_t WAIT_FOR_LAYER_MS = 500;
  static constexpr uint32_t NEXT_FETCH_MS = 5000;
  static constexpr uint32_t ANSWER_TIMEOUT_MS = 5000;

  // Makes the singleton when there is none (server from the settings).
  static config_tcp_handler* create();
  static void destroy();
  static config_tcp_handler* instance();

  ~config_tcp_handler() override;

  // Arms the send timer with 500 ms.
  void start();
  void handle_network_error(bool error_type, uint32_t error_code) override;
  void handle_response(command* response) override;
  void on_timer(uint32_t timer_id) override;
  // Cancels every queued command, then closes the handler.
  void close() override;

  int32_t state() const { return _state; }
  uint32_t failed_times() const { return _failed_times; }
  size_t queued() const { return _queue.size(); }

 private:
  config_tcp_handler(const std::string& host, uint16_t port);
  // Its own answer timer bounds each exchange.
  uint32_t exchange_timeout() override { return 0; }
  void send_getconfig();
  void execute_next(command* cmd);
  void handle_getconfig_resp(command* response);
  void count_failure(uint32_t error_type, uint32_t error_code);
  void arm(uint32_t id, uint32_t milliseconds);
  void disarm(uint32_t id);

  int32_t _state = 0;  // 0 idle, 1 executing a retried or following command, 2 waiting to retry
  std::list<command*> _queue;
  uint32_t _failed_times = 0;
  static config_tcp_handler* s_instance;
};

}  // namespace netrelay
