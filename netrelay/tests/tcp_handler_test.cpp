// The TCP command handler on the real frame against loopback servers written
// here: raw and HTTP-wrapped answers in pieces, malformed heads and bodies,
// SOCKS5 and HTTP proxies, and credentials kept out of the logs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/tests/relay_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace relay_test;
using netrelay::cmd_tcp_handler;
using netrelay::proxy_record;

const std::vector<config_entry> ENTRIES = {{"net", "mtu", "1400"}, {"peer", "max", "32"}};
const std::vector<std::string> ENTRY_TEXTS = {"net/mtu=1400", "peer/max=32"};

class RelayTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    failures_before_ = netrelay::assertion_failures();
    cmd_tcp_handler::set_proxy_info(proxy_record());
  }
  void TearDown() override {
    if (handler_) env_.on_frame([this] { delete handler_; });
    cmd_tcp_handler::set_proxy_info(proxy_record());
    EXPECT_EQ(netrelay::assertion_failures(), failures_before_);
  }

  void make_handler(uint16_t port, const std::string& host = "127.0.0.1") {
    env_.on_frame([&] { handler_ = new recording_tcp_handler(host, port, &log_); });
  }
  // Sends a configuration request and waits for its outcome.
  outcome exchange(uint32_t* sequence = nullptr) {
    return next_outcome(env_, log_, [&] {
      netrelay::cmd_getconfig request;
      request.peer_id = "aaaaaaaaaaaaaaaa";
      if (sequence) *sequence = request.sequence;
      handler_->excute_cmd(&request);
    });
  }
  // One exchange per split point of an answer of `length` bytes; the server
  // splits each answer at `cut`.
  void exchange_at_every_cut(std::atomic<size_t>& cut, size_t length) {
    for (size_t c = 1; c < length; ++c) {
      cut = c;
      outcome o = exchange();
      ASSERT_TRUE(o.ok) << "cut at " << c;
      EXPECT_EQ(o.texts, ENTRY_TEXTS);
    }
  }

  relay_env env_;
  outcome_log log_;
  recording_tcp_handler* handler_ = nullptr;
  uint32_t failures_before_ = 0;
};

