/*
 * Runs the real frame plug-in for a test and supplies the loopback peers, messages and recording
 * handlers around it. A global test environment writes the installation's key constant before the
 * first test, so that the cipher calls in the message builders can work. Each relay_env then
 * starts a frame and fills the layer's holders on the frame thread; on_frame is the way from the
 * test's thread to that one. Servers run on threads of their own with blocking sockets. Outcomes
 * come back through a log that the test waits on.
 */
#include "netrelay/tests/relay_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "netrelay/protocol/cmd_bytes_stream.h"
#include "netrelay/protocol/message_codec.h"
#include "netrelay/sim_class/asyn_io_manager.h"
#include "netrelay/sim_class/setting.h"
#include "platform/install_config.h"
#include "tests/support/temp_dir.h"

namespace relay_test {

const char* const KFRAME = NIMBO_BIN_DIR "/kframe.so";

// ---- the installation of the test process

namespace {

class install_environment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<nimbo_test::temp_dir>();
    // The order matters: the file has to be there before the folder is announced, and the constant
    // is read again only after both.
    nimbo_test::write_file(*dir_ / platform::INSTALL_CONFIG_FILE,
                           "[install]\n" + std::string(netrelay::INSTALL_RELAY_KEY_CONSTANT) + " = " +
                               std::to_string(TEST_KEY_CONSTANT) + "\n");
    platform::set_install_folder(dir_->str());
    netrelay::reload_relay_key_constant();
  }
  void TearDown() override {
    // The folder is unset before the directory it names is deleted.
    platform::set_install_folder("");
    dir_.reset();
  }

 private:
  std::unique_ptr<nimbo_test::temp_dir> dir_;
};

// Registered during static initialisation, so it is in place before the tests run. The test
// framework owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_install = ::testing::AddGlobalTestEnvironment(new install_environment);

}  // namespace

// ---- the frame

struct relay_env::call_sink : framework::com_object<IAsynMessageEvents> {
  // The payload is the address of the function given to on_frame, called here on the frame thread.
  HRESULT OnMessage(int32_t, void* payload, intptr_t) override {
    (*static_cast<const std::function<void()>*>(payload))();
    return S_OK;
  }
  // Nothing to free: the function still belongs to the caller of on_frame.
  HRESULT OnMessageRelease(int32_t, void*, intptr_t) override { return S_OK; }
};

relay_env::relay_env() {
  frame_ = std::make_unique<nimbo_test::running_frame>(KFRAME);
  // As the plug-in asks for it: from the host, by the interface's id.
  frame_->host().QueryObject(IAsynIoFrame::iid, io_.put_void());
  if (!io_) throw std::runtime_error("the frame offers no I/O interface");
  // Held by a plain pointer, so the destructor has to Release it by hand.
  sink_ = new call_sink();
  io_->AttachMessageEvents(sink_);
  on_frame([this] {
    netrelay::asyn_io_manager::create(io_.get());
    // The holder gets only a pointer to settings_. That member is declared first and so destroyed
    // last, after the destructor has emptied the holder.
    netrelay::setting::create(&settings_);
  });
}

// The constructor's steps in reverse. The holders are emptied while on_frame still works, which
// needs the sink attached and the frame running; io_ is dropped before the frame it came from.
relay_env::~relay_env() {
  on_frame([] {
    netrelay::setting::destroy();
    netrelay::asyn_io_manager::destroy();
  });
  io_->DetachMessageEvents(sink_);
  sink_->Release();
  io_.reset();
  frame_.reset();
}

// Passing the address of f is enough because the call returns only after f has run. For the same
// reason callers may capture locals by reference. The const_cast only satisfies the payload's
// type; OnMessage casts back to a const function.
void relay_env::on_frame(const std::function<void()>& f) {
  int32_t result = 0;
  io_->SendAsynMessage(sink_, 0, const_cast<std::function<void()>*>(&f), &result);
}

// ---- sockets

