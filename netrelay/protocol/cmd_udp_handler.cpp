/*
 * Moves a command through encoding, name lookup, sending and waiting for its answer, with _status
 * recording the stage: 0 idle, 1 encoding, 2 looking up, 3 sending, 4 receiving. excute_cmd starts
 * the chain, and completions and timer ticks carry it on. A stage sets _status back to 0 before
 * handing over, because the next one asserts it. Failed steps go to retry, which reads _status to
 * choose between another attempt and fail, so _status must be set before work that can throw. The
 * encoded datagram stays in _send_opt_ptr while the answer is awaited, so a re-send needs no new
 * encoding.
 */
#include "netrelay/protocol/cmd_udp_handler.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/common/string_utility.h"
#include "netrelay/protocol/cmd_bytes_stream.h"
#include "netrelay/protocol/command.h"
#include "netrelay/sim_class/asyn_io_manager.h"
#include "netrelay/sim_class/setting.h"

namespace netrelay {
namespace {

net_logger& log() {
  static net_logger l("cmd_udp_handler(ba)");
  return l;
}

const void* ptr(const void* p) { return p; }

// The unsigned long parameters match the %lu in the patterns, so uint32_t arguments are widened on
// the way in. Text beyond 511 characters is cut off by snprintf.
std::string format(const char* pattern, const std::string& a, unsigned long b, unsigned long c) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, a.c_str(), b, c);
  return text;
}

std::string format(const char* pattern, unsigned long a, unsigned long b) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// Takes the most significant byte first: 00 00 01 02 gives 258. The caller must have four readable
// bytes at p.
uint32_t read_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void kill_timers(timeout_handler* h) {
  if (asyn_io_manager* m = asyn_io_manager::instance()) m->kill_timers(h);
}

}  // namespace

cmd_udp_handler::cmd_udp_handler() : _random(std::random_device{}()) { _device.bind(0); }

// close reports nothing to the derived class, which matters here: the derived part is already
// destroyed, and both report methods are pure virtual in this class.
cmd_udp_handler::~cmd_udp_handler() {
  close();
  NR_LOG_AT(log(), trace, this, "cmd_udp_handler deleted.");
}

// Decides whether the next command needs a lookup: an address that parses goes into _server_ip,
// while a name leaves it empty and sends excute_cmd to begin_dns. An address found by lookup then
// serves later commands too, until this is called again.
void cmd_udp_handler::set_server(const std::string& host, uint16_t port) {
  _server_host = host;
  _server_port = port;
  _server_ip = string_to_ip(host) != INADDR_NONE ? host : std::string();
}

// Clears the in-flight flag along with the pointers; left set, it would make send_command wait for
// the completion of an operation that is gone.
void cmd_udp_handler::delete_transfer_operations() {
  if (_send_opt_ptr) delete_io_operation(_send_opt_ptr);
  if (_recv_opt_ptr) delete_io_operation(_recv_opt_ptr);
  _send_opt_ptr = _recv_opt_ptr = nullptr;
  _send_in_flight = false;
}

void cmd_udp_handler::delete_dns() {
  if (_dns_operation) delete_io_operation(_dns_operation);
  _dns_operation = nullptr;
  delete _dns_resolver;
  _dns_resolver = nullptr;
}

// Abandons a command in progress without calling handle_response or handle_network_error.
void cmd_udp_handler::close() {
  kill_timers(this);
  delete_transfer_operations();
  delete_dns();
  _device.close();
  delete _cmd_response_ptr;
  _cmd_response_ptr = nullptr;
  _status = 0;
}