// Writes `answer` in two pieces split at `cut`, with a pause between, so the
// handler sees them in separate reads.
void write_split(int fd, const std::string& answer, size_t cut) {
  write_all(fd, answer.data(), cut);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  write_all(fd, answer.data() + cut, answer.size() - cut);
}

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(RelayTcp, RawAnswersSplitAtEveryByteOnOneConnection) {
  env_.settings().set_bool("system", "wrap_with_http", 0);
  std::atomic<size_t> cut{0};
  tcp_server server([&](int fd) {
    for (;;) {
      bytes request = read_raw_command(fd);
      if (request.empty()) return;
      std::optional<parsed_request> r = parse_tracker(request);
      if (!r || r->id != '7') return;
      write_split(fd, as_text(getconfig_answer(r->sequence, ENTRIES)), cut.load());
    }
  });
  make_handler(server.port());
  ASSERT_NO_FATAL_FAILURE(exchange_at_every_cut(cut, getconfig_answer(1, ENTRIES).size()));
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(RelayTcp, WrappedAnswersSplitAtEveryByte) {
  std::atomic<size_t> cut{0};
  std::string request_head;
  tcp_server server([&](int fd) {
    for (;;) {
      std::optional<http_request> req = read_http_request(fd);
      if (!req) return;
      request_head = req->head;
      std::optional<parsed_request> r = parse_tracker(req->body);
      if (!r) return;
      write_split(fd, http_answer(getconfig_answer(r->sequence, ENTRIES)), cut.load());
    }
  });
  make_handler(server.port());
  ASSERT_NO_FATAL_FAILURE(exchange_at_every_cut(cut, http_answer(getconfig_answer(1, ENTRIES)).size()));
  EXPECT_EQ(server.connections(), 1);
  // Without a proxy: the peer's dotted address in the Host line.
  EXPECT_EQ(request_head.substr(0, request_head.find("Content-Length")),
            "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nContent-type: application/octet-stream\r\n");
}

// One answer per case on a fresh connection: the head and body the server
// sends, and whether the exchange succeeds.
TEST_F(RelayTcp, WrappedAnswerFaults) {
  struct row {
    const char* name;
    std::function<std::string(const bytes& body)> answer;
    bool ok;
  };
  auto padded_head = [](const bytes& body, size_t head_length) {
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nX-Pad: ";
    std::string head = start + std::string(head_length - start.size() - 4, 'p') + "\r\n\r\n";
    return head + as_text(body);
  };
  const std::vector<row> rows = {
      {"head of exactly 8192 bytes", [&](const bytes& b) { return padded_head(b, 8192); }, true},
      {"head of 8193 bytes", [&](const bytes& b) { return padded_head(b, 8193); }, false},
      {"no 200", [](const bytes& b) {
         return "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + as_text(b);
       }, false},
      {"200 only in the body", [](const bytes& b) {
         return "HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(b.size() + 8) + "\r\n\r\n" + as_text(b) +
                "200 OK\r\n";
       }, false},
      {"no content length", [](const bytes& b) { return "HTTP/1.1 200 OK\r\n\r\n" + as_text(b); }, false},
      {"content length in the body only", [](const bytes& b) {
         return "HTTP/1.1 200 OK\r\nX: y\r\n\r\nContent-Length: 5\r\n" + as_text(b);
       }, false},
      {"content length 0", [](const bytes& b) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); }, false},
      {"content length above the cap", [](const bytes& b) {
         return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n") + as_text(b);
       }, false},
      {"body beyond the content length", [](const bytes& b) {
         return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + as_text(b) + "xx";
       }, false},
      {"lower-case field name", [](const bytes& b) {
         return "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(b.size()) + "\r\n\r\n" + as_text(b);
       }, true},
      {"closed before the body", [](const bytes& b) {
         return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + as_text(b).substr(0, 5);
       }, false},
  };
  for (const row& r : rows) {
    tcp_server server([&](int fd) {
      std::optional<http_request> req = read_http_request(fd);
      if (!req) return;
      std::optional<parsed_request> p = parse_tracker(req->body);
      if (!p) return;
      write_all(fd, r.answer(getconfig_answer(p->sequence, ENTRIES)));
      // Give the handler the time to judge what it has before the close.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    make_handler(server.port());
    outcome o = exchange();
    EXPECT_EQ(o.ok, r.ok) << r.name;
    if (r.ok) {
      EXPECT_EQ(o.texts, ENTRY_TEXTS) << r.name;
    }
    env_.on_frame([this] { delete handler_; });
    handler_ = nullptr;
  }
}

TEST_F(RelayTcp, RawAnswerLengthLimitAndAnswerThatDoesNotDecode) {
  env_.settings().set_bool("system", "wrap_with_http", 0);
  struct row {
    const char* name;
    uint32_t tail;  // announced tail length; the whole message is tail + 12
    bool corrupt;
    bool ok;
  };
  const std::vector<row> rows = {
      {"1048577 bytes in all", 1048565, false, false},
      {"a tail that does not decipher", 0, true, false},
      {"the answer itself", 0, false, true},
  };
  for (const row& r : rows) {
    tcp_server server([&](int fd) {
      std::optional<parsed_request> p = parse_tracker(read_raw_command(fd));
      if (!p) return;
      bytes answer = getconfig_answer(p->sequence, ENTRIES);
      if (r.corrupt) answer[answer.size() - 1] ^= 0x5A;
      if (r.tail) {
        answer = {0, 0, 0, 101, 0, 0, 0, 1};
        for (int s = 24; s >= 0; s -= 8) answer.push_back(uint8_t(r.tail >> s));
      }
      write_all(fd, answer);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    make_handler(server.port());
    outcome o = exchange();
    EXPECT_EQ(o.ok, r.ok) << r.name;
    env_.on_frame([this] { delete handler_; });
    handler_ = nullptr;
  }
}

TEST_F(RelayTcp, ConnectRefusedAndPeerClosingAreNetworkErrors) {
  uint16_t port = 0;
  const int fd = listen_tcp(port);
  ::close(fd);  // nobody listens there now
  make_handler(port);
  outcome refused = exchange();
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.error_type);
  EXPECT_NE(refused.code, 0u);
  env_.on_frame([this] { delete handler_; });

  tcp_server closing([](int fd) { read_http_request(fd); });
  make_handler(closing.port());
  outcome closed = exchange();
  EXPECT_FALSE(closed.ok);
  EXPECT_TRUE(closed.error_type);
  EXPECT_EQ(closed.code, 0u);
}

// A server that takes the request and then says nothing, or stops in the
// middle of a head or a body: the exchange ends as a network error when the
// time-out runs out, the connection goes, and the next command on the same
// handler goes through on a fresh one.
TEST_F(RelayTcp, SilentOrStalledServersEndAtTheTimeOut) {
  env_.settings().set_int("backend_agent", "cmd_tcp_timeout", 200);
  enum class stall { silent, half_head, half_body };
  struct row {
    const char* name;
    bool wrapped;
    stall at;
  };
  const row rows[] = {
      {"wrapped, silent", true, stall::silent},
      {"wrapped, half an HTTP head", true, stall::half_head},
      {"wrapped, head and half the body", true, stall::half_body},
      {"raw, silent", false, stall::silent},
      {"raw, half the command header", false, stall::half_head},
      {"raw, header and half the body", false, stall::half_body},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    env_.settings().set_bool("system", "wrap_with_http", r.wrapped);
    std::atomic<int> sessions{0};
    tcp_server server([&](int fd) {
      const bool stalls = sessions++ == 0;
      for (;;) {
        bytes request;
        if (r.wrapped) {
          std::optional<http_request> req = read_http_request(fd);
          if (!req) return;
          request = req->body;
        } else {
          request = read_raw_command(fd);
        }
        std::optional<parsed_request> p = parse_tracker(request);
        if (!p) return;
        const bytes message = getconfig_answer(p->sequence, ENTRIES);
        const std::string answer = r.wrapped ? http_answer(message) : as_text(message);
        if (!stalls) {
          write_all(fd, answer);
          continue;
        }
        const size_t head = r.wrapped ? answer.find("\r\n\r\n") + 4 : cmd_tcp_handler::COMMAND_HEADER;
        const size_t sent = r.at == stall::silent ? 0 : r.at == stall::half_head ? head / 2 : head + (answer.size() - head) / 2;
        write_all(fd, answer.data(), sent);
        uint8_t b;
        read_exact(fd, &b, 1);  // until the handler lets go
        return;
      }
    });
    make_handler(server.port());
    netrelay::log_capture lines;
    outcome timed_out = exchange();
    EXPECT_FALSE(timed_out.ok);
    EXPECT_TRUE(lines.contains("no outcome within [200] millisec."));
    env_.on_frame([this] { EXPECT_FALSE(handler_->connected()); });
    outcome next = exchange();
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.texts, ENTRY_TEXTS);
    EXPECT_EQ(server.connections(), 2);
    env_.on_frame([this] { delete handler_; });
    handler_ = nullptr;
  }
}

TEST_F(RelayTcp, ProxySettingKeepsOnlyUsableRecords) {
  struct row {
    proxy_record in;
    int32_t kept_type;
  };
  const std::vector<row> rows = {
      {{netrelay::SOCKS5, "p", 1080, "", ""}, netrelay::SOCKS5},
      {{netrelay::FTP_PROXY, "f", 21, "", ""}, netrelay::SOCKS5},
      {{netrelay::DEFAULT, "d", 1, "", ""}, netrelay::SOCKS5},
      {{netrelay::HTTP_PROXY, "", 8080, "", ""}, netrelay::SOCKS5},
      {{netrelay::HTTP_PROXY, "h", 0, "", ""}, netrelay::SOCKS5},
      {{netrelay::HTTP_PROXY, "h", 8080, "", ""}, netrelay::HTTP_PROXY},
      {{netrelay::NO_PROXY, "", 0, "", ""}, netrelay::NO_PROXY},
  };
  for (const row& r : rows) {
    cmd_tcp_handler::set_proxy_info(r.in);
    proxy_record now;
    cmd_tcp_handler::get_proxy_info(now);
    EXPECT_EQ(now.type, r.kept_type);
  }
}

// A SOCKS5 proxy (RFC 1928, RFC 1929) that relays to the target it is asked
// for; records what it saw.
struct socks_proxy {
  std::string user, password;  // empty: no authentication offered
  std::string seen_user, seen_password;
  uint16_t seen_port = 0;
  std::string seen_host;
  bool refused = false;

  void session(int client) {
    bytes hello = read_exact(client, 2);
    if (hello.size() != 2 || hello[0] != 5) return;
    bytes methods = read_exact(client, hello[1]);
    const bool wants_auth = !user.empty();
    const uint8_t method = wants_auth ? 2 : 0;
    if (std::find(methods.begin(), methods.end(), method) == methods.end()) {
      write_all(client, bytes{5, 0xFF});
      return;
    }
    write_all(client, bytes{5, method});
    if (wants_auth) {
      bytes v = read_exact(client, 2);
      if (v.size() != 2) return;
      seen_user = as_text(read_exact(client, v[1]));
      bytes pl = read_exact(client, 1);
      if (pl.empty()) return;
      seen_password = as_text(read_exact(client, pl[0]));
      const bool good = seen_user == user && seen_password == password;
      refused = !good;  // before the reply: the test reads it once the handler has failed
      write_all(client, bytes{1, uint8_t(good ? 0 : 1)});
      if (!good) return;
    }
    bytes req = read_exact(client, 4);
    if (req.size() != 4 || req[1] != 1) return;
    if (req[3] == 1) {
      bytes a = read_exact(client, 4);
      seen_host = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
    } else if (req[3] == 3) {
      bytes n = read_exact(client, 1);
      seen_host = as_text(read_exact(client, n[0]));
    }
    bytes p = read_exact(client, 2);
    seen_port = uint16_t(p[0] << 8 | p[1]);
    const int target = connect_tcp(seen_port);
    if (target < 0) {
      write_all(client, bytes{5, 5, 0, 1, 0, 0, 0, 0, 0, 0});
      return;
    }
    write_all(client, bytes{5, 0, 0, 1, 127, 0, 0, 1, 0, 0});
    relay(client, target);
    ::close(target);
  }

  static void relay(int a, int b) {
    uint8_t buf[4096];
    for (;;) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 5000) <= 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        write_all(i == 0 ? b : a, buf, size_t(n));
      }
    }
  }
};

