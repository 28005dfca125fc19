/*
 * Carries out one command at a time over TCP, directly or through a SOCKS5 or HTTP proxy, and
 * reports either the decoded answer or a failure. excute_cmd() encodes the request and starts a
 * connect or a send; from there handle_io_complete() moves _status through 1 (connecting), 2
 * (sending) and 3 (receiving), with 0 for idle. _operation_ptr holds the buffer in use and is
 * replaced between steps, while _phase tells which part of the answer that buffer is for. One
 * timer spans the exchange, and failures end in fail(), which resets the state before the
 * callback.
 */
#include "netrelay/protocol/cmd_tcp_handler.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "netrelay/asyn_io_frame/timeout_handler.h"
#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/common/string_utility.h"
#include "netrelay/protocol/cmd_bytes_stream.h"
#include "netrelay/protocol/command.h"
#include "netrelay/sim_class/asyn_io_manager.h"
#include "netrelay/sim_class/setting.h"

namespace netrelay {
namespace {

// Guards g_proxy, which the handlers share; each handler works on its own copy, taken under this
// lock.
std::mutex g_proxy_mu;
proxy_record g_proxy;

net_logger& log() {
  static net_logger l("cmd_tcp_handler(ba)");
  return l;
}

const void* ptr(const void* p) { return p; }

// Most significant byte first, whatever the host's byte order: 00 00 01 02 gives 258.
uint32_t read_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Folds ASCII letters alone, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "HTTP/1.x 200 ..." as the first line of the head.
bool status_is_200(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  if (line.substr(0, 5) != "HTTP/") return false;
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  const std::string_view rest = line.substr(sp + 1);
  // The character after the code must be a space or the end of the line: "HTTP/1.1 200 OK" passes,
  // "HTTP/1.1 2000" does not.
  return rest.substr(0, 3) == "200" && (rest.size() == 3 || rest[3] == ' ');
}

// The value of the head's Content-Length field; false when there is none.
bool content_length_field(std::string_view head, std::string_view& value) {
  // Starting at the first line break skips the status line. The first matching field wins, and a
  // last line without a break ends the loop through npos.
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "Content-Length")) {
      value = trim(line.substr(colon + 1));
      return true;
    }
    pos = end;
  }
  return false;
}

// Decimal digits up to the first other character; 0 without digits; capped
// one past `limit` so a long number cannot wrap.
uint64_t parse_length(std::string_view text, uint64_t limit) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > limit) return limit + 1;
  }
  return v;
}

}  // namespace

// The exchange's time-out has a timer sink of its own, so that a derived
// class may take frame timers of its own ids beside it.
class cmd_tcp_handler::exchange_timer : public timeout_handler {
 public:
  // The owner holds this timer and is held back by a plain pointer, so the timer must be disarmed
  // before the owner goes; close() does that.
  explicit exchange_timer(cmd_tcp_handler* owner) : _owner(owner) {}
  void on_timer(uint32_t) override { _owner->on_exchange_timeout(); }

 private:
  cmd_tcp_handler* _owner;
};

// A proxy record without a host or port, or of another type, is ignored and the previous one stays
// in force. NO_PROXY is accepted whatever its other fields hold.
void cmd_tcp_handler::set_proxy_info(const proxy_record& proxy) {
  std::lock_guard<std::mutex> g(g_proxy_mu);
  if (proxy.type == NO_PROXY) g_proxy = proxy;
  else if ((proxy.type == SOCKS5 || proxy.type == HTTP_PROXY) && !proxy.host.empty() && proxy.port != 0)
    g_proxy = proxy;
}

void cmd_tcp_handler::get_proxy_info(proxy_record& proxy) {
  std::lock_guard<std::mutex> g(g_proxy_mu);
  proxy = g_proxy;
}

cmd_tcp_handler::cmd_tcp_handler(const std::string& host, uint16_t port)
    : _host(host), _port(port), _timer(std::make_unique<exchange_timer>(this)) {
  get_proxy_info(_proxy);
}

