// The configuration client against a loopback server, with its timers on a
// fake clock: the frame's I/O is real, its timers are recorded and fired by
// the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "netrelay/common/net_log.h"
#include "netrelay/protocol/config_tcp_handler.h"
#include "netrelay/sim_class/asyn_io_manager.h"
#include "netrelay/sim_class/p2p_transfer_layer.h"
#include "netrelay/sim_class/peer_conf.h"
#include "netrelay/tests/plugin_fixture.h"
#include "tests/support/wait.h"

namespace relay_test {
namespace {

using netrelay::config_tcp_handler;

// The real frame with its timers taken over: armed timers are recorded
// (frame thread only), the rest is forwarded.
class fake_clock_frame : public framework::com_object<IAsynIoFrame> {
 public:
  explicit fake_clock_frame(IAsynIoFrame* real) : real_(real) {}
  HRESULT AttachFrameEvents(IAsynFrameEvents* s) override { return real_->AttachFrameEvents(s); }
  HRESULT DetachFrameEvents(IAsynFrameEvents* s) override { return real_->DetachFrameEvents(s); }
  // Arming an id again overwrites its entry, so the map holds the latest interval per id. The sink
  // and the last argument are dropped: the fixture's fire() calls the client directly.
  HRESULT SetTimer(IAsynTimerEvents*, uint32_t id, uint32_t ms, int32_t) override {
    armed[id] = ms;
    return S_OK;
  }
  HRESULT KillTimer(IAsynTimerEvents*, uint32_t id) override {
    armed.erase(id);
    return S_OK;
  }
  HRESULT KillAllTimers(IAsynTimerEvents*) override {
    armed.clear();
    return S_OK;
  }
  HRESULT AttachMessageEvents(IAsynMessageEvents* s) override { return real_->AttachMessageEvents(s); }
  HRESULT DetachMessageEvents(IAsynMessageEvents* s) override { return real_->DetachMessageEvents(s); }
  HRESULT PostAsynMessage(IAsynMessageEvents* s, int32_t t, void* p, int32_t a) override {
    return real_->PostAsynMessage(s, t, p, a);
  }
  HRESULT SendAsynMessage(IAsynMessageEvents* s, int32_t t, void* p, int32_t* r) override {
    return real_->SendAsynMessage(s, t, p, r);
  }
  HRESULT IsInFrameThread() override { return real_->IsInFrameThread(); }
  HRESULT CreateIoOperation(IAsynIoOperationEvents* s, IAsynIoOperation** o) override {
    return real_->CreateIoOperation(s, o);
  }
  HRESULT CreateTcpSocket(IAsynTcpSocket** s) override { return real_->CreateTcpSocket(s); }
  HRESULT CreateUdpSocket(IAsynUdpSocket** s) override { return real_->CreateUdpSocket(s); }
  HRESULT CreateDnsResolver(IAsynDnsResolver** r) override { return real_->CreateDnsResolver(r); }
  HRESULT CreateProxySocket(IAsynTcpSocket* s, int32_t k, tagSTRING h, uint16_t p, tagSTRING u, tagSTRING w,
                            IAsynTcpSocket** out) override {
    return real_->CreateProxySocket(s, k, h, p, u, w, out);
  }

  // No lock guards the map, so the tests read it through the fixture's armed(), which copies it on
  // the frame thread.
  std::map<uint32_t, uint32_t> armed;  // timer id -> milliseconds

