// Signing in and keeping the access token, through the real host against the
// fake service: the code exchange, swaps after an expiry, refusals and
// transport failures of the token request, and the scheduler frozen while a
// renewal runs.
#include <chrono>

#include "logic/tests/logic_host_fixture.h"

namespace {

using logic_test::LogicInHost;
using nimbo_test::wait_until;
using std::chrono::milliseconds;
using clock_type = std::chrono::steady_clock;

const std::string TOKEN_PATH = "/2/auth/access_token";
const std::string REFUSAL = R"({"error_code":401,"error_detail_code":40102,"error":"expired"})";

class SignIn : public LogicInHost {
 protected:
  // Signs in with a fresh code; returns the token the service issued.
  std::string sign_in_with_code() {
    size_t before = results().size();
    std::string code = cloud.issue_code();
    std::u16string wide(code.begin(), code.end());
    EXPECT_EQ(logic->LoginWithCode(wide.c_str()), 0);
    EXPECT_TRUE(events_reach(before + 1));
    std::string line = results().back();
    EXPECT_EQ(line.rfind("login 0 ", 0), 0u) << line;
    std::string token = line.substr(8, line.find(' ', 8) - 8);
    EXPECT_TRUE(cloud.token_accepted(token));
    return token;
  }
};

TEST_F(SignIn, ACodeGivesTheLoginResultAndEveryFieldTravelsAsAForm) {
  start();
  std::string first = sign_in_with_code();
  EXPECT_EQ(results(), (std::vector<std::string>{"login 0 " + first + " 10001 3600"}));
  // A second sign-in in the same process is a sign-in again, not a swap.
  std::string second = sign_in_with_code();
  EXPECT_NE(first, second);

  auto sent = requests_to(TOKEN_PATH);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].listener, "https");
  EXPECT_NE(sent[0].header("content-type").find("multipart/form-data"), std::string::npos);
  EXPECT_EQ(sent[0].param("grant_type"), "authorization_code");
  EXPECT_EQ(sent[0].param("client_id"), "nimbo_key1");
  // Each part holds the field's own bytes, as the service compares them.
  EXPECT_EQ(sent[0].param("redirect_uri"), logic_test::REDIRECT_URI);
  EXPECT_FALSE(sent[0].has_param("access_token"));
  EXPECT_EQ(cloud.token_refusals(), 0);

  // A code the service does not know: the login fails with its detail code
  // and the stored token is cleared, so a later request has none.
  EXPECT_EQ(logic->LoginWithCode(u"not-a-code"), 0);
  ASSERT_TRUE(events_reach(3));
  EXPECT_EQ(results().back(), "login 40004   ");
  EXPECT_EQ(logic->LoginWithCode(u""), 0);  // empty: nothing is sent
  // A request without a token is refused, and with no token to swap the
  // client is told to sign in again.
  EXPECT_EQ(logic->CreateFolder(1, u"/after"), 1);
  ASSERT_TRUE(events_reach(4));
  EXPECT_EQ(results()[3], "restart 1000");
  EXPECT_EQ(requests_to(TOKEN_PATH).size(), 3u);
}

// An error status refuses the sign-in whatever its body holds.
TEST_F(SignIn, AnErrorStatusIsARefusal) {
  start();
  const struct {
    int status;
    std::string body;
    std::string line;
  } rows[] = {
      {500, R"({"access_token":"t500","uid":"10001","expires_in":3600})", "login 500   "},
      {502, R"({"message":"bad gateway"})", "login 502   "},
      {400, R"({"error_code":400,"error_detail_code":40004})", "login 40004   "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.status);
    size_t before = results().size();
    cloud.fail_next(1, r.status, r.body, TOKEN_PATH);
    std::string code = cloud.issue_code();
    EXPECT_EQ(logic->LoginWithCode(std::u16string(code.begin(), code.end()).c_str()), 0);
    ASSERT_TRUE(events_reach(before + 1));
    EXPECT_EQ(results().back(), r.line);
  }
}