cmd_tcp_handler::~cmd_tcp_handler() { close(); }

// Also clears _length and _phase, so a caller that swaps in a new operation must set both after
// this call, and must first copy what it needs from the old buffer.
void cmd_tcp_handler::close_operation() {
  NR_LOG_AT(log(), info, this, "close the asyn operation. _operation_ptr: " << ptr(_operation_ptr));
  if (_operation_ptr) {
    delete_io_operation(_operation_ptr);
    _operation_ptr = nullptr;
    _length = 0;
  }
  _phase = phase::none;
}

void cmd_tcp_handler::close_connection() {
  if (!_socket_ptr) return;
  NR_LOG_AT(log(), info, this, "close the tcp connection. _socket_ptr: " << ptr(_socket_ptr));
  _socket_ptr->close();
  delete _socket_ptr;
  _socket_ptr = nullptr;
}

// Zero and negative settings give the default, and large ones are cut to the longest time a frame
// timer accepts.
uint32_t cmd_tcp_handler::exchange_timeout() {
  const int32_t ms = setting::read_int("backend_agent", "cmd_tcp_timeout", DEFAULT_TIMEOUT_MS);
  if (ms <= 0) return DEFAULT_TIMEOUT_MS;
  return std::min(static_cast<uint32_t>(ms), framework::MAX_TIMER_MILLISECOND);
}

void cmd_tcp_handler::arm_timeout() {
  const uint32_t ms = exchange_timeout();
  asyn_io_manager* m = asyn_io_manager::instance();
  if (ms == 0 || !m) return;
  // If the timer cannot be set, the exchange goes on without a time limit; the flag keeps
  // disarm_timeout() from killing a timer that was not set.
  _timer_armed = SUCCEEDED(m->set_timer(_timer.get(), ms, 0, false));
}

void cmd_tcp_handler::disarm_timeout() {
  if (!_timer_armed) return;
  _timer_armed = false;
  if (asyn_io_manager* m = asyn_io_manager::instance()) m->kill_timer(_timer.get(), 0);
}

void cmd_tcp_handler::on_exchange_timeout() {
  // The timer has fired, so the flag is cleared first and the disarm_timeout() inside fail() has
  // nothing to kill.
  _timer_armed = false;
  if (_status == 0) return;  // the outcome came first
  NR_LOG_AT(log(), error, this,
            "no outcome within [" << exchange_timeout() << "] millisec. status = [" << _status << "].");
  // The pending operation goes with its connection and reports nothing.
  close_operation();
  // With the socket gone, the next command opens a new connection, so a late answer to this one
  // cannot be taken for its answer.
  close_connection();
  fail(false, 0);
}

// Leaves the handler idle and ready for another excute_cmd(). The pending answer object is deleted
// here directly, without passing through notify_network_error(), so the callbacks are not run.
void cmd_tcp_handler::close() {
  disarm_timeout();
  close_operation();
  close_connection();
  NR_LOG_AT(log(), info, this, "cmd_tcp_handler::close(), _cmd_response_ptr: " << ptr(_cmd_response_ptr));
  delete _cmd_response_ptr;
  _cmd_response_ptr = nullptr;
  _status = 0;
  _length = 0;
  _http_header_received_bytes = 0;
}

// Must be called while idle; a call during an exchange, or with null, returns without any report.
// The request is used during this call and is not deleted here. A failure to encode or to start
// the I/O reaches handle_network_error() before this method returns, so callers must be ready for
// the callback at once.
void cmd_tcp_handler::excute_cmd(command* request) {
  NR_ASSERT(_status == 0);
  NR_ASSERT(request != NULL);
  if (_status != 0 || !request) return;
  NR_LOG_AT(log(), info, this, "send command [" << request->to_string() << "]");
  if (!encode_request(request)) {
    NR_LOG_AT(log(), error, this, "create asyn operation failed.");
    close_operation();
    fail(false, 0);
    return;
  }
  NR_ASSERT(_cmd_response_ptr == NULL);
  delete _cmd_response_ptr;
  _cmd_response_ptr = request->create_response();
  // Kept apart from the pointer so that the send completion can tell a command without an answer
  // from one that must start a receive.
  _expects_answer = _cmd_response_ptr != nullptr;
  _wrap = request->wrap_with_http();
  NR_LOG_AT(log(), info, this, "in excute_cmd(), _cmd_response_ptr: " << ptr(_cmd_response_ptr));
  // Armed once for connect, send and receive together; the later steps do not restart it.
  arm_timeout();
  // A socket left open by an earlier command is used again, which skips the connect and the proxy
  // lookup in it.
  if (!_socket_ptr) connect();
  else send_request();
}

