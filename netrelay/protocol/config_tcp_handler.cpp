/*
 * Drives a configuration fetch as a small timer-run state machine around a queue of commands. The
 * send timer polls until the engine objects exist, then a request is built from them and queued.
 * The front of the queue is the command in progress, and it stays there through its retries until
 * it is answered, dropped or cancelled. The queue owns its commands, so whichever path removes one
 * also deletes it. Timers fire once, so a path that has to continue arms the next one itself.
 */
#include "netrelay/protocol/config_tcp_handler.h"

#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/common/peer_ability.h"
#include "netrelay/common/utility.h"
#include "netrelay/plugin/servers.h"
#include "netrelay/protocol/cmd_getconfig.h"
#include "netrelay/sim_class/asyn_io_manager.h"
#include "netrelay/sim_class/p2p_transfer_layer.h"
#include "netrelay/sim_class/peer_conf.h"
#include "netrelay/sim_class/setting.h"

namespace netrelay {
namespace {

net_logger& log() {
  static net_logger l("config_tcp_handler");
  return l;
}

// Asked for at each failure rather than kept; 300 ms is the default.
uint32_t retry_interval() {
  return static_cast<uint32_t>(setting::read_int("backend_agent", "cmd_retry_interval", 300));
}

}  // namespace

config_tcp_handler* config_tcp_handler::s_instance = nullptr;

// Reads the server settings only while no instance exists, so a changed host or port needs destroy
// and a new create. The caller still has to call start, since creation arms no timer.
config_tcp_handler* config_tcp_handler::create() {
  if (!s_instance) {
    const relay_server server = config_server();
    s_instance = new config_tcp_handler(server.host, server.port);
  }
  return s_instance;
}

void config_tcp_handler::destroy() {
  delete s_instance;
  s_instance = nullptr;
}

config_tcp_handler* config_tcp_handler::instance() { return s_instance; }

config_tcp_handler::config_tcp_handler(const std::string& host, uint16_t port) : cmd_tcp_handler(host, port) {}

// The call resolves to this class's close even during destruction, so queued commands are deleted
// while _queue still exists.
config_tcp_handler::~config_tcp_handler() { close(); }

// One-shot timer. Without an I/O manager nothing is armed, and the result of set_timer is not
// passed on.
void config_tcp_handler::arm(uint32_t id, uint32_t milliseconds) {
  if (asyn_io_manager* m = asyn_io_manager::instance()) m->set_timer(this, milliseconds, id, false);
}

void config_tcp_handler::disarm(uint32_t id) {
  if (asyn_io_manager* m = asyn_io_manager::instance()) m->kill_timer(this, id);
}

void config_tcp_handler::start() { arm(SEND_TIMER, WAIT_FOR_LAYER_MS); }

// Missing engine objects give defaults ("0", NO_PEER_ID or 0), although the send timer calls this
// only when both are there. The new command passes to the queue.
void config_tcp_handler::send_getconfig() {
  auto* cmd = new cmd_getconfig();
  peer_conf* conf = peer_conf::instance();
  cmd->config_version = conf ? conf->get_string("config", "id", "0") : "0";
  p2p_transfer_layer* layer = p2p_transfer_layer::instance();
  cmd->peer_id = layer ? layer->get_peer_id() : p2p_transfer_layer::NO_PEER_ID;
  cmd->peer_ability = layer ? layer->get_peer_ability() : 0;
  cmd->product_flag = static_cast<uint32_t>(setting::read_int("env", "product_flag", 0));
  cmd->product_release_id = static_cast<uint32_t>(setting::read_int("env", "product_release_id", 0));
  cmd->network_type = layer ? layer->get_network_type() : 0;
  cmd->internal_ip = layer ? layer->get_internal_ip() : 0;
  cmd->p2p_capability = peer_ability::local();
  os_info os;
  get_os_version(os);
  cmd->os_type = static_cast<uint32_t>(os.type);
  cmd->os_detail = os.detail;
  execute_next(cmd);
  arm(ANSWER_TIMER, ANSWER_TIMEOUT_MS);
}

void config_tcp_handler::execute_next(command* cmd) {
  NR_LOG_AT(log(), info, this, "add command [" << cmd->name << "] to back.");
  // Taken before the push, because afterwards the queue is never empty. Only a command that finds
  // the queue empty starts at once; a later one waits for handle_response to reach it.
  const bool idle = _queue.empty();
  _queue.push_back(cmd);
  if (idle) {
    NR_LOG_AT(log(), debug, this, "execute command [" << cmd->name << "].");
    excute_cmd(cmd);
  }
}

void config_tcp_handler::handle_response(command* response) {
  disarm(ANSWER_TIMER);
  NR_ASSERT(!_queue.empty());
  if (_queue.empty()) return;
  command* front = _queue.front();
  NR_LOG_AT(log(), debug, this,
            "command [" << front->name << "]'s response [" << (response ? response->name : std::string()) << "] handled.");
  // The front command is removed and deleted only after the answer has been processed.
  handle_getconfig_resp(response);
  _queue.pop_front();
  delete front;
  if (_queue.empty()) {
    NR_LOG_AT(log(), debug, this, "no more commands. be idle.");
    close_connection();
    _state = 0;
  } else {
    NR_LOG_AT(log(), debug, this, "config_tcp_handler: execute next command [" << _queue.front()->name << "].");
    _state = 1;
    excute_cmd(_queue.front());
  }
}

// With a budget of 3, the first three errors each arm a retry and bring retries to 2, 1 and 0; the
// fourth drops the command. A drop counts as one failure, however many attempts it took.
void config_tcp_handler::handle_network_error(bool error_type, uint32_t error_code) {
  disarm(ANSWER_TIMER);
  close_connection();
  NR_ASSERT(!_queue.empty());
  if (_queue.empty()) return;
  command* front = _queue.front();
  NR_LOG_AT(log(), error, this, "network error. command name = [" << front->name << "].");
  // Tested before the decrement: retries is unsigned and would wrap from 0 to a huge budget.
  if (front->retries == 0) {
    NR_LOG_AT(log(), info, this, "command [" << front->name << "] has no chance to retry. drop it.");
    _queue.pop_front();
    delete front;
    close_connection();
    _state = 0;
    arm(SEND_TIMER, NEXT_FETCH_MS);
    count_failure(error_type ? 1 : 0, error_code);
    return;
  }
  NR_LOG_AT(log(), info, this, "command [" << front->name << "] still have [" << front->retries << "] chances to retry.");
  --front->retries;
  const uint32_t wait = retry_interval();
  NR_LOG_AT(log(), debug, this, "wait [" << wait << "] millisec to retry.");
  // The retry timer's handler asserts this state before it runs the same command object again.
  _state = 2;
  arm(RETRY_TIMER, wait);
}

void config_tcp_handler::on_timer(uint32_t timer_id) {
  switch (timer_id) {
    case RETRY_TIMER:
      NR_ASSERT(_state == 2 && !_queue.empty());
      if (_queue.empty()) return;
      NR_LOG_AT(log(), trace, this, "wait time out, now retry execute command [" << _queue.front()->name << "].");
      _state = 1;
      excute_cmd(_queue.front());
      // Each retry gets a full answer period of its own, as handle_network_error disarmed the
      // previous one.
      arm(ANSWER_TIMER, ANSWER_TIMEOUT_MS);
      break;
    case SEND_TIMER: {
      // The answer needs a store to land in, as the request needs the layer.
      p2p_transfer_layer* layer = p2p_transfer_layer::instance();
      peer_conf* conf = peer_conf::instance();
      if (layer && layer->is_ready() && conf && conf->has_store()) send_getconfig();
      else arm(SEND_TIMER, WAIT_FOR_LAYER_MS);
      break;
    }
    case ANSWER_TIMER:
      // The outstanding request then fails and takes the network-error path.
      close_connection();
      break;
    default:
      break;
  }
}

// The cast gives null for a null response as well as for one of another type; both stop here with
// nothing stored.
void config_tcp_handler::handle_getconfig_resp(command* response) {
  auto* resp = dynamic_cast<cmd_getconfig_resp*>(response);
  NR_ASSERT(resp);
  if (!resp) return;
  // A refusal is not retried as the same command: a fresh request is built 5 s later, and the
  // failure is counted as type 2 with the server's result as its code.
  if (resp->result != 0) {
    arm(SEND_TIMER, NEXT_FETCH_MS);
    count_failure(2, resp->result);
    NR_LOG_AT(log(), info, this, "GETCONFIGRESP's result is [" << static_cast<uint32_t>(resp->result) << "].");
    return;
  }
  peer_conf* conf = peer_conf::instance();
  if (!conf) return;
  if (!resp->entries.empty()) {
    // All triples are set first and saved once. An answer without entries skips the save but still
    // marks config/updated.
    for (const auto& [section, key, value] : resp->entries) conf->set_string(section, key, value);
    conf->save();
  }
  conf->set_int64("config", "updated", 1);
}

void config_tcp_handler::close() {
  // Swapping into a local empties the member first, so a callback during the deletes or the base
  // close finds no command to touch twice.
  std::list<command*> queue;
  queue.swap(_queue);
  for (command* cmd : queue) {
    NR_LOG_AT(log(), info, this, "cancel command [" << cmd->name << "].");
    delete cmd;
  }
  cmd_tcp_handler::close();
}

// Types 0 and 1 carry the network error flag, 2 a refused answer. The count runs for the life of
// the object; a success does not reset it.
void config_tcp_handler::count_failure(uint32_t error_type, uint32_t error_code) {
  ++_failed_times;
  NR_LOG_AT(log(), info, this,
            "report statistic failed times:" << _failed_times << ",error_type:" << error_type
                                             << ",error_code:" << error_code);
}

}  // namespace netrelay