// Time-outs the frame timer cannot run (0, negative, above its longest
// period) get the default or that longest period, never an ended process.
TEST_F(SignIn, TimeOutSettingsOutsideTheTimerRangeAreBounded) {
  set_int("command_setting", "create_dir_timeout", 0);
  set_int("command_setting", "delete_file_timeout", 86399991);
  set_int("command_setting", "file_info_timeout", -1);
  start();
  sign_in_with_code();
  log_in();
  cloud.put_file("/d.txt", "d");
  EXPECT_EQ(logic->Delete(3, u"/d.txt"), 1);
  ASSERT_TRUE(events_reach(2));
  EXPECT_EQ(results().back(), "delete 3 0 /d.txt");
}

// A refused sign-in leaves no token behind, in memory or stored: the
// service refusing the code, and an answer that carries no token or an
// empty one, which is no sign-in either.
TEST_F(SignIn, ARefusedSignInClearsTheStoredToken) {
  start();
  set_user_folder();
  auto stored = [&] {
    BSTR value = nullptr;
    logic->GetConfigValue(u"access_token", &value);  // 1 for an empty value
    std::string t = logic_test::text(value);
    SysFreeString(value);
    return t;
  };
  struct refusal {
    const char* answer;  // null: the service refuses the code itself
    const char* login;
  };
  const refusal cases[] = {
      {nullptr, "login 40004   "},
      {R"({"uid":"10001","expires_in":3600})", "login 998   "},
      {R"({"access_token":"","uid":"10001","expires_in":3600})", "login 998   "},
  };
  for (const refusal& c : cases) {
    std::string token = sign_in_with_code();
    EXPECT_EQ(stored(), token);
    size_t before = results().size();
    std::string code = c.answer ? cloud.issue_code() : "not-a-code";
    if (c.answer) cloud.fail_next(1, 200, c.answer, TOKEN_PATH);
    EXPECT_EQ(logic->LoginWithCode(platform::utf8_to_utf16(code).c_str()), 0);
    ASSERT_TRUE(events_reach(before + 1));
    EXPECT_EQ(results().back(), c.login) << (c.answer ? c.answer : "refused code");
    EXPECT_EQ(stored(), "") << (c.answer ? c.answer : "refused code");
  }
}

TEST_F(SignIn, AnExpiredTokenIsSwappedOnceAndTheRefusedDeleteIsResent) {
  start();
  log_in();
  cloud.put_file("/docs/a.txt", "hello");
  cloud.expire_tokens();
  EXPECT_EQ(logic->Delete(7, u"/docs/a.txt"), 1);
  ASSERT_TRUE(events_reach(1));
  EXPECT_FALSE(wait_until([&] { return results().size() > 1; }, milliseconds(1500)));
  EXPECT_EQ(results(), (std::vector<std::string>{"delete 7 0 /docs/a.txt"}));
  EXPECT_FALSE(cloud.read_file("/docs/a.txt"));

  auto swaps = requests_to(TOKEN_PATH);
  ASSERT_EQ(swaps.size(), 1u);
  EXPECT_EQ(swaps[0].param("grant_type"), "swap_token");
  EXPECT_EQ(swaps[0].param("kova_uid"), "10001");
  EXPECT_EQ(swaps[0].param("expires_in"), "3600");
  auto deletes = requests_to("/2/fileops/delete");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_NE(deletes[0].param("access_token"), deletes[1].param("access_token"));
  EXPECT_TRUE(cloud.token_accepted(deletes[1].param("access_token")));
}

TEST_F(SignIn, ThreeRefusalsInARowAskForOneRestartTwoSecondsApart) {
  start();
  log_in();
  cloud.fail_next(3, 401, REFUSAL, TOKEN_PATH);
  auto began = clock_type::now();
  EXPECT_EQ(logic->RefreshToken(u""), 0);
  EXPECT_EQ(logic->RefreshToken(u""), 0);  // under way: no second request
  ASSERT_TRUE(events_reach(1));
  auto took = clock_type::now() - began;
  EXPECT_EQ(results(), (std::vector<std::string>{"restart 1000"}));
  EXPECT_GE(took, milliseconds(3900));
  EXPECT_LT(took, milliseconds(9000));
  EXPECT_EQ(requests_to(TOKEN_PATH).size(), 3u);
  EXPECT_FALSE(wait_until([&] { return requests_to(TOKEN_PATH).size() > 3; }, milliseconds(2500)));
}

class SignInQuickRetry : public SignIn {
 protected:
  SignInQuickRetry() { set_int("sync_setting", "refresh_token_retry_intreval", 200); }
};