 private:
  com_ptr<IAsynIoFrame> real_;
};

// The body is the result byte followed by four zero bytes. The refused-answer test passes 3 and
// expects that number in the log.
bytes answer_with_result(uint32_t sequence, uint8_t result) {
  return tracker_answer(sequence, '8', {result, 0, 0, 0, 0});
}

class NetRelayConfigClient : public ::testing::Test {
 protected:
  // The server answers each request with `reply` (none: it drops the connection).
  NetRelayConfigClient()
      : server([this](int fd) {
          auto request = read_http_request(fd);
          if (!request) return;
          auto p = parse_tracker(request->body);
          if (!p) return;
          // Counted before the choice of hanging, answering or dropping, so requests also includes
          // those that get no answer.
          ++requests;
          // Blocks in a read while the client waits, which keeps the connection open without an
          // answer until the client closes it.
          if (hang) {
            uint8_t b;
            read_exact(fd, &b, 1);
            return;
          }
          // With no reply set the handler returns without writing. No lock guards reply, so set it
          // while no request is under way, as the tests do.
          if (reply) write_all(fd, http_answer(reply(p->sequence)));
        }) {
    // attach takes over the reference that new created, so the count is not raised a second time.
    clock = com_ptr<fake_clock_frame>::attach(new fake_clock_frame(env.io()));
    env.settings().set_int("server", "config_port", server.port());
    env.settings().set_string("server", "config_server", "127.0.0.1");
    env.on_frame([this] {
      // The holder is emptied and filled again with the fake frame before the client is created,
      // so the client's timers land in clock->armed. The null transfer layer stands for an engine
      // that has not come up yet.
      netrelay::asyn_io_manager::destroy();
      netrelay::asyn_io_manager::create(clock.get());
      netrelay::p2p_transfer_layer::create(nullptr);
      client = config_tcp_handler::create();
      client->start();
    });
  }
  // The client is destroyed before the transfer layer and configuration holders, and on the frame
  // thread, where it was created.
  ~NetRelayConfigClient() override {
    env.on_frame([] {
      config_tcp_handler::destroy();
      netrelay::p2p_transfer_layer::destroy();
      netrelay::peer_conf::destroy();
    });
  }

  // Until this has run, firing timer 1 just arms it again for 500 ms and no request goes out.
  void publish_engine() {
    env.on_frame([this] {
      netrelay::p2p_transfer_layer::create(layer.get());
      netrelay::peer_conf::create(conf.get());
    });
  }
  std::map<uint32_t, uint32_t> armed() {
    std::map<uint32_t, uint32_t> a;
    env.on_frame([&] { a = clock->armed; });
    return a;
  }
  // The entry is erased before on_timer runs, because the callback may arm the same id again;
  // erasing afterwards would lose the new timer. A failed ASSERT_TRUE leaves just the lambda, so
  // the test body carries on after it.
  void fire(uint32_t id) {
    env.on_frame([&] {
      ASSERT_TRUE(clock->armed.count(id)) << "timer " << id << " is not armed";
      clock->armed.erase(id);
      client->on_timer(id);
    });
  }
  // Waits until the armed timers are exactly `expected`.
  bool armed_becomes(const std::map<uint32_t, uint32_t>& expected) {
    // The whole map is compared, so a leftover timer fails the match as well: {{0, 1000}} is not
    // reached while timer 2 is still armed. The wait runs in real time because the socket I/O is
    // real.
    return nimbo_test::wait_until([&] { return armed() == expected; }, std::chrono::seconds(10));
  }