void cmd_udp_handler::excute_cmd(command* request) {
  NR_ASSERT(request != NULL);
  NR_ASSERT(_status == 0);
  // A call while another command is running is dropped without a report, so the owner must wait
  // for status 0.
  if (!request || _status != 0) return;
  _status = 1;
  NR_LOG_AT(log(), info, this, "execute command ... ");
  try {
    // The limit is the datagram form's size.
    request->datagram = true;
    // Must follow the datagram flag, since the flag selects the form being measured.
    _encoded_length = request->size();
    if (_encoded_length > MAX_DATAGRAM)
      throw std::length_error(format("command [%s] encode length [%lu] is greater than udp packet max length [%lu].",
                                     request->name, _encoded_length, MAX_DATAGRAM));
    // An operation may be left from a command that expected no answer, as on_sent does not free
    // it; its buffer is reused.
    if (!_send_opt_ptr) {
      _send_opt_ptr = create_io_operation(MAX_DATAGRAM);
      if (!_send_opt_ptr) throw io_exception("new asyn_io_operation failed.");
    }
    // Room for a fill where the form ciphers; the encoder refuses what does
    // not fit the datagram.
    uint32_t length = std::min(MAX_DATAGRAM, _encoded_length + 16);
    // length goes in as the room allowed and comes back as the bytes written. A size of 100 allows
    // 116, while 1020 allows 1024 rather than 1036.
    request->encode(_send_opt_ptr->data(), length);
    _encoded_length = length;
    NR_LOG_AT(log(), trace, this, "command [" << request->name << "] encode ok. bytes = [" << length << "].");
    _retries_left = setting::read_int("hub", "udp_retry_times", 3);
    if (_cmd_response_ptr) {
      NR_LOG_AT(log(), warning, this, "_cmd_response_ptr should be NULL, but... _cmd_response_ptr: " << ptr(_cmd_response_ptr));
      delete _cmd_response_ptr;
      _cmd_response_ptr = nullptr;
    }
    _cmd_response_ptr = request->create_response();
    // The answer must echo this number; on_received compares it before decoding.
    if (_cmd_response_ptr) _expected_sequence = request->sequence;
    _status = 0;
    NR_LOG_AT(log(), info, this, request->to_string());
    if (!_server_ip.empty()) send_command();
    else begin_dns();
  } catch (const std::exception& e) {
    NR_LOG_AT(log(), error, this, "execute cmd exception = " << e.what());
    // _status still tells where the exception arose: 1 for encoding, 2 for starting the lookup,
    // whose objects retry then frees.
    retry(nullptr, static_cast<uint32_t>(-1));
  }
}

void cmd_udp_handler::begin_dns() {
  NR_ASSERT(_status == 0 && !_dns_resolver && !_dns_operation);
  _status = 2;
  // The lookup moves no datagram bytes, so the operation has no buffer and serves only to signal
  // completion.
  _dns_operation = create_io_operation(0);
  if (!_dns_operation) throw io_exception("new asyn_io_operation failed.");
  _dns_resolver = new asyn_dns();
  _dns_resolver->resolve(_dns_operation, _server_host);
  NR_LOG_AT(log(), trace, this, "begin to DNS [" << _server_host << "].");
}

void cmd_udp_handler::on_dns_complete() {
  asyn_dns_result result;
  if (_dns_resolver) _dns_resolver->get_result(_dns_operation, result);
  if (result.value == 0 && !result.addresses.empty()) {
    if (log().enabled(log_level::trace)) {
      std::string lines;
      for (size_t i = 0; i < result.addresses.size(); ++i)
        lines += "\r\n[" + std::to_string(i) + "][" + result.addresses[i] + "]";
      NR_LOG_AT(log(), trace, this, "DNS ok. host[" << result.host << "] = " << lines);
    }
    // Both bounds are inclusive, hence the minus one: three addresses give 0 to 2. The check for
    // an empty list above keeps the subtraction from wrapping.
    std::uniform_int_distribution<size_t> pick(0, result.addresses.size() - 1);
    _server_ip = result.addresses[pick(_random)];
    NR_LOG_AT(log(), debug, this, "DNS ok. udp server ip:port = [" << _server_ip << ":" << _server_port << "].");
    delete_dns();
    _status = 0;
    send_command();
    return;
  }
  NR_LOG_AT(log(), error, this, "DNS host[" << _server_host << "] failed. ");
  // _status is still 2 here, so this ends the command without another lookup.
  retry(nullptr, static_cast<uint32_t>(-1));
}