// The configuration server behind the proxies: HTTP-wrapped answers.
tcp_server::session wrapped_config_server(std::string* head) {
  return [head](int fd) {
    for (;;) {
      std::optional<http_request> req = read_http_request(fd);
      if (!req) return;
      if (head) *head = req->head;
      std::optional<parsed_request> r = parse_tracker(req->body);
      if (!r) return;
      write_all(fd, http_answer(getconfig_answer(r->sequence, ENTRIES)));
    }
  };
}

TEST_F(RelayTcp, Socks5ProxyWithAndWithoutAuthenticationAlwaysWraps) {
  // The command asks for no wrapping; through a proxy it is wrapped all the same.
  env_.settings().set_bool("system", "wrap_with_http", 0);
  std::string head;
  tcp_server target(wrapped_config_server(&head));
  struct row {
    std::string user, password, offered_password;
    bool ok;
  };
  const std::vector<row> rows = {{"", "", "", true}, {"relay-user", "s3cr3t-pw!", "s3cr3t-pw!", true},
                                 {"relay-user", "wrong-pw", "s3cr3t-pw!", false}};
  for (const row& r : rows) {
    socks_proxy proxy;
    proxy.user = r.user;
    proxy.password = r.offered_password;
    tcp_server proxy_server([&](int fd) { proxy.session(fd); });
    cmd_tcp_handler::set_proxy_info({netrelay::SOCKS5, "127.0.0.1", proxy_server.port(), r.user, r.password});
    netrelay::log_capture lines;
    make_handler(target.port(), "127.0.0.1");
    outcome o = exchange();
    EXPECT_EQ(o.ok, r.ok) << r.user << "/" << r.password;
    if (r.ok) {
      EXPECT_EQ(o.texts, ENTRY_TEXTS);
      EXPECT_EQ(proxy.seen_host, "127.0.0.1");
      EXPECT_EQ(proxy.seen_port, target.port());
      EXPECT_EQ(head.substr(0, 16), "POST / HTTP/1.1\r");
      // With a proxy the Host line names the host text.
      EXPECT_NE(head.find("Host: 127.0.0.1:" + std::to_string(target.port()) + "\r\n"), std::string::npos);
    } else {
      EXPECT_TRUE(proxy.refused);
    }
    EXPECT_EQ(proxy.seen_user, r.user);
    if (!r.password.empty()) {
      EXPECT_FALSE(lines.contains(r.password));
    }
    env_.on_frame([this] { delete handler_; });
    handler_ = nullptr;
  }
}