bool cmd_tcp_handler::encode_request(command* request) {
  close_operation();
  try {
    // Computed in 64 bits, so that doubling a very large size() cannot wrap and slip under the
    // limit tested next.
    const uint64_t capacity = 2 * (static_cast<uint64_t>(request->size()) + COMMAND_HEADER) + 18;
    if (capacity > 2ull * MAX_ANSWER + 64) throw io_exception("command too long");
    _operation_ptr = create_io_operation(static_cast<uint32_t>(capacity));
    if (!_operation_ptr) {
      NR_LOG_AT(log(), error, this, "new asyn_io_operation failed.");
      return false;
    }
    request->set_encrypt(true);
    request->datagram = false;
    // Passed in as the room available; encode() replaces it with the bytes written, and that count
    // is what gets sent.
    uint32_t length = static_cast<uint32_t>(capacity);
    request->encode(_operation_ptr->data(), length);
    _length = length;
    NR_LOG_AT(log(), trace, this, "command [" << request->name << "] encode ok. bytes = [" << _length << "]");
    return true;
  } catch (const std::exception& e) {
    NR_LOG_AT(log(), error, this, "encode exception = " << e.what());
    return false;
  }
}

void cmd_tcp_handler::connect() {
  // Read again for each new connection, so a changed proxy takes effect at the next connect and
  // not on a socket already open.
  get_proxy_info(_proxy);
  NR_LOG_AT(log(), info, this,
            "set proxy. type = [" << proxy_type_name(_proxy.type) << "], host = [" << _proxy.host << "], port = ["
                                  << _proxy.port << "], user = [" << _proxy.user << "]");
  const bool via_http_proxy = _proxy.type == HTTP_PROXY;
  // With an HTTP proxy the socket goes to the proxy, and the real server is named in the request
  // line by envelope(). With SOCKS5 the device is given the proxy, and the connect names the real
  // server.
  const std::string& target_host = via_http_proxy ? _proxy.host : _host;
  const uint16_t target_port = via_http_proxy ? _proxy.port : _port;
  NR_LOG_AT(log(), info, this, "begin to connect [" << target_host << ":" << target_port << "]");
  _status = 1;
  try {
    NR_ASSERT(_socket_ptr == NULL);
    if (_proxy.type == SOCKS5)
      _socket_ptr = new asyn_socks_socket_device(SOCKS5, _proxy.host, _proxy.port, _proxy.user, _proxy.password);
    else
      _socket_ptr = new asyn_tcp_device_imp();
    // The operation that holds the encoded request serves the connect too.
    _socket_ptr->connect(target_host, target_port, _operation_ptr, CONNECT_VALUE);
  } catch (const std::exception& e) {
    NR_LOG_AT(log(), error, this, "asyn connect exception = " << e.what());
    fail(false, 0);
  }
}

// Decides both whether the request gets an HTTP head and how the answer is read, so _proxy and
// _wrap must not change between send and receive. Any proxy forces HTTP; a direct connection uses
// it when the request asked for it.
bool cmd_tcp_handler::wrapped() const {
  if (_proxy.type == SOCKS5 || _proxy.type == HTTP_PROXY) return true;
  return _proxy.type == NO_PROXY && _wrap;
}