void cmd_udp_handler::send_command() {
  NR_ASSERT(!_server_ip.empty() && _server_port != 0 && _status == 0);
  _status = 3;
  // A re-send from on_timer can still be pending when retry comes here after a receive error. With
  // _status now 3, its completion reaches on_sent just as that of a fresh send would.
  if (_send_in_flight) return;  // its completion moves the handler on
  try {
    if (!_send_opt_ptr) throw io_exception("no datagram to send");
    NR_LOG_AT(log(), info, this, "Remote UDP Server info: " << _server_ip << ":" << _server_port);
    _send_opt_ptr->set_remote_address(string_to_ip(_server_ip), _server_port);
    _send_in_flight = true;
    _device.send(_send_opt_ptr, _encoded_length, 0);
    NR_LOG_AT(log(), debug, this, "begin to send command. bytes = [" << _encoded_length << "].");
  } catch (const std::exception& e) {
    _send_in_flight = false;
    NR_LOG_AT(log(), error, this, "request_send exception = " << e.what());
    retry(_send_opt_ptr, static_cast<uint32_t>(-1));
  }
}

void cmd_udp_handler::handle_io_complete(asyn_io_operation* operation_ptr) {
  uint32_t bytes = 0, error = 0;
  const bool ok = operation_ptr->get_result(bytes, error);
  NR_LOG_AT(log(), info, this,
            "handle_io_complete, complete_result: " << ok << ", status: " << _status
                                                    << ", result(PTR): " << ptr(operation_ptr)
                                                    << ", sending_opt_ptr: " << ptr(_send_opt_ptr)
                                                    << ", recving_opt_ptr: " << ptr(_recv_opt_ptr));
  // Cleared on success and failure alike, before retry or the switch runs, because both can lead
  // to a new send that tests this flag.
  if (operation_ptr == _send_opt_ptr) _send_in_flight = false;
  if (!ok) {
    retry(operation_ptr, error);
    return;
  }
  if (operation_ptr == _dns_operation) {
    on_dns_complete();
    return;
  }
  switch (_status) {
    case 3:
      on_sent(bytes);
      break;
    case 4:
      // Two operations can complete while waiting, the receive and a re-send from on_timer, so the
      // pointer tells them apart. A finished re-send changes nothing, as the receive is already
      // posted.
      if (operation_ptr == _send_opt_ptr)
        NR_LOG_AT(log(), debug, this, "re-send command ok. sent bytes = [" << bytes << "].");
      else
        on_received(operation_ptr, bytes);
      break;
    default:
      NR_LOG_AT(log(), error, this, "impossible switch case. status = [" << _status << "].");
      NR_ASSERT(!"impossible status");
      break;
  }
}

void cmd_udp_handler::on_sent(uint32_t bytes) {
  NR_LOG_AT(log(), info, this, "send ok. sent bytes = [" << bytes << "].");
  if (bytes != _encoded_length)
    NR_LOG_AT(log(), fatal, this, "expect send bytes[" << _encoded_length << "] != actually sent bytes[" << bytes << "].");
  // Idle before either path: begin_receive asserts it, and the owner may start its next command
  // from inside handle_response.
  _status = 0;
  if (_cmd_response_ptr) {
    begin_receive();
    return;
  }
  NR_LOG_AT(log(), info, this, "this command has no response.");
  handle_response(nullptr);
}

