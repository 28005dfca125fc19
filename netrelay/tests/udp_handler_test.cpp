// The UDP command handler on the real frame against a loopback UDP server
// written here: lost datagrams and the retry timer, answers from elsewhere,
// sequence checks, name lookups and size limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/tests/relay_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace relay_test;
using clock_type = std::chrono::steady_clock;

int udp_socket(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Answers each datagram through `reply` (which may drop it, answer from
// another socket, ...); counts what arrives.
class udp_server {
 public:
  using reply_fn = std::function<void(int fd, const sockaddr_in& from, const bytes& datagram, int nth)>;
  explicit udp_server(reply_fn reply) {
    fd_ = udp_socket(port_);
    thread_ = std::thread([this, reply] {
      int nth = 0;
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        bytes d(2048);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        d.resize(size_t(n));
        ++received_;
        reply(fd_, from, d, nth++);
      }
    });
  }
  ~udp_server() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int received() const { return received_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

uint32_t sequence_of(const bytes& d) { return uint32_t(d[4]) << 24 | d[5] << 16 | d[6] << 8 | d[7]; }

void answer(int fd, const sockaddr_in& to, uint32_t sequence) {
  const bytes a = seed_datagram(sequence, 's', {'p', 'o', 'n', 'g'});
  ::sendto(fd, a.data(), a.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

class RelayUdp : public ::testing::Test {
 protected:
  void SetUp() override {
    failures_before_ = netrelay::assertion_failures();
    env_.settings().set_int("hub", "udp_recv_timeout_interval", 150);
    env_.settings().set_int("hub", "udp_retry_times", 3);
    env_.on_frame([this] { handler_ = new recording_udp_handler(&log_); });
  }
  void TearDown() override {
    env_.on_frame([this] { delete handler_; });
    EXPECT_EQ(netrelay::assertion_failures(), failures_before_);
  }

  // Sends a seed command and waits for its outcome; `elapsed` to the outcome.
  outcome exchange(const std::string& host, uint16_t port, bytes body = {'p', 'i', 'n', 'g'}, bool answered = true,
                   clock_type::duration* elapsed = nullptr) {
    const auto start = clock_type::now();
    outcome o = next_outcome(env_, log_, [&] {
      handler_->set_server(host, port);
      test_seed_command c(std::move(body), false, answered);
      handler_->excute_cmd(&c);
    });
    if (elapsed) *elapsed = clock_type::now() - start;
    return o;
  }

  relay_env env_;
  outcome_log log_;
  recording_udp_handler* handler_ = nullptr;
  uint32_t failures_before_ = 0;
};

TEST_F(RelayUdp, LostDatagramsAreSentAgainOnTheTimerUntilTheRetriesRunOut) {
  struct row {
    const char* name;
    int retries;
    int dropped;  // datagrams the server ignores before it answers
    bool ok;
    int datagrams;
    int timeouts_before_outcome;  // in receive intervals
  };
  const std::vector<row> rows = {
      {"answered at once", 3, 0, true, 1, 0},
      {"two lost", 3, 2, true, 3, 2},
      {"all lost", 3, 100, false, 3, 3},
      {"one try only", 1, 100, false, 1, 1},
  };
  for (const row& r : rows) {
    env_.settings().set_int("hub", "udp_retry_times", r.retries);
    udp_server server([&](int fd, const sockaddr_in& from, const bytes& d, int nth) {
      if (nth >= r.dropped) answer(fd, from, sequence_of(d));
    });
    clock_type::duration elapsed{};
    outcome o = exchange("127.0.0.1", server.port(), {'p', 'i', 'n', 'g'}, true, &elapsed);
    EXPECT_EQ(o.ok, r.ok) << r.name;
    if (r.ok) {
      EXPECT_EQ(o.texts, std::vector<std::string>{"pong"}) << r.name;
    }
    // Nothing more goes out after the outcome.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.received(), r.datagrams) << r.name;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    EXPECT_GE(ms, r.timeouts_before_outcome * 150 - 20) << r.name;
    EXPECT_LT(ms, r.timeouts_before_outcome * 150 + 1000) << r.name;
  }
}

TEST_F(RelayUdp, AnswersFromAnotherPortAreIgnoredAndTheWaitGoesOn) {
  env_.settings().set_int("hub", "udp_recv_timeout_interval", 3000);
  uint16_t other_port = 0;
  const int other = udp_socket(other_port);
  {  // the server's thread sends from `other`: it ends before `other` is closed
    udp_server server([&](int fd, const sockaddr_in& from, const bytes& d, int) {
      // The right sequence, but from the wrong port; then a wrong one from
      // there too; then the real answer.
      answer(other, from, sequence_of(d));
      answer(other, from, sequence_of(d) + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      answer(fd, from, sequence_of(d));
    });
    clock_type::duration elapsed{};
    outcome o = exchange("127.0.0.1", server.port(), {'p', 'i', 'n', 'g'}, true, &elapsed);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(server.received(), 1);
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
  }
  ::close(other);
}

// Every answer sent twice: the copy left in the socket is an answer to the
// command before, never a failure of the next one.
TEST_F(RelayUdp, DuplicatedAnswersLeaveEveryExchangeWhole) {
  env_.settings().set_int("hub", "udp_recv_timeout_interval", 3000);
  udp_server server([&](int fd, const sockaddr_in& from, const bytes& d, int) {
    answer(fd, from, sequence_of(d));
    answer(fd, from, sequence_of(d));
  });
  for (int i = 0; i < 20; ++i) {
    outcome o = exchange("127.0.0.1", server.port());
    ASSERT_TRUE(o.ok) << "exchange " << i;
    EXPECT_EQ(o.texts, std::vector<std::string>{"pong"});
  }
  EXPECT_EQ(server.received(), 20);
}

// Datagrams from the server that are not the answer (too short to decode,
// another sequence) are dropped and the wait goes on; short bodies are
// answers, the datagram header being 9 bytes.
TEST_F(RelayUdp, DatagramsThatAreNotTheAnswerAreIgnored) {
  env_.settings().set_int("hub", "udp_recv_timeout_interval", 3000);
  const std::vector<std::string> bodies = {"", "p", "po", "pon", "pong"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE("body \"" + body + "\"");
    udp_server server([&](int fd, const sockaddr_in& from, const bytes& d, int) {
      const uint32_t seq = sequence_of(d);
      const bytes junk = {1, 2, 3, 4};
      for (const bytes& stray : {junk, seed_datagram(seq + 1, 's', {'x'}), seed_datagram(seq - 1, 's', {})})
        ::sendto(fd, stray.data(), stray.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
      const bytes a = seed_datagram(seq, 's', bytes(body.begin(), body.end()));
      ::sendto(fd, a.data(), a.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    });
    netrelay::log_capture lines;
    clock_type::duration elapsed{};
    outcome o = exchange("127.0.0.1", server.port(), {'p', 'i', 'n', 'g'}, true, &elapsed);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.texts, std::vector<std::string>{body});
    EXPECT_EQ(server.received(), 1);
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));  // no re-send was needed
    EXPECT_TRUE(lines.contains("decode sequence should be ["));
  }
}

// Only answers with another sequence: the command is sent again on the timer
// and fails when the retries run out, as if nothing had come.
TEST_F(RelayUdp, OnlyOtherSequencesEndLikeLostAnswers) {
  udp_server server([&](int fd, const sockaddr_in& from, const bytes& d, int) { answer(fd, from, sequence_of(d) + 7); });
  outcome o = exchange("127.0.0.1", server.port());
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(o.error_type);
  EXPECT_EQ(o.code, 0u);
  EXPECT_EQ(server.received(), 3);
}

TEST_F(RelayUdp, NamesAreLookedUpFirst) {
  udp_server server([&](int fd, const sockaddr_in& from, const bytes& d, int) { answer(fd, from, sequence_of(d)); });
  outcome o = exchange("localhost", server.port());
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(server.received(), 1);

  env_.on_frame([this] {
    delete handler_;
    handler_ = new recording_udp_handler(&log_);
  });
  netrelay::log_capture lines;
  outcome unknown = exchange("no-such-host.invalid", 9);
  EXPECT_FALSE(unknown.ok);
  EXPECT_TRUE(lines.contains("DNS host[no-such-host.invalid] failed. "));
}

TEST_F(RelayUdp, SizeLimitAndCommandsWithoutAnswer) {
  udp_server server([](int, const sockaddr_in&, const bytes&, int) {});
  netrelay::log_capture lines;
  // 9 header bytes + 1016 = 1025: refused before anything is sent.
  outcome too_long = exchange("127.0.0.1", server.port(), bytes(1016, 'x'));
  EXPECT_FALSE(too_long.ok);
  EXPECT_TRUE(lines.contains("encode length [1025] is greater than udp packet max length [1024]."));
  // 1024 bytes exactly go out; without an answer to wait for, the send ends it.
  outcome sent = exchange("127.0.0.1", server.port(), bytes(1015, 'x'), false);
  EXPECT_TRUE(sent.ok);
  EXPECT_TRUE(sent.null_response);
  EXPECT_TRUE(nimbo_test::wait_until([&] { return server.received() == 1; }));
}

}  // namespace