// Content-Length is taken from _length, so this must run while _length still counts the encoded
// command alone, before the head is added to it.
std::string cmd_tcp_handler::envelope(bool for_log) {
  const bool via_http_proxy = _proxy.type == HTTP_PROXY;
  const std::string port = std::to_string(_port);
  std::string head = via_http_proxy ? "POST http://" + _host + ":" + port + "/ HTTP/1.1\r\n" : "POST / HTTP/1.1\r\n";
  std::string host = _host;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  // On a direct connection the Host field carries the peer's address; if that cannot be had, or a
  // proxy is in use, it carries the configured host.
  if (_proxy.type == NO_PROXY && _socket_ptr && _socket_ptr->remote_address(peer)) host = ip_to_string(peer.sin_addr.s_addr);
  head += "Host: " + host + ":" + port + "\r\n";
  // The credentials never reach a log line.
  if (via_http_proxy && !_proxy.user.empty() && !for_log)
    head += "Proxy-Authorization: Basic " + base64_encode(_proxy.user + ":" + _proxy.password) + "\r\n";
  head += "Content-type: application/octet-stream\r\n";
  head += "Content-Length: " + std::to_string(_length) + "\r\n";
  head += "Connection: Keep-Alive\r\n";
  head += "\r\n";
  return head;
}

void cmd_tcp_handler::send_request() {
  NR_ASSERT(_operation_ptr != NULL);
  if (!_operation_ptr) return;
  _status = 2;
  try {
    // Thrown rather than returned, so that a refusal takes the same path as a failed send and is
    // reported.
    if (!allow_send()) throw io_exception("send refused");
    if (wrapped()) {
      const std::string head = envelope(false);
      NR_LOG_AT(log(), trace, this, "wrapped http header = \r\n" << envelope(true));
      const uint32_t total = static_cast<uint32_t>(head.size()) + _length;
      asyn_io_operation* op = create_io_operation(total);
      if (!op) throw io_exception("new asyn_io_operation failed.");
      std::memcpy(op->data(), head.data(), head.size());
      // The order matters: the command is copied out before close_operation() frees its buffer and
      // zeroes _length, and _length is set to the new total afterwards. A 150-byte head and a
      // 60-byte command give 210.
      std::memcpy(op->data() + head.size(), _operation_ptr->data(), _length);
      close_operation();
      _operation_ptr = op;
      _length = total;
    }
    NR_LOG_AT(log(), debug, this, "begin to send command. expect send [" << _length << "] bytes.");
    _socket_ptr->send_all(_operation_ptr, _length, 0);
  } catch (const std::exception& e) {
    NR_LOG_AT(log(), error, this, "send exception = " << e.what());
    fail(false, 0);
  }
}

