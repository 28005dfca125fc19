// The handler bases: statistics, the client address, and the common shape of
// an API command handler over the real engine and the fake service.
#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "logic/protocol/api_command.h"
#include "logic/tests/engine_fixture.h"

namespace {

using engine_test::EngineTest;
using engine_test::recording_handler;
using nimbo_test::wait_until;

// A ceiling, not a pause. It stays far above the delays of 300 ms and 3 s that the tests put on
// the service.
constexpr auto LONG_WAIT = std::chrono::seconds(20);

// A small command: the account information with the access token.
struct info_resp : logic::api_command {
  // The shared error fields are left to parse_answer; the lambda adds just the field this command
  // cares about.
  void parse(const char* text, size_t length) override {
    parse_answer(text, length, [this](const Json::Value& root) { uid = logic::json_as_string(root["uid"]); });
  }
  std::string uid;
};

// add_params() reads token while the request is being built, so the token has to be in place
// before finish_send() runs.
struct info_request : logic::api_command {
  // A new object per call, so a uid from an earlier answer cannot linger in the next one.
  info_resp* create_response() override { return new info_resp(); }
  void add_params() override { add_param("access_token", token); }
  void reset() override { api_command::reset(); }
  std::string token;
};

// Records how an exchange ended. deliver_failure() takes the case without a usable answer,
// deliver_result() a parsed answer, even one carrying an error code. Both raise the atomic results
// last, so a test thread that sees the new count also sees the plain fields written before it.
struct info_handler : logic::cmd_command_handler {
  info_handler(const std::string& host, const std::string& path, uint32_t timeout_ms)
      : cmd_command_handler(host, path, 80, 7, timeout_ms) {
    m_request.m_method = "GET";
  }
  // begin_send() refuses while an exchange is running. Returning before token is assigned keeps
  // the running request as it was.
  bool send(const std::string& token) {
    if (!begin_send(request)) return false;
    request.token = token;
    finish_send(request);
    return true;
  }
  void deliver_failure(int32_t code) override {
    failure = code;
    ++results;
  }
  void deliver_result(logic::api_command& response) override {
    // The cast holds because info_request::create_response() makes nothing but info_resp.
    auto& r = static_cast<info_resp&>(response);
    error_code = r.m_error_code;
    uid = r.uid;
    ++results;
  }
  info_request request;
  std::atomic<int> results{0};
  int32_t failure = 0;
  // Starts at -1 so that a 0 can only come from a delivered answer.
  int32_t error_code = -1;
  std::string uid;
};

// Swaps the global handler hooks for ones that collect statistics and count rejected tokens. No
// renewal runs behind token_rejected, so a test has to make the token valid again itself.
class CommandHandler : public EngineTest {
 protected:
  CommandHandler() {
    logic::http_handler_hooks().send_stat = [this](const transfer_stat_record& r) {
      std::lock_guard<std::mutex> g(mu);
      stats.push_back(r);
    };
    logic::http_handler_hooks().token_rejected = [this] { ++rejected; };
  }
  // The host is picked here, but the scheme comes from the enable_https setting at send time, so a
  // caller has to keep the two in step. The handler is created on the frame thread, and the test
  // hands it to destroy() when finished.
  info_handler* make(bool https, const std::string& path = "/2/account/info", uint32_t timeout_ms = 0) {
    info_handler* h = nullptr;
    on_frame([&] { h = new info_handler(https ? cloud.https_host() : cloud.http_host(), path, timeout_ms); });
    return h;
  }
  bool send(info_handler* h, const std::string& t) {
    bool sent = false;
    on_frame([&] { sent = h->send(t); });
    return sent;
  }
  std::mutex mu;
  std::vector<transfer_stat_record> stats;
  std::atomic<int> rejected{0};
};

TEST_F(CommandHandler, SchemeFollowsTheSwitchAtEverySend) {
  info_handler* plain = make(false);
  ASSERT_TRUE(send(plain, token));
  ASSERT_TRUE(wait_until([&] { return plain->results == 1; }, LONG_WAIT));
  EXPECT_EQ(plain->uid, "10001");
  EXPECT_EQ(plain->error_code, 0);
  EXPECT_FALSE(plain->m_https);
  EXPECT_EQ(plain->m_request.m_port, 80);
  // A finished exchange leaves the handler idle and holding no response, ready for another send.
  EXPECT_FALSE(plain->m_busy);
  EXPECT_EQ(plain->m_response, nullptr);

  settings.set_bool("init_setting", "enable_https", 1);
  info_handler* secure = make(true);
  ASSERT_TRUE(send(secure, token));
  ASSERT_TRUE(wait_until([&] { return secure->results == 1; }, LONG_WAIT));
  EXPECT_EQ(secure->uid, "10001");
  EXPECT_TRUE(secure->m_https);
  // The constructor passed port 80; sending with the switch on replaced it with 443.
  EXPECT_EQ(secure->m_request.m_port, 443);
  auto log = cloud.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].listener, "http");
  EXPECT_EQ(log[1].listener, "https");
  destroy(plain);
  destroy(secure);
}