int listen_tcp(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the system picks a free one, which getsockname reads back for the caller.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int accept_one(int listener, int timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return -1;
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Ends a read from a silent peer after ten seconds, so a session cannot block for ever.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  return fd;
}

// False when the peer closes, on an error or on a time-out; what was read until then does not make
// a success. Asking for 0 bytes succeeds without touching the socket.
bool read_exact(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// An empty result means failure or n == 0, so callers that may ask for 0 bytes compare the size
// with n.
bytes read_exact(int fd, size_t n) {
  bytes b(n);
  if (!read_exact(fd, b.data(), n)) return {};
  return b;
}

bool write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  while (sent < n) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test process.
    const ssize_t r = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

int connect_tcp(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::optional<http_request> read_http_request(int fd) {
  http_request r;
  uint8_t c = 0;
  while (r.head.size() < 65536) {
    // One byte at a time, so nothing behind the blank line is consumed: the body, and a later
    // request on the same connection, stay in the socket.
    if (!read_exact(fd, &c, 1)) return std::nullopt;
    r.head.push_back(static_cast<char>(c));
    if (r.head.size() >= 4 && r.head.compare(r.head.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  const size_t at = r.head.find("Content-Length: ");
  if (at == std::string::npos) return std::nullopt;
  // 16 is the length of "Content-Length: "; stoul stops at the carriage return after the digits.
  const size_t length = std::stoul(r.head.substr(at + 16));
  r.body = read_exact(fd, length);
  if (r.body.size() != length) return std::nullopt;
  return r;
}

bytes read_raw_command(int fd) {
  bytes head = read_exact(fd, 12);
  if (head.empty()) return {};
  const uint32_t tail = static_cast<uint32_t>(head[8]) << 24 | head[9] << 16 | head[10] << 8 | head[11];
  bytes rest = read_exact(fd, tail);
  // Compared by size, since a command with a tail of 0 bytes is valid and also gives an empty
  // vector.
  if (rest.size() != tail) return {};
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

tcp_server::tcp_server(session s) {
  // Listening starts before the thread does, so port() is valid after construction and a client
  // may connect before the first accept.
  listener_ = listen_tcp(port_);
  thread_ = std::thread([this, s] {
    while (!stop_) {
      // The short limit is what lets the loop notice stop_ while no client comes.
      const int fd = accept_one(listener_, 50);
      if (fd < 0) continue;
      ++connections_;
      current_ = fd;
      s(fd);
      // Cleared before the close, because the system may hand out the same descriptor number again
      // afterwards.
      current_ = -1;
      ::close(fd);
    }
  });
}

// Senders often outlive the server in a test and keep their connection open, so a session may be
// blocked in a read. The shutdown wakes it, and the listener is closed only after the join, when
// the thread no longer uses it.
tcp_server::~tcp_server() {
  stop_ = true;
  const int fd = current_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

// ---- messages

namespace {
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put_be32(bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// Header words are big-endian, but the counts and string lengths inside a configuration answer are
// little-endian.
void put_le32(bytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void put_string(bytes& b, const std::string& s) {
  put_le32(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
}  // namespace

std::optional<parsed_request> parse_tracker(bytes message) {
  if (message.size() < 12) return std::nullopt;
  uint32_t length = static_cast<uint32_t>(message.size());
  // Sixteen spare bytes stay behind the message while decrypt_body works in place. length starts
  // as the real size and comes back as the plain one, to which the vector is then cut.
  message.resize(message.size() + 16);
  if (!command::decrypt_body(message.data(), length) || length < 19) return std::nullopt;
  message.resize(length);
  parsed_request r;
  r.sequence = be32(message.data() + 4);
  // Byte 12 is the first one behind the header and is read only after deciphering.
  r.id = message[12];
  r.plain = std::move(message);
  return r;
}

bytes tracker_answer(uint32_t sequence, uint8_t id, const bytes& body) {
  bytes m;
  put_be32(m, 101);
  put_be32(m, sequence);
  // The length word counts the id, the six zero bytes and the body: for "re:A" it is 7 + 4 = 11,
  // and the plain message has 23 bytes.
  put_be32(m, static_cast<uint32_t>(7 + body.size()));
  m.push_back(id);
  for (int i = 0; i < 6; ++i) m.push_back(0);  // client version, flags
  m.insert(m.end(), body.begin(), body.end());
  uint32_t length = static_cast<uint32_t>(m.size());
  // Room for the ciphered text to grow; encrypt_body updates length, and the second resize cuts
  // the rest off.
  m.resize(m.size() + 16);
  command::encrypt_body(m.data(), length);
  m.resize(length);
  return m;
}

bytes getconfig_answer(uint32_t sequence, const std::vector<config_entry>& entries) {
  bytes body;
  body.push_back(0);
  // Each string is its length and then its bytes: "system" becomes 6, 0, 0, 0 and six letters.
  put_le32(body, static_cast<uint32_t>(entries.size()));
  for (const auto& [section, key, value] : entries) {
    put_string(body, section);
    put_string(body, key);
    put_string(body, value);
  }
  return tracker_answer(sequence, '8', body);
}

std::string http_answer(const bytes& body) {
  std::string a = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n";
  a.append(body.begin(), body.end());
  return a;
}

// Unlike the tracker form there is no length word; the datagram's own size marks the end of the
// body.
bytes seed_datagram(uint32_t sequence, uint8_t id, const bytes& body) {
  bytes m;
  put_be32(m, 101);
  put_be32(m, sequence);
  m.push_back(id);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// ---- outcomes

outcome next_outcome(relay_env& env, outcome_log& log, const std::function<void()>& send) {
  // Counted before sending, so the wait is for the first outcome added after this point. An
  // earlier command still under way would be taken for this one's.
  const size_t n = log.count();
  env.on_frame(send);
  std::optional<outcome> o = log.wait(n);
  if (!o) ADD_FAILURE() << "no outcome";
  return o.value_or(outcome());
}

outcome outcome_of(command* response) {
  outcome o;
  o.ok = true;
  // A missing response is still a success, as for a command that expects no answer.
  o.null_response = response == nullptr;
  if (!response) return o;
  o.sequence = response->sequence;
  if (auto* config = dynamic_cast<netrelay::cmd_getconfig_resp*>(response)) {
    for (const auto& [section, key, value] : config->entries) o.texts.push_back(section + "/" + key + "=" + value);
  } else if (auto* seed = dynamic_cast<test_seed_command*>(response)) {
    o.texts.push_back(std::string(seed->body_.begin(), seed->body_.end()));
  }
  return o;
}

void recording_tcp_handler::handle_network_error(bool error_type, uint32_t error_code) {
  outcome o;
  o.error_type = error_type;
  o.code = error_code;
  // As the sender does after an error.
  close_connection();
  // Added after the close, so a test woken by this entry finds the connection already closed.
  log_->add(o);
}

void recording_tcp_handler::handle_response(command* response) { log_->add(outcome_of(response)); }

void recording_udp_handler::handle_network_error(bool error_type, uint32_t error_code) {
  outcome o;
  o.error_type = error_type;
  o.code = error_code;
  log_->add(o);
}

void recording_udp_handler::handle_response(command* response) { log_->add(outcome_of(response)); }

// ---- commands

test_seed_command::test_seed_command(bytes body, bool cipher, bool answered)
    : body_(std::move(body)), cipher_(cipher), answered_(answered) {
  id = 'S';
  name = "test_seed";
}

command* test_seed_command::create_response() {
  // Null tells the caller that no answer is expected. The answer object itself expects none in
  // turn.
  if (!answered_) return nullptr;
  auto* r = new test_seed_command({}, cipher_, false);
  r->name = "test_seed_resp";
  return r;
}

void test_seed_command::params_to_string(std::string& out) { out = "bytes: " + std::to_string(body_.size()) + "\n"; }

// length is the room on entry and the number of bytes claimed on return. reported_length replaces
// that claim without changing what is copied, so a test can report more than was written.
void test_seed_command::encode_body(uint8_t* body, uint32_t& length) {
  if (length < body_.size()) throw netrelay::io_exception("buffer is insufficient to write!");
  if (!body_.empty()) std::memcpy(body, body_.data(), body_.size());
  length = reported_length.value_or(static_cast<uint32_t>(body_.size()));
}

void test_seed_command::decode_body(uint8_t* body, uint32_t length) { body_.assign(body, body + length); }

void test_tracker_command::encode_body(uint8_t* body, uint32_t& length) {
  // The same contract as the seed form: refuse before copying when the room is too small.
  if (length < body_.size()) throw netrelay::io_exception("buffer is insufficient to write!");
  if (!body_.empty()) std::memcpy(body, body_.data(), body_.size());
  length = reported_length.value_or(static_cast<uint32_t>(body_.size()));
}

}  // namespace relay_test