void cmd_tcp_handler::handle_io_complete(asyn_io_operation* operation_ptr) {
  NR_ASSERT(operation_ptr == _operation_ptr);
  // A completion of an operation that has since been replaced is dropped, so it cannot advance the
  // current exchange.
  if (operation_ptr != _operation_ptr) return;
  uint32_t bytes = 0, error = 0;
  bool ok = operation_ptr->get_result(bytes, error);
  // A receive that succeeds with no bytes means the peer closed the connection; no more of the
  // answer can come, so it counts as a failure.
  if (ok && bytes == 0 && operation_ptr->kind() == IO_RECEIVE) {
    NR_LOG_AT(log(), error, this, "received 0 bytes. remote socket gracefully closed.");
    ok = false;
  }
  if (!ok) {
    // True for a failed connect or receive, false for a failed send. Failures found elsewhere,
    // such as a time-out or a bad answer, are reported with false and code 0.
    bool error_type = false;
    switch (_status) {
      case 1:
        NR_LOG_AT(log(), error, this, "connect failed. error_code = [" << error << "]");
        error_type = true;
        break;
      case 2:
        NR_LOG_AT(log(), error, this, "send failed. error_code = [" << error << "]");
        break;
      case 3:
        NR_LOG_AT(log(), error, this, "receive failed. error_code = [" << error << "]");
        error_type = true;
        break;
      default:
        NR_ASSERT(!"completion while idle");
        break;
    }
    fail(error_type, error);
    return;
  }
  const uint32_t status = _status;
  // Cleared before the next step begins; a step that starts more I/O must set _status again, or
  // its completion would be taken as impossible.
  _status = 0;
  switch (status) {
    case 1: {
      NR_LOG_AT(log(), info, this, "connect ok.");
      sockaddr_in local{}, remote{};
      local.sin_family = remote.sin_family = AF_INET;
      if (_socket_ptr->local_address(local))
        NR_LOG_AT(log(), info, this, "local ip & port = [" << sockaddr_to_string(local) << "]");
      else
        NR_LOG_AT(log(), warning, this, "get local ip & port failed.");
      if (_socket_ptr->remote_address(remote))
        NR_LOG_AT(log(), info, this, "remote ip & port = [" << sockaddr_to_string(remote) << "]");
      else
        NR_LOG_AT(log(), warning, this, "get remote ip & port failed.");
      send_request();
      break;
    }
    case 2:
      NR_LOG_AT(log(), info, this, "send ok. sent bytes = [" << bytes << "]");
      if (!_expects_answer) {
        // Nothing to wait for: the command is done once its bytes are out.
        close_operation();
        disarm_timeout();
        // Last on purpose: the state is already idle and no member is used afterwards, so the
        // callback may start another command.
        handle_response(nullptr);
        return;
      }
      begin_receive();
      break;
    case 3:
      NR_LOG_AT(log(), info, this, "receive ok. received bytes = [" << bytes << "]");
      if (_phase == phase::http_head || _phase == phase::http_body) on_http_received(bytes);
      else on_command_received();
      break;
    default:
      NR_LOG_AT(log(), error, this, "impossible status = [" << status << "]");
      NR_ASSERT(!"impossible status");
      break;
  }
}

void cmd_tcp_handler::begin_receive() {
  close_operation();
  _status = 3;
  const bool http = wrapped();
  // An HTTP head has no known length, so it is read in whatever pieces arrive into a large buffer.
  // The plain command header has a fixed size and is awaited in full.
  _operation_ptr = create_io_operation(http ? HTTP_HEAD_BUFFER : COMMAND_HEADER);
  if (!_operation_ptr) {
    NR_LOG_AT(log(), error, this, "new asyn_io_operation failed.");
    fail(false, 0);
    return;
  }
  if (http) {
    _phase = phase::http_head;
    NR_LOG_AT(log(), debug, this, "begin to receive http response.");
    _http_header_received_bytes = 0;
    continue_receive(HTTP_HEAD_MAX_LENGTH, 0, false);
  } else {
    _phase = phase::command_header;
    NR_LOG_AT(log(), debug, this, "begin to receive command header.");
    continue_receive(COMMAND_HEADER, 0, true);
  }
}

void cmd_tcp_handler::continue_receive(uint32_t count, uint32_t offset, bool all) {
  try {
    if (all) _socket_ptr->receive_all(_operation_ptr, count, offset);
    else _socket_ptr->receive(_operation_ptr, count, offset);
  } catch (const std::exception& e) {
    NR_LOG_AT(log(), error, this, "asyn socket read exception = " << e.what());
    fail(false, 0);
  }
}

void cmd_tcp_handler::log_received_text(const char* first_line) {
  NR_LOG_AT(log(), error, this, first_line);
  if (!log().enabled(log_level::error) || !_operation_ptr) return;
  const auto* data = reinterpret_cast<const char*>(_operation_ptr->data());
  NR_LOG_AT(log(), error, this, std::string(data, _http_header_received_bytes));
}