TEST_F(CommandHandler, ASecondSendWhileBusyChangesNothing) {
  // Keeps the first exchange open long enough for the second send to meet a busy handler.
  cloud.set_delay(std::chrono::milliseconds(300));
  info_handler* h = make(false);
  ASSERT_TRUE(send(h, token));
  EXPECT_FALSE(send(h, "other"));
  ASSERT_TRUE(wait_until([&] { return h->results == 1; }, LONG_WAIT));
  EXPECT_EQ(h->uid, "10001");
  auto log = cloud.requests();
  ASSERT_EQ(log.size(), 1u);
  // The refused send neither went out nor put "other" into the request already under way.
  EXPECT_EQ(log[0].param("access_token"), token);
  destroy(h);
}

TEST_F(CommandHandler, AnInvalidTokenStartsTheRenewalAndStillDeliversTheAnswer) {
  cloud.expire_tokens();
  info_handler* h = make(false);
  ASSERT_TRUE(send(h, token));
  ASSERT_TRUE(wait_until([&] { return h->results == 1; }, LONG_WAIT));
  EXPECT_EQ(h->error_code, 401);
  EXPECT_EQ(rejected, 1);
  // Stands in for the renewal, so the same handler and token can succeed on the next send.
  cloud.expire_tokens(false);
  ASSERT_TRUE(send(h, token));
  ASSERT_TRUE(wait_until([&] { return h->results == 2; }, LONG_WAIT));
  EXPECT_EQ(h->error_code, 0);
  EXPECT_EQ(rejected, 1);
  // A 401 status says the same without the service's body.
  cloud.fail_next(1, 401, R"({"message":"unauthorized"})", "/2/account/info");
  ASSERT_TRUE(send(h, token));
  ASSERT_TRUE(wait_until([&] { return h->results == 3; }, LONG_WAIT));
  EXPECT_EQ(h->error_code, 401);
  // The previous answer had set uid to "10001"; it is empty now because it is copied from a new
  // response object that never received one.
  EXPECT_EQ(h->uid, "");
  EXPECT_EQ(rejected, 2);
  destroy(h);
}

TEST_F(CommandHandler, TimeOutAndTransportFailureReachTheTaskAsTwo) {
  cloud.set_delay(std::chrono::seconds(3));
  // A limit of 100 ms against a delay of 3 s makes the time-out certain to come first.
  info_handler* slow = make(false, "/2/account/info", 100);
  ASSERT_TRUE(send(slow, token));
  ASSERT_TRUE(wait_until([&] { return slow->results == 1; }, LONG_WAIT));
  EXPECT_EQ(slow->failure, 2);
  EXPECT_FALSE(slow->m_busy);
  cloud.clear_faults();

  info_handler* refused = nullptr;
  // Port 1 on the loopback address is expected to have no listener, so the connection itself fails
  // rather than timing out.
  on_frame([&] { refused = new info_handler("127.0.0.1:1", "/2/account/info", 0); });
  ASSERT_TRUE(send(refused, token));
  ASSERT_TRUE(wait_until([&] { return refused->results == 1; }, LONG_WAIT));
  EXPECT_EQ(refused->failure, 2);
  // The late answer of the timed-out exchange never arrives.
  on_frame([] {});
  EXPECT_EQ(slow->results, 1);
  destroy(slow);
  destroy(refused);
}