TEST_F(SignInQuickRetry, ASuccessResetsTheRefusalCount) {
  start();
  log_in();
  // Refused twice, then swapped: the count starts again. Each answer handled
  // leaves its statistics line.
  auto answered = [&] {
    size_t n = 0;
    for (auto& e : sink.events()) n += e.rfind("stat ", 0) == 0 && e.find(TOKEN_PATH) != std::string::npos;
    return n;
  };
  cloud.fail_next(2, 401, REFUSAL, TOKEN_PATH);
  EXPECT_EQ(logic->RefreshToken(u""), 0);
  ASSERT_TRUE(wait_until([&] { return answered() == 3; }, milliseconds(10000)));
  // Two more refusals stay below the limit of three.
  cloud.fail_next(2, 401, REFUSAL, TOKEN_PATH);
  EXPECT_EQ(logic->RefreshToken(u""), 0);
  ASSERT_TRUE(wait_until([&] { return requests_to(TOKEN_PATH).size() == 6; }, milliseconds(10000)));
  EXPECT_FALSE(wait_until([&] { return !results().empty(); }, milliseconds(800)));
}

// A swap answered without a token is refused like any refusal: the keeper
// tries again and the session goes on with the next token, never with none.
TEST_F(SignInQuickRetry, ASwapAnsweredWithoutATokenIsARefusal) {
  start();
  log_in();
  cloud.fail_next(1, 200, R"({"access_token":"","uid":"10001","expires_in":3600})", TOKEN_PATH);
  EXPECT_EQ(logic->RefreshToken(u""), 0);
  ASSERT_TRUE(wait_until([&] { return requests_to(TOKEN_PATH).size() == 2; }, milliseconds(10000)));
  EXPECT_EQ(logic->CreateFolder(1, u"/after"), 1);
  ASSERT_TRUE(events_reach(1));
  EXPECT_EQ(results(), (std::vector<std::string>{"create 1 0 /after"}));
  auto creates = requests_to("/2/fileops/create_folder");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_TRUE(cloud.token_accepted(creates[0].param("access_token")));
}

TEST_F(SignInQuickRetry, TransportFailuresAndTimeOutsRetryWhileNothingElseStarts) {
  set_int("command_setting", "create_dir_timeout", 300);
  start();
  log_in();
  // The swaps are cut off three times, then time out while the service is
  // slow; none of it counts as a refusal.
  cloud.cut_after(0, 3);
  EXPECT_EQ(logic->RefreshToken(u""), 0);
  ASSERT_TRUE(wait_until([&] { return requests_to(TOKEN_PATH).size() >= 3; }, milliseconds(10000)));
  cloud.set_delay(milliseconds(1000));
  EXPECT_EQ(logic->CreateFolder(2, u"/new"), 1);
  ASSERT_TRUE(wait_until([&] { return requests_to(TOKEN_PATH).size() >= 5; }, milliseconds(15000)));
  // Frozen meanwhile: the create-folder waits in its queue.
  EXPECT_TRUE(requests_to("/2/fileops/create_folder").empty());
  cloud.clear_faults();
  ASSERT_TRUE(events_reach(1));
  EXPECT_EQ(results(), (std::vector<std::string>{"create 2 0 /new"}));
  EXPECT_EQ(cloud.token_refusals(), 0);
  EXPECT_EQ(requests_to("/2/fileops/create_folder").size(), 1u);
}

TEST_F(SignInQuickRetry, SetAccessTokenUnfreezesTheScheduler) {
  start();
  log_in();
  cloud.cut_after(0, 1000);  // no swap gets through
  EXPECT_EQ(logic->RefreshToken(u""), 0);
  EXPECT_EQ(logic->CreateFolder(1, u"/a"), 1);
  ASSERT_TRUE(wait_until([&] { return requests_to(TOKEN_PATH).size() >= 3; }, milliseconds(10000)));
  EXPECT_TRUE(requests_to("/2/fileops/create_folder").empty());
  cloud.clear_faults();
  std::string token = cloud.issue_token();
  std::u16string wide(token.begin(), token.end());
  EXPECT_EQ(logic->SetAccessToken(wide.c_str()), 0);
  ASSERT_TRUE(events_reach(1));
  EXPECT_EQ(results(), (std::vector<std::string>{"create 1 0 /a"}));
}

}  // namespace