void cmd_tcp_handler::on_http_received(uint32_t bytes) {
  if (_phase == phase::http_body) {
    decode_response(_operation_ptr->data(), _operation_ptr->length());
    return;
  }
  NR_LOG_AT(log(), debug, this, "received http response.");
  // The count runs over all the receives so far, and the search below covers the whole text again,
  // because the blank line may be split between two pieces.
  const uint32_t received = _http_header_received_bytes + bytes;
  _http_header_received_bytes = received;
  uint8_t* data = _operation_ptr->data();
  // Received may reach HTTP_HEAD_MAX_LENGTH, so HTTP_HEAD_BUFFER must be at least one byte larger
  // to hold this terminator.
  data[received] = 0;
  const std::string_view text(reinterpret_cast<const char*>(data), received);
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (received >= HTTP_HEAD_MAX_LENGTH) {
      NR_LOG_AT(log(), error, this,
                "buffer is full but no HTTP_HEAD_END. _http_header_received_bytes: "
                    << received << ", HTTP_HEAD_MAX_LENGTH: " << HTTP_HEAD_MAX_LENGTH);
      log_received_text("received text:");
      fail(false, 0);
      return;
    }
    NR_LOG_AT(log(), info, this, "continue recv the http_header, _http_header_received_bytes: " << received);
    _status = 3;
    // Asks for the room still left and appends behind what is there; the check above ensures that
    // the room is not zero.
    continue_receive(HTTP_HEAD_MAX_LENGTH - received, received, false);
    return;
  }
  const uint32_t head_length = static_cast<uint32_t>(end + 4);
  const std::string_view head = text.substr(0, head_length);
  std::string_view length_text;
  // The body's end is known from this field alone, so an answer without it is refused, whatever
  // its status.
  if (!content_length_field(head, length_text)) {
    log_received_text("find http content length failed.");
    fail(false, 0);
    return;
  }
  if (!status_is_200(head)) {
    log_received_text("find http 200 ok failed.");
    fail(false, 0);
    return;
  }
  const uint64_t content_length = parse_length(length_text, MAX_ANSWER);
  // Zero stands both for a stated length of 0 and for a value that does not begin with a digit.
  if (content_length == 0) {
    log_received_text("content length 0.error!");
    fail(false, 0);
    return;
  }
  if (content_length > MAX_ANSWER) {
    NR_LOG_AT(log(), error, this, "content length " << length_text << " is above the limit " << MAX_ANSWER << ".");
    fail(false, 0);
    return;
  }
  const uint32_t length = static_cast<uint32_t>(content_length);
  NR_LOG_AT(log(), debug, this, "http content length = [" << length << "]");
  NR_LOG_AT(log(), debug, this, "response http header [" << head_length << "] bytes = \r\n" << head);
  // Body bytes that arrived along with the head. With 200 bytes received and a head of 150, got is
  // 50; a Content-Length of 80 then leaves 30 to read at offset 50.
  const uint32_t got = received - head_length;
  // One command is outstanding, so bytes beyond the stated length cannot belong to its answer and
  // the whole is refused.
  if (got > length) {
    NR_LOG_AT(log(), error, this, "The response is not from quillnet's Server.");
    NR_LOG_AT(log(), error, this,
              "http_header_received_bytes: " << received << ", received_cmd_length: " << got
                                             << ", content_length: " << length);
    fail(false, 0);
    return;
  }
  if (got == length) {
    decode_response(data + head_length, length);
    return;
  }
  _status = 3;
  asyn_io_operation* body = create_io_operation(length);
  if (!body) {
    NR_LOG_AT(log(), error, this, "new asyn_io_operation failed.");
    fail(false, 0);
    return;
  }
  // Must come before close_operation(), which frees the buffer that data, head and length_text
  // point into.
  std::memcpy(body->data(), data + head_length, got);
  close_operation();
  _operation_ptr = body;
  _phase = phase::http_body;
  NR_LOG_AT(log(), trace, this, "begin to receive un-received command part [" << length - got << "] bytes.");
  continue_receive(length - got, got, true);
}