TEST_F(CommandHandler, ClientAddressIsTakenFromTheFirstAnswerThatCarriesOne) {
  // The route owns its counter: the service's threads may still run it
  // while the test's own frame is gone.
  auto n = std::make_shared<std::atomic<int>>(0);
  cloud.add_route("GET", "/2/cip", [n](const nimbo_test::api_request&) {
    int i = (*n)++;
    nimbo_test::api_reply r = nimbo_test::api_reply::json(Json::Value(Json::objectValue));
    if (i > 0) r.headers.emplace_back("x-nimbo-cip", "10.0.0." + std::to_string(i));
    return r;
  }, false);
  info_handler* h = make(false, "/2/cip");
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(send(h, token));
    ASSERT_TRUE(wait_until([&] { return h->results == i; }, LONG_WAIT));
    std::string ip;
    on_frame([&] { ip = logic::cmd_http_handler::client_ip(); });
    EXPECT_EQ(ip, i == 1 ? "" : "10.0.0.1") << i;
  }
  on_frame([&] { h->report_result(0); });
  // Three exchanges went by without a record; the single one comes from the explicit
  // report_result().
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].head[2], "10.0.0.1");
  EXPECT_EQ(stats[0].custom[0], "network_access");
  destroy(h);
}

TEST_F(CommandHandler, StatisticsNeverCarrySecrets) {
  // The sign-in code sits in the query as well as in the parameters, so both ways into the
  // statistics are covered.
  info_handler* h = make(false, "/2/auth/access_token?code=SIGNIN");
  on_frame([&] {
    h->m_request.m_method = "POST";
    h->m_request.m_params = {{"access_token", token}, {"client_secret", "SECRET"}, {"code", "SIGNIN"}};
  });
  // Goes straight to the engine, past begin_send() and finish_send(), so the parameters set above
  // are used as they are. The end is therefore watched through m_in_flight instead of results.
  on_frame([&] { engine()->send_request(h); });
  // The flag belongs to the frame thread: read there.
  ASSERT_TRUE(wait_until(
      [&] {
        bool in_flight = true;
        on_frame([&] { in_flight = h->m_in_flight; });
        return !in_flight;
      },
      LONG_WAIT));
  on_frame([&] { h->report_result(0); });
  ASSERT_EQ(stats.size(), 1u);
  const auto& r = stats[0];
  // The reported address stops before the "?", which is what keeps the code in the query out of
  // it.
  EXPECT_EQ(r.values[0], "\"POST http://" + cloud.http_host() + "/2/auth/access_token\"");
  for (const auto* block : {&r.values}) {
    for (const auto& text : *block) {
      EXPECT_EQ(text.find(token), std::string::npos) << text;
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
      EXPECT_EQ(text.find("SIGNIN"), std::string::npos) << text;
    }
  }
  destroy(h);
}

