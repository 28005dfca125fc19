// What the layer's tests share: the real frame plug-in loaded with dlopen and
// installed in the layer's holders, a way to run code on the frame thread,
// an installation with the cipher's key constant, loopback servers written
// with plain blocking sockets, concrete handlers that record their outcomes,
// and commands of both forms for the tests.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/com_utility/com_object.h"
#include "kframe/asyn_io_interfaces.h"
#include "netrelay/protocol/cmd_getconfig.h"
#include "netrelay/protocol/cmd_tcp_handler.h"
#include "netrelay/protocol/cmd_udp_handler.h"
#include "tests/support/memory_setting.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace relay_test {

using bytes = std::vector<uint8_t>;
using netrelay::command;
using config_entry = netrelay::cmd_getconfig_resp::entry;

// The key constant the test installation supplies.
inline constexpr uint32_t TEST_KEY_CONSTANT = 0x5A17C0DEu;

// The frame plug-in running, its I/O interface in asyn_io_manager and an
// in-memory settings object in the settings holder.
class relay_env {
 public:
  relay_env();
  ~relay_env();
  relay_env(const relay_env&) = delete;
  relay_env& operator=(const relay_env&) = delete;

  IAsynIoFrame* io() const { return io_.get(); }
  nimbo_test::memory_setting& settings() { return settings_; }
  nimbo_test::running_frame& frame() { return *frame_; }
  // Runs f on the frame thread and waits for it.
  void on_frame(const std::function<void()>& f);

 private:
  struct call_sink;
  nimbo_test::memory_setting settings_;
  std::unique_ptr<nimbo_test::running_frame> frame_;
  com_ptr<IAsynIoFrame> io_;
  call_sink* sink_ = nullptr;
};

// Blocking socket helpers for the servers (all with time limits).
int listen_tcp(uint16_t& port);                     // 127.0.0.1, any free port
int accept_one(int listener, int timeout_ms = 10000);  // -1 on time-out
bool read_exact(int fd, uint8_t* out, size_t n);
bytes read_exact(int fd, size_t n);                 // empty on failure
bool write_all(int fd, const void* data, size_t n);
inline bool write_all(int fd, const bytes& b) { return write_all(fd, b.data(), b.size()); }
inline bool write_all(int fd, const std::string& s) { return write_all(fd, s.data(), s.size()); }
int connect_tcp(uint16_t port);
// An HTTP request: head (through the blank line) and its body by Content-Length.
struct http_request {
  std::string head;
  bytes body;
};
std::optional<http_request> read_http_request(int fd);
// One raw command: 12-byte header and the tail its length word announces.
bytes read_raw_command(int fd);

// A server thread that accepts connections one after another and runs the
// session function on each until told to stop.
class tcp_server {
 public:
  using session = std::function<void(int fd)>;
  explicit tcp_server(session s);
  ~tcp_server();
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> current_{-1};  // shut down on destruction to end a blocked session
  std::thread thread_;
};

// The request's sequence number and id, from its clear header and tail.
struct parsed_request {
  uint32_t sequence = 0;
  uint8_t id = 0;
  bytes plain;  // deciphered
};
std::optional<parsed_request> parse_tracker(bytes message);

// A tracker-form answer (ciphered) with the given body.
bytes tracker_answer(uint32_t sequence, uint8_t id, const bytes& body);
// A configuration answer for `sequence`, ciphered.
bytes getconfig_answer(uint32_t sequence, const std::vector<config_entry>& entries);
// The HTTP answer around a body.
std::string http_answer(const bytes& body);

// Handlers that record every outcome, as a sender would (closing the
// connection after an error). Made, used and deleted on the frame thread.
struct outcome {
  bool ok = false;
  bool error_type = false;
  uint32_t code = 0;
  bool null_response = false;
  uint32_t sequence = 0;
  std::vector<std::string> texts;  // the answer's entries as "section/key=value"
};

// Entries added on the frame thread and awaited on the test's.
template <class T>
class awaited_log {
 public:
  void add(T entry) {
    std::lock_guard<std::mutex> g(mu_);
    entries_.push_back(std::move(entry));
    cv_.notify_all();
  }
  // The n-th entry (0-based); none when it does not come in time.
  std::optional<T> wait(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> g(mu_);
    if (!cv_.wait_for(g, limit, [&] { return entries_.size() > n; })) return std::nullopt;
    return entries_[n];
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu_);
    return entries_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> entries_;
};

using outcome_log = awaited_log<outcome>;

outcome outcome_of(command* response);

// Runs `send` on the frame thread and waits for the next outcome in `log`;
// a failure of the test when none comes.
outcome next_outcome(relay_env& env, outcome_log& log, const std::function<void()>& send);

class recording_tcp_handler : public netrelay::cmd_tcp_handler {
 public:
  recording_tcp_handler(const std::string& host, uint16_t port, outcome_log* log)
      : cmd_tcp_handler(host, port), log_(log) {}
  void handle_network_error(bool error_type, uint32_t error_code) override;
  void handle_response(netrelay::command* response) override;

 private:
  outcome_log* log_;
};

class recording_udp_handler : public netrelay::cmd_udp_handler {
 public:
  explicit recording_udp_handler(outcome_log* log) : log_(log) {}
  void handle_network_error(bool error_type, uint32_t error_code) override;
  void handle_response(netrelay::command* response) override;

 private:
  outcome_log* log_;
};

// A seed-form command with a body of given bytes; its answer is another.
class test_seed_command : public netrelay::pseed_command {
 public:
  explicit test_seed_command(bytes body = {}, bool cipher = false, bool answered = true);
  netrelay::command* create_response() override;
  void params_to_string(std::string& out) override;
  void encode_body(uint8_t* body, uint32_t& length) override;
  void decode_body(uint8_t* body, uint32_t length) override;
  uint32_t body_size() override { return static_cast<uint32_t>(body_.size()); }
  bool need_encrypt() override { return cipher_; }

  bytes body_;
  bool cipher_;
  bool answered_;
  std::optional<uint32_t> reported_length;  // what encode_body claims instead of the body's length
};

// A tracker-form command with a body of given bytes.
class test_tracker_command : public netrelay::stracker_command {
 public:
  explicit test_tracker_command(bytes body = {}) : body_(std::move(body)) { id = 'T'; name = "test_tracker"; }
  void params_to_string(std::string& out) override { out = "bytes: " + std::to_string(body_.size()) + "\n"; }
  void encode_body(uint8_t* body, uint32_t& length) override;
  void decode_body(uint8_t* body, uint32_t length) override { body_.assign(body, body + length); }
  uint32_t body_size() override { return static_cast<uint32_t>(body_.size()); }
  // What decompress_body left.
  const bytes& plain_buffer() const { return buffer; }

  bytes body_;
  std::optional<uint32_t> reported_length;  // what encode_body claims instead of the body's length
};

// A datagram-form seed answer with the given sequence and body.
bytes seed_datagram(uint32_t sequence, uint8_t id, const bytes& body);

}  // namespace relay_test