// Runs twice for a plain answer: first with the header, which tells the body's length, then with
// the complete command.
void cmd_tcp_handler::on_command_received() {
  if (_phase == phase::command_body) {
    decode_response(_operation_ptr->data(), _operation_ptr->length());
    return;
  }
  const uint8_t* data = _operation_ptr->data();
  const uint32_t version = read_be32(data), sequence = read_be32(data + 4), body_len = read_be32(data + 8);
  // Added in 64 bits, so a body_len of 0xFFFFFFFF exceeds the limit below instead of wrapping to a
  // small size.
  const uint64_t total = static_cast<uint64_t>(body_len) + COMMAND_HEADER;
  NR_LOG_AT(log(), trace, this,
            "received command header. version=[" << version << "], seq=[" << sequence << "], body_len=[" << body_len
                                                 << "].");
  _status = 3;
  if (total > MAX_ANSWER || body_len == 0) {
    NR_LOG_AT(log(), error, this, "body_len: " << total << " is invalid.");
    fail(false, 0);
    return;
  }
  asyn_io_operation* whole = create_io_operation(static_cast<uint32_t>(total));
  if (!whole) {
    NR_LOG_AT(log(), error, this, "new asyn_io_operation failed.");
    fail(false, 0);
    return;
  }
  // The header is copied to the front of the new buffer and the body is received behind it,
  // because decode() is given the command in one piece, header included.
  std::memcpy(whole->data(), data, COMMAND_HEADER);
  close_operation();
  _operation_ptr = whole;
  _phase = phase::command_body;
  NR_LOG_AT(log(), trace, this, "begin to receive command body. expected bytes = [" << body_len << "]");
  continue_receive(body_len, COMMAND_HEADER, true);
}

void cmd_tcp_handler::decode_response(const uint8_t* data, uint32_t length) {
  NR_LOG_AT(log(), info, this, "in decode_response(), _cmd_response_ptr: " << ptr(_cmd_response_ptr));
  _status = 0;
  if (!_cmd_response_ptr) {
    fail(false, 0);
    return;
  }
  try {
    _cmd_response_ptr->set_encrypt(true);
    _cmd_response_ptr->datagram = false;
    // decode may work in place: hand it a copy it owns.
    std::vector<uint8_t> bytes(data, data + length);
    _cmd_response_ptr->decode(bytes.data(), length);
    NR_LOG_AT(log(), info, this, "received command[" << _cmd_response_ptr->to_string() << "]");
  } catch (const std::exception& e) {
    NR_LOG_AT(log(), error, this, "decode exception = " << e.what());
    // The half-decoded answer object still belongs to _cmd_response_ptr here, so
    // notify_network_error() deletes it.
    fail(false, 0);
    return;
  }
  command* response = _cmd_response_ptr;
  // Ownership moves to the local variable before the callback, so handle_response() may start
  // another command or call close() without the answer being deleted twice. The object goes when
  // the callback returns, so the callback must not keep the pointer.
  _cmd_response_ptr = nullptr;
  disarm_timeout();
  handle_response(response);
  delete response;
}

// Sets the handler idle and stops the timer before the callback, so that handle_network_error()
// may start another command. Callers return right after it, since the state may have changed by
// then. The operation and the socket are left as they are.
void cmd_tcp_handler::fail(bool error_type, uint32_t error_code) {
  _status = 0;
  disarm_timeout();
  notify_network_error(error_type, error_code);
}

void cmd_tcp_handler::notify_network_error(bool error_type, uint32_t error_code) {
  NR_LOG_AT(log(), info, this,
            "notify_handle_network_error(), _operation_ptr: " << ptr(_operation_ptr) << ", _socket_ptr: "
                                                              << ptr(_socket_ptr) << ", _cmd_response_ptr: "
                                                              << ptr(_cmd_response_ptr) << ", all should not be NULL!");
  if (_cmd_response_ptr) {
    // Called before the delete, because the name passed on belongs to the answer object. It runs
    // ahead of handle_network_error(), and is skipped when no answer was pending.
    on_response_dropped(_cmd_response_ptr->name);
    delete _cmd_response_ptr;
    _cmd_response_ptr = nullptr;
  }
  handle_network_error(error_type, error_code);
}

}  // namespace netrelay