  plugin_env env;
  // These members are declared before server because its handler uses them: they are built before
  // it and destroyed after it.
  std::atomic<int> requests{0};
  std::atomic<bool> hang{false};
  std::function<bytes(uint32_t)> reply;
  tcp_server server;
  com_ptr<fake_clock_frame> clock;
  // Not owned here: create() hands out the pointer and destroy() in the destructor ends the
  // object.
  config_tcp_handler* client = nullptr;
  com_ptr<engine_transfer_layer> layer = com_ptr<engine_transfer_layer>::attach(new engine_transfer_layer());
  com_ptr<engine_peer_conf> conf = com_ptr<engine_peer_conf>::attach(new engine_peer_conf());
};

TEST_F(NetRelayConfigClient, WaitsForTheEngineThenStoresTheAnswer) {
  reply = [](uint32_t seq) { return getconfig_answer(seq, {{"hub", "udp_retry_times", "5"}, {"p2p", "max_peers", "40"}}); };
  EXPECT_EQ(armed(), (std::map<uint32_t, uint32_t>{{1, 500}}));
  fire(1);  // no transfer layer yet: wait again
  EXPECT_EQ(armed(), (std::map<uint32_t, uint32_t>{{1, 500}}));
  publish_engine();
  fire(1);
  ASSERT_TRUE(conf->wait_for("int config/updated=1"));
  // The updated mark comes last, after the values and the save, so waiting for it means the
  // earlier calls are already in the list.
  EXPECT_EQ(conf->calls(), (std::vector<std::string>{"set hub/udp_retry_times=5", "set p2p/max_peers=40", "save",
                                                      "int config/updated=1"}));
  EXPECT_TRUE(armed_becomes({}));  // answer timer killed, nothing further scheduled
  env.on_frame([&] {
    EXPECT_EQ(client->state(), 0);
    EXPECT_FALSE(client->connected());
    EXPECT_EQ(client->failed_times(), 0u);
  });
}

TEST_F(NetRelayConfigClient, AnswerWithoutTriplesStillMarksUpdated) {
  reply = [](uint32_t seq) { return getconfig_answer(seq, {}); };
  publish_engine();
  fire(1);
  ASSERT_TRUE(conf->wait_for("int config/updated=1"));
  // With no triples there is nothing to store, so neither a set nor a save comes before the mark.
  EXPECT_EQ(conf->calls(), (std::vector<std::string>{"int config/updated=1"}));
}

TEST_F(NetRelayConfigClient, RefusedAnswerStartsOverAfterFiveSeconds) {
  netrelay::log_capture capture;
  reply = [](uint32_t seq) { return answer_with_result(seq, 3); };
  publish_engine();
  fire(1);
  // A refused answer does not use the retry timer 0. It goes back to timer 1, now with 5000 ms
  // instead of the first 500.
  ASSERT_TRUE(armed_becomes({{1, 5000}}));
  EXPECT_TRUE(capture.contains("GETCONFIGRESP's result is [3]."));
  EXPECT_TRUE(capture.contains("report statistic failed times:1,error_type:2,error_code:3"));
  reply = [](uint32_t seq) { return getconfig_answer(seq, {}); };
  fire(1);  // the fresh request, 5 s later on the fake clock
  ASSERT_TRUE(conf->wait_for("int config/updated=1"));
  EXPECT_EQ(requests.load(), 2);
}

// Dropped connections: three retries after the retry wait, then the command
// is dropped and a fresh fetch follows 5 s later.
TEST_F(NetRelayConfigClient, NetworkErrorsRetryThenDropAndStartOver) {
  netrelay::log_capture capture;
  // Set after the client has started, yet it still shows up as the interval of timer 0. The
  // time-out test leaves it unset and sees 300.
  env.settings().set_int("backend_agent", "cmd_retry_interval", 1000);
  publish_engine();
  fire(1);
  for (int retry = 0; retry < 3; ++retry) {
    ASSERT_TRUE(armed_becomes({{0, 1000}})) << "retry " << retry;
    env.on_frame([&] { EXPECT_EQ(client->state(), 2); });
    fire(0);
  }
  ASSERT_TRUE(armed_becomes({{1, 5000}}));
  // One request from timer 1 and three from the retries make 4.
  EXPECT_EQ(requests.load(), 4);
  env.on_frame([&] {
    // The four attempts count as a single failure, recorded when the command is dropped.
    EXPECT_EQ(client->failed_times(), 1u);
    EXPECT_EQ(client->queued(), 0u);
    EXPECT_EQ(client->state(), 0);
  });
  EXPECT_TRUE(capture.contains("has no chance to retry. drop it."));
}

TEST_F(NetRelayConfigClient, AnswerTimeOutClosesTheConnection) {
  hang = true;
  publish_engine();
  fire(1);
  ASSERT_TRUE(nimbo_test::wait_until([&] { return requests.load() == 1; }, std::chrono::seconds(10)));
  // With the request out, timer 2 limits the wait for the answer to 5000 ms.
  EXPECT_EQ(armed(), (std::map<uint32_t, uint32_t>{{2, 5000}}));
  fire(2);  // the answer is late: the connection goes, the request fails
  ASSERT_TRUE(armed_becomes({{0, 300}}));
  env.on_frame([&] {
    EXPECT_FALSE(client->connected());
    EXPECT_EQ(client->state(), 2);
    // The command stays queued for its retry; the queue is empty only once the command is finished
    // or dropped.
    EXPECT_EQ(client->queued(), 1u);
  });
}

}  // namespace
}  // namespace relay_test