TEST_F(RelayTcp, HttpProxyGetsTheServerInTheRequestLineAndTheCredentialsInOneHeader) {
  std::string head;
  tcp_server proxy(wrapped_config_server(&head));
  const std::string user = "proxy-user", password = "pr0xy-pa55";
  cmd_tcp_handler::set_proxy_info({netrelay::HTTP_PROXY, "127.0.0.1", proxy.port(), user, password});
  netrelay::log_capture lines;
  make_handler(4567, "config.example.test");  // never resolved: the proxy is reached instead
  outcome o = exchange();
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.texts, ENTRY_TEXTS);
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST http://config.example.test:4567/ HTTP/1.1");
  EXPECT_NE(head.find("\r\nHost: config.example.test:4567\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nProxy-Authorization: Basic cHJveHktdXNlcjpwcjB4eS1wYTU1\r\n"), std::string::npos);
  EXPECT_TRUE(lines.contains("wrapped http header"));
  EXPECT_FALSE(lines.contains("Proxy-Authorization"));
  EXPECT_FALSE(lines.contains(password));
  EXPECT_FALSE(lines.contains("cHJveHktdXNlcjpwcjB4eS1wYTU1"));
}

TEST_F(RelayTcp, CommandWithoutAnswerEndsWhenSent) {
  std::atomic<size_t> received{0};
  tcp_server server([&](int fd) {
    while (read_http_request(fd)) ++received;
  });
  make_handler(server.port());
  const outcome o = next_outcome(env_, log_, [&] {
    relay_test::test_seed_command c({'h', 'i'}, false, false);
    handler_->excute_cmd(&c);
  });
  EXPECT_TRUE(o.ok);
  EXPECT_TRUE(o.null_response);
  EXPECT_TRUE(nimbo_test::wait_until([&] { return received.load() == 1; }));
}

}  // namespace