void cmd_udp_handler::begin_receive() {
  NR_ASSERT(_cmd_response_ptr != NULL && _status == 0);
  _status = 4;
  try {
    if (_recv_opt_ptr) delete_io_operation(_recv_opt_ptr);
    _recv_opt_ptr = create_io_operation(MAX_DATAGRAM);
    if (!_recv_opt_ptr) throw io_exception("new asyn_io_operation failed.");
    // The floor of 1 keeps a zero or negative setting from being cast to a zero or huge unsigned
    // interval; -5 becomes 1.
    const int32_t interval = std::max(setting::read_int("hub", "udp_recv_timeout_interval", 8000), 1);
    NR_LOG_AT(log(), debug, this,
              "begin to recv command [" << _cmd_response_ptr->name << "]. expected bytes = [" << MAX_DATAGRAM << "].");
    _device.receive(_recv_opt_ptr, MAX_DATAGRAM, 0);
    asyn_io_manager* m = asyn_io_manager::instance();
    // The timer repeats, so on_timer need not set it again. With the defaults of 8000 ms and 3
    // retries, ticks at about 8 and 16 seconds send again and the one at about 24 seconds fails
    // the command.
    if (!m || FAILED(m->set_timer(this, static_cast<uint32_t>(interval), RECEIVE_TIMER, true)))
      throw io_exception("the receive timer cannot be set");
    NR_LOG_AT(log(), trace, this, "set every [" << interval << "] millisec to check whether receive timeout.");
  } catch (const std::exception& e) {
    NR_LOG_AT(log(), error, this, "request_receive exception = " << e.what());
    // A null operation, when creation failed, also lands in the receive branch of retry, since
    // only the send operation is singled out there.
    retry(_recv_opt_ptr, static_cast<uint32_t>(-1));
  }
}

void cmd_udp_handler::on_received(asyn_io_operation* operation_ptr, uint32_t bytes) {
  uint32_t ip = 0;
  uint16_t port = 0;
  operation_ptr->remote_address(ip, port);
  if (ip != string_to_ip(_server_ip) || port != _server_port) {
    NR_LOG_AT(log(), warning, this,
              "ignored " << bytes << " bytes from " << ip_to_string(ip) << ":" << port << ", not the server.");
    receive_again(operation_ptr);
    return;
  }
  NR_LOG_AT(log(), info, this, "receive ok. received bytes = [" << bytes << "].");
  // The server's address alone does not make an answer: a duplicate or a late
  // answer to an earlier command, or any datagram that does not decode, is
  // dropped and the wait goes on under the same timer, with the datagram kept
  // for re-sending.
  try {
    const uint8_t* data = operation_ptr->data();
    // The sequence is the second word, bytes 4 to 7, so it needs 8 bytes to read. Shorter
    // datagrams skip the comparison and are left for decode to refuse.
    const uint32_t sequence = bytes >= 8 ? read_be32(data + 4) : 0;
    if (bytes >= 8 && sequence != _expected_sequence)
      throw std::runtime_error(
          format("decode sequence should be [%lu] but actually is [%lu].", _expected_sequence, sequence));
    _cmd_response_ptr->datagram = true;
    _cmd_response_ptr->decode(operation_ptr->data(), bytes);
  } catch (const std::exception& e) {
    NR_LOG_AT(log(), warning, this, "ignored datagram, handle_receive exception = " << e.what());
    receive_again(operation_ptr);
    return;
  }
  // The timer stops only once the answer has decoded; stopping it earlier would leave the wait
  // unbounded after a bad datagram.
  kill_timers(this);
  if (_send_opt_ptr) delete_io_operation(_send_opt_ptr);
  _send_opt_ptr = nullptr;
  _send_in_flight = false;
  NR_LOG_AT(log(), info, this, "decode ok. command = \r\n" << _cmd_response_ptr->to_string());
  _status = 0;
  NR_LOG_AT(log(), trace, this, "handle response.");
  command* response = _cmd_response_ptr;
  // Detached before the callback, so a new command or a close started from inside it cannot delete
  // the response still being read. After the callback only the local pointer is used.
  _cmd_response_ptr = nullptr;
  handle_response(response);
  delete response;
}

// Leaves the timer and the retry count alone, so a stream of stray datagrams cannot prolong the
// wait.
void cmd_udp_handler::receive_again(asyn_io_operation* operation_ptr) {
  try {
    _device.receive(operation_ptr, MAX_DATAGRAM, 0);
  } catch (const std::exception& e) {
    NR_LOG_AT(log(), error, this, "request_receive exception = " << e.what());
    retry(operation_ptr, static_cast<uint32_t>(-1));
  }
}