// 0 and 10000 to 59999 count as server codes and go to values[2]; the rest go to values[3], with
// "0" in the other slot. The rows sit on both sides of each limit. Codes are printed unsigned, so
// -1 is expected as 4294967295.
TEST(HandlerStatistics, CodesAreClassifiedAsServerOrNetworkCodes) {
  struct {
    int32_t code;
    bool server;
  } cases[] = {{0, true}, {10000, true}, {40101, true}, {59999, true}, {9999, false},
               {60000, false}, {8007, false}, {5, false}, {-1, false}};
  std::vector<transfer_stat_record> got;
  logic::http_handler_hooks().send_stat = [&](const transfer_stat_record& r) { got.push_back(r); };
  recording_handler h;
  h.m_request.m_method = "GET";
  h.m_request.m_host = "api.example";
  h.m_request.m_path = "/2/metadata/basic/a";
  h.use_https();
  h.m_http_status = 200;
  for (const auto& c : cases) {
    got.clear();
    // Set again for each row, because every report puts the status back to 0.
    h.m_http_status = 200;
    h.report_result(c.code);
    ASSERT_EQ(got.size(), 1u);
    const auto& v = got[0].values;
    std::string code = std::to_string(static_cast<uint32_t>(c.code));
    EXPECT_EQ(v[2], c.server ? code : "0") << c.code;
    EXPECT_EQ(v[3], c.server ? "0" : code) << c.code;
    EXPECT_EQ(v[0], "\"GET https://api.example/2/metadata/basic/a\"");
    EXPECT_EQ(v[1], "200");
    EXPECT_EQ(got[0].custom[0], "test");
    EXPECT_EQ(got[0].custom[1], "-");
    EXPECT_EQ(got[0].head[0], "-");
    EXPECT_EQ(h.m_http_status, 0);  // timing restarted after the report
  }
  // The hook refers to the local list, so it must be gone before this test returns.
  logic::http_handler_hooks() = {};
}

TEST(HandlerTiming, RequestSentTimeHoldsTheStartTickUntilTheRequestIsSent) {
  std::vector<transfer_stat_record> got;
  logic::http_handler_hooks().send_stat = [&](const transfer_stat_record& r) { got.push_back(r); };
  recording_handler h;
  // Read before the first report, since reporting restarts the timing.
  uint32_t start = h.m_start_tick;
  h.report_result(8007);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].values[6], std::to_string(start));
  h.on_request_sent(0);
  h.on_transfer_done(0);
  h.report_result(8007);
  ASSERT_EQ(got.size(), 2u);
  // Once the request counts as sent, the field holds the time elapsed since the start instead of
  // the raw tick, so it is small here.
  EXPECT_LT(std::stoul(got[1].values[6]), 1000u);
  logic::http_handler_hooks() = {};
}

// The frame timer runs 1 ms to MAX_TIMER_MILLISECOND; a setting outside it
// must not reach the timer.
TEST(CommandGlue, TimerPeriodsFromSettingsStayWithinTheFrameTimer) {
  nimbo_test::memory_setting store;
  framework::setting::create(&store);
  EXPECT_EQ(logic::timer_period_setting("t", "command_setting", 20000), 20000u);  // unset
  // Zero and negative values fall back to the default of 20000, while values above the maximum are
  // cut down to it. 1 and the maximum itself pass unchanged, which pins both ends of the range.
  const struct {
    int64_t value;
    uint32_t period;
  } rows[] = {{0, 20000},
              {-1, 20000},
              {1, 1},
              {framework::MAX_TIMER_MILLISECOND, framework::MAX_TIMER_MILLISECOND},
              {framework::MAX_TIMER_MILLISECOND + 1, framework::MAX_TIMER_MILLISECOND},
              {INT32_MAX, framework::MAX_TIMER_MILLISECOND}};
  for (const auto& r : rows) {
    store.set_int("command_setting", "t", r.value);
    EXPECT_EQ(logic::timer_period_setting("t", "command_setting", 20000), r.period) << r.value;
  }
  // The setting object works on the local store, so it is destroyed while the store still exists.
  framework::setting::destroy();
}

TEST(CommandGlue, DebugUserIdIsReadWhenTheCommandIsMade) {
  nimbo_test::memory_setting store;
  framework::setting::create(&store);
  struct command : logic::api_command {
    void add_params() override { add_param("access_token", "t"); }
  };
  // Made before the setting exists. Both commands are built only afterwards, so a value read at
  // build time would show up in this one too.
  command before;
  store.set_string("debug_setting", "kova_id", "dbg 1");
  command after;
  logic::http_header d1, d2;
  before.build_request(d1);
  after.build_request(d2);
  // count() is used because operator[] would insert the missing key. In the second command the
  // space arrives percent-encoded: "dbg 1" becomes "dbg%201".
  EXPECT_EQ(d1.m_params.count("u4gdb2n"), 0u);
  EXPECT_EQ(d2.m_params["u4gdb2n"], "dbg%201");
  framework::setting::destroy();
}

}  // namespace