void cmd_udp_handler::on_timer(uint32_t timer_id) {
  if (timer_id != RECEIVE_TIMER) return;
  NR_ASSERT(_status == 4);
  if (_status != 4) return;
  NR_LOG_AT(log(), debug, this, "receive timeout.");
  // Counts before sending: from 3, two ticks re-send and the third fails.
  if (--_retries_left <= 0) {
    NR_LOG_AT(log(), error, this, "no chance to retry. notify error.");
    fail();
    return;
  }
  // The tick has used up a retry even when the earlier send is still pending and nothing new goes
  // out.
  if (_send_in_flight || !_send_opt_ptr) return;
  try {
    _send_in_flight = true;
    _device.send(_send_opt_ptr, _encoded_length, 0);
    NR_LOG_AT(log(), debug, this, "re-send command. bytes = [" << _encoded_length << "].");
  } catch (const std::exception& e) {
    _send_in_flight = false;
    NR_LOG_AT(log(), error, this, "re-send exception = " << e.what());
    // _status is 4, so this failure takes a further retry: the tick went from 3 to 2, and this
    // goes to 1. The wait continues unless none is left.
    retry(_send_opt_ptr, static_cast<uint32_t>(-1));
  }
}

// Chooses by _status, with the operation mattering only in state 4. Encoding, lookup and
// first-send failures end the command at once; retries are spent only while waiting for an answer.
void cmd_udp_handler::retry(asyn_io_operation* operation_ptr, uint32_t error_code) {
  switch (_status) {
    case 1:
      NR_LOG_AT(log(), error, this, "encode failed. error code = [" << error_code << "].");
      fail();
      return;
    case 2:
      NR_LOG_AT(log(), error, this, "DNS failed. error code = [" << error_code << "].");
      delete_dns();
      fail();
      return;
    case 3:
      NR_LOG_AT(log(), error, this, "send failed. error code = [" << error_code << "].");
      fail();
      return;
    case 4:
      if (operation_ptr && operation_ptr == _send_opt_ptr) {
        NR_LOG_AT(log(), error, this, "re-send command failed.");
        if (--_retries_left <= 0) {
          NR_LOG_AT(log(), error, this, "no chance to retry. notify error.");
          fail();
        }
        // The posted receive and its timer are still active, so a failed re-send need not restart
        // them.
        return;
      }
      NR_LOG_AT(log(), error, this, "receive failed. error code = [" << error_code << "].");
      // Tested before the decrement, unlike in on_timer: from 3, three receive errors in a row
      // each bring another send and the fourth fails.
      if (_retries_left > 0 && _send_opt_ptr) {
        // begin_receive sets the timer anew after the send, giving the new attempt a full
        // interval. A tick during state 3 would also trip the assertion in on_timer.
        kill_timers(this);
        NR_LOG_AT(log(), error, this, "still has [" << _retries_left << "] chances to retry.");
        --_retries_left;
        _status = 0;
        send_command();
      } else {
        NR_LOG_AT(log(), error, this, "no chance to retry. notify error.");
        fail();
      }
      return;
    default:
      // Still one report for the command, whatever went wrong.
      NR_LOG_AT(log(), error, this, "impossible switch case. status = [" << _status << "].");
      fail();
      return;
  }
}

// Returns to idle and frees the operations before reporting, so the owner can start another
// command from the callback. Lookup objects are not freed here, which is why the lookup branch of
// retry does that first.
void cmd_udp_handler::fail() {
  _status = 0;
  kill_timers(this);
  delete_transfer_operations();
  notify_network_error();
}

void cmd_udp_handler::notify_network_error() {
  delete _cmd_response_ptr;
  _cmd_response_ptr = nullptr;
  handle_network_error(false, 0);
}

}  // namespace netrelay
