// The sign-in page without a display: the browser's sink against a table of
// requests and answers, the explorer's states and timers with a fake
// browser, fake timers and a scripted name look-up, and the whole dialog in
// its modal loop, ended by the logic's answer through the events sink or by
// its close button.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/app/logic_events.h"
#include "client/app/sign_in_flow.h"
#include "client/app/tests/app_test_support.h"
#include "client/app/user_login_dlg.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/browser.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/shell.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

namespace {

using namespace client;
using client_test::narrow;
using strings = std::vector<std::string>;

constexpr char REDIRECT[] = "http://127.0.0.1/nimbo_callback";

sign_in_address test_address() { return make_sign_in_address("login.test:8443", "nimbo_key1", REDIRECT); }

std::string authorize_url(const std::string& state = "s1") { return test_address().authorize + "&state=" + state; }
std::string refresh_to(const std::string& target) {
  return "Content-Type: text/html\r\nRefresh: 0; url=" + target + "\r\n";
}

// A BSTR for one call.
struct bstr {
  explicit bstr(const std::u16string& s) : b(bstr_from(s)) {}
  ~bstr() { SysFreeString(b); }
  operator BSTR() const { return b; }
  BSTR b;
};

struct fake_timers : sign_in_flow::timers {
  std::map<ui::UINT_PTR, UINT> active;
  void set(ui::UINT_PTR id, UINT ms) override { active[id] = ms; }
  void kill(ui::UINT_PTR id) override { active.erase(id); }
  std::string ids() const {
    std::string s;
    for (const auto& [id, ms] : active) s += std::to_string(id);
    return s;
  }
};

// The sign-in dialog's stand-in: logs what the sink posts (and frees it).
class posts_window : public ui::window_base {
 public:
  posts_window() {
    ui::register_class(ui::window_class{u"client_test_sink_posts", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"client_test_sink_posts", 0, ui::WS_POPUP, ui::make_rect(0, 0, 10, 10), nullptr);
  }
  ~posts_window() override {
    pump();
    if (hwnd()) destroy();
  }
  void pump() { ui_test::pump_pending(); }
  strings log;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == WM_OAUTH_CODE) {
      std::unique_ptr<std::u16string> code(reinterpret_cast<std::u16string*>(lp));
      log.push_back("code " + narrow(*code));
      return 0;
    }
    if (msg == WM_OAUTH_NO_CODE) {
      log.push_back("no code");
      return 0;
    }
    if (msg == WM_SIGNIN_LOGOUT_PAGE) {
      log.push_back("logout page");
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

// A flow over a fake browser with its sink; states "s1", "s2", ...
struct flow_rig {
  ui::fake_browser browser{ui::browser_options{}};
  fake_timers timers;
  bool resolves = true;
  int states_made = 0;
  posts_window dialog;
  sign_in_flow flow{test_address(), browser, timers, [this](const std::string&) { return resolves; },
                    [this] { return "s" + std::to_string(++states_made); }};
  CTestSink sink{flow, [this] { return dialog.hwnd(); }};
  flow_rig() { sink.Attach(); }

  void tick(ui::UINT_PTR id) { flow.OnTimer(id); }
  // The first page as the browser loads it.
  void load_page() {
    flow.NavigateAuthorize();
    EXPECT_TRUE(browser.request(browser.navigations().back()));
    EXPECT_TRUE(browser.respond(browser.navigations().back(), 200, "Content-Type: text/html\r\n"));
    browser.set_ready_state(ui::READYSTATE_COMPLETE);
    tick(TIMER_READY_STATE);
  }
  // The form submitted: its post, then the service's way back.
  void submit_form() {
    EXPECT_TRUE(browser.request("https://login.test:8443/login.php?client_id=nimbo_key1"));
    EXPECT_TRUE(browser.request(browser.navigations().back()));
  }
};

TEST(ClientSignInSink, RecognisesThePagesAndTakesOnlyTheCodeOfThisNavigation) {
  struct row {
    const char* name;
    std::function<strings(flow_rig&)> steps;  // each step's answer: "pass" or "refused"
    strings expected_answers;
    strings expected_posts;
    explorer_state expected_state;
  };
  auto answer = [](bool passed) { return std::string(passed ? "pass" : "refused"); };
  auto respond = [&](flow_rig& r, const std::string& headers, const std::string& url = authorize_url()) {
    return answer(r.browser.respond(url, 200, headers));
  };
  const std::string code_s1 = std::string(REDIRECT) + "?code=abc&state=s1";
  const row rows[] = {
      {"right state: code posted, response refused",
       [&](flow_rig& r) { return strings{respond(r, refresh_to(code_s1))}; },
       {"refused"},
       {"code abc"},
       explorer_state::loaded},
      {"a lower-case name (HTTP/2): the same code",
       [&](flow_rig& r) {
         return strings{respond(r, "content-type: text/html\r\nrefresh: 0;URL=" + code_s1 + "\r\n")};
       },
       {"refused"},
       {"code abc"},
       explorer_state::loaded},
      {"no Refresh: nothing",
       [&](flow_rig& r) { return strings{respond(r, "Content-Type: text/html\r\n")}; },
       {"pass"},
       {},
       explorer_state::loaded},
      {"no code: reload asked",
       [&](flow_rig& r) { return strings{respond(r, refresh_to(std::string(REDIRECT) + "?state=s1&error=denied"))}; },
       {"refused"},
       {"no code"},
       explorer_state::loaded},
      {"wrong state: refused, no code",
       [&](flow_rig& r) { return strings{respond(r, refresh_to(std::string(REDIRECT) + "?code=abc&state=s9"))}; },
       {"refused"},
       {},
       explorer_state::loaded},
      {"no state: refused, no code",
       [&](flow_rig& r) { return strings{respond(r, refresh_to(std::string(REDIRECT) + "?code=abc"))}; },
       {"refused"},
       {},
       explorer_state::loaded},
      {"other redirect: not a code",
       [&](flow_rig& r) { return strings{respond(r, refresh_to("http://elsewhere.test/cb?code=abc&state=s1"))}; },
       {"pass"},
       {},
       explorer_state::loaded},
      {"redirect look-alike: not a code",
       [&](flow_rig& r) {
         return strings{respond(r, refresh_to(std::string(REDIRECT) + ".elsewhere.test/?code=abc&state=s1"))};
       },
       {"pass"},
       {},
       explorer_state::loaded},
      {"another page's Refresh: not a code",
       [&](flow_rig& r) {
         return strings{respond(r, refresh_to(code_s1), "https://login.test:8443/login.php?client_id=nimbo_key1")};
       },
       {"pass"},
       {},
       explorer_state::loaded},
      {"second code of one state: refused, not posted",
       [&](flow_rig& r) {
         return strings{respond(r, refresh_to(code_s1)),
                        respond(r, refresh_to(std::string(REDIRECT) + "?code=def&state=s1"))};
       },
       {"refused", "refused"},
       {"code abc"},
       explorer_state::loaded},
      {"an earlier navigation's state: refused",
       [&](flow_rig& r) {
         r.flow.OnReload();  // sends s2
         return strings{respond(r, refresh_to(code_s1), authorize_url("s2"))};
       },
       {"refused"},
       {},
       explorer_state::loading},
      {"the redirect address is never loaded",
       [&](flow_rig& r) { return strings{answer(r.browser.request(code_s1))}; },
       {"refused"},
       {},
       explorer_state::loaded},
      {"sign-in form then authorisation: signing in",
       [&](flow_rig& r) {
         return strings{answer(r.browser.request("https://login.test:8443/login.php?client_id=nimbo_key1")),
                        answer(r.browser.request(authorize_url()))};
       },
       {"pass", "pass"},
       {},
       explorer_state::signing_in},
      {"\"/prlogin.php?\" is not the sign-in form",
       [&](flow_rig& r) {
         return strings{answer(r.browser.request("https://login.test:8443/prlogin.php?client_id=nimbo_key1")),
                        answer(r.browser.request(authorize_url()))};
       },
       {"pass", "pass"},
       {},
       explorer_state::loaded},
      {"sign-in form while the host does not resolve: refused, network error",
       [&](flow_rig& r) {
         r.resolves = false;
         return strings{answer(r.browser.request("https://login.test:8443/login.php?client_id=nimbo_key1"))};
       },
       {"refused"},
       {},
       explorer_state::network_error},
      {"log-out page",
       [&](flow_rig& r) { return strings{answer(r.browser.request("https://login.test:8443/logout.php?x=1"))}; },
       {"pass"},
       {"logout page"},
       explorer_state::loaded},
      {"the sign-in host by another spelling: passes",
       [&](flow_rig& r) { return strings{answer(r.browser.request("HTTPS://Login.Test:8443/help#top"))}; },
       {"pass"},
       {},
       explorer_state::loaded},
      {"elsewhere: refused, whatever it looks like",
       [&](flow_rig& r) {
         r.resolves = false;
         strings out;
         for (const char* url : {"https://elsewhere.test/login.php?client_id=nimbo_key1",
                                 "http://login.test:8443/oauth2/authorize?x=1", "https://login.test/oauth2/authorize",
                                 "https://login.test:443/", "https://login.test:8443@elsewhere.test/logout.php?x=1",
                                 "https://login.test:8443.elsewhere.test/",
                                 "https://elsewhere.test/?https://login.test:8443/",
                                 "file:///etc/passwd", "data:text/html,x", "about:blank", ""})
           out.push_back(answer(r.browser.request(url)));
         return out;
       },
       strings(11, "refused"),
       {},
       explorer_state::loaded},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    flow_rig rig;
    rig.load_page();
    ASSERT_EQ(rig.flow.state(), explorer_state::loaded);
    EXPECT_EQ(r.steps(rig), r.expected_answers);
    rig.dialog.pump();
    EXPECT_EQ(rig.dialog.log, r.expected_posts);
    EXPECT_EQ(rig.flow.state(), r.expected_state);
  }
}

// A link the user clicks away from the sign-in host opens in the desktop's
// browser; one on it stays in the page; nothing else is handed out.
TEST(ClientSignInSink, LinksAwayOpenInTheDesktopsBrowser) {
  std::vector<std::u16string> opened;
  ui::set_headless_shell([&](ui::shell_action action, const std::u16string& target) {
    EXPECT_EQ(action, ui::shell_action::open);
    opened.push_back(target);
    return true;
  });
  struct row {
    const char* url;
    bool clicked;  // else the page's own navigation
    bool passes;
    bool opens;
  } rows[] = {
      {"https://login.test:8443/help", true, true, false},
      {"https://elsewhere.test/terms?a=1", true, false, true},
      {"http://elsewhere.test/", true, false, true},
      {"http://login.test:8443/help", true, false, true},
      {"https://elsewhere.test/terms", false, false, false},
      {"http://127.0.0.1/nimbo_callback?code=abc&state=s1", true, false, false},
      {"file:///etc/passwd", true, false, false},
      {"mailto:someone@elsewhere.test", true, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.url);
    flow_rig rig;
    rig.load_page();
    opened.clear();
    EXPECT_EQ(r.clicked ? rig.browser.click_link(r.url) : rig.browser.request(r.url), r.passes);
    EXPECT_EQ(opened, r.opens ? std::vector<std::u16string>{platform::utf8_to_utf16(r.url)}
                              : std::vector<std::u16string>{});
    rig.dialog.pump();
    EXPECT_TRUE(rig.dialog.log.empty());
    EXPECT_EQ(rig.flow.state(), explorer_state::loaded);
  }
  ui::set_headless_shell(nullptr);
}

TEST(ClientSignInFlow, StatesAndTimersFollowTheTable) {
  using S = explorer_state;
  struct row {
    const char* name;
    std::function<void(flow_rig&)> from;  // reaches the starting state
    std::function<void(flow_rig&)> event;
    S state;
    std::string timers;  // active timer ids, ascending
    size_t navigations;
    bool shown;
  };
  auto loading = [](flow_rig& r) { r.flow.NavigateAuthorize(); };
  auto loaded = [](flow_rig& r) { r.load_page(); };
  auto signing_in = [](flow_rig& r) {
    r.load_page();
    r.submit_form();
  };
  auto network_error = [](flow_rig& r) {
    r.flow.NavigateAuthorize();
    r.tick(TIMER_PAGE_LIMIT);
  };
  auto failed = [&](flow_rig& r) {
    signing_in(r);
    r.flow.OnSignInFailed();
  };
  auto page_seen = [](flow_rig& r) {
    r.browser.respond(r.browser.navigations().back(), 200, "");
    r.browser.set_ready_state(ui::READYSTATE_COMPLETE);
  };
  const row rows[] = {
      {"navigation: loading", [](flow_rig&) {}, loading, S::loading, "13", 1, false},
      {"loading, page not complete: animates", loading, [](flow_rig& r) { r.tick(TIMER_READY_STATE); }, S::loading,
       "13", 1, false},
      {"loading, complete with a response: loaded", loading,
       [&](flow_rig& r) {
         page_seen(r);
         r.tick(TIMER_READY_STATE);
       },
       S::loaded, "", 1, true},
      {"loading, complete without a response: network error", loading,
       [](flow_rig& r) {
         r.browser.set_ready_state(ui::READYSTATE_COMPLETE);
         r.tick(TIMER_READY_STATE);
       },
       S::network_error, "5", 1, false},
      {"loading, complete but the host does not resolve: network error", loading,
       [&](flow_rig& r) {
         page_seen(r);
         r.resolves = false;
         r.tick(TIMER_READY_STATE);
       },
       S::network_error, "5", 1, false},
      {"loading, page time limit: network error", loading, [](flow_rig& r) { r.tick(TIMER_PAGE_LIMIT); },
       S::network_error, "5", 1, false},
      {"loaded, form submitted: signing in", loaded, [](flow_rig& r) { r.submit_form(); }, S::signing_in, "24", 1,
       false},
      {"signing in, failed", signing_in, [](flow_rig& r) { r.flow.OnSignInFailed(); }, S::failed, "2", 1, false},
      {"signing in, no code: navigates again", signing_in, [](flow_rig& r) { r.flow.OnNoCode(); }, S::loading, "13", 2,
       false},
      {"signing in, no code, host gone: network error", signing_in,
       [](flow_rig& r) {
         r.resolves = false;
         r.flow.OnNoCode();
       },
       S::network_error, "5", 1, false},
      {"signing in, time limit: navigates again", signing_in, [](flow_rig& r) { r.tick(TIMER_SIGN_IN_LIMIT); },
       S::loading, "13", 2, false},
      {"signing in, time limit, host gone: network error", signing_in,
       [](flow_rig& r) {
         r.resolves = false;
         r.tick(TIMER_SIGN_IN_LIMIT);
       },
       S::network_error, "5", 1, false},
      {"network error, retry timer without a response: stays", network_error,
       [](flow_rig& r) { r.tick(TIMER_NETWORK_RETRY); }, S::network_error, "5", 1, false},
      {"network error, retry timer after a response: navigates again", network_error,
       [](flow_rig& r) {
         r.browser.respond("https://login.test:8443/other", 200, "");
         r.tick(TIMER_NETWORK_RETRY);
       },
       S::loading, "13", 2, false},
      {"network error, retry button", network_error, [](flow_rig& r) { EXPECT_TRUE(r.flow.OnRetry()); }, S::loading,
       "13", 2, false},
      {"failed, retry button", failed, [](flow_rig& r) { EXPECT_TRUE(r.flow.OnRetry()); }, S::loading, "13", 2, false},
      {"loaded, retry button does nothing", loaded, [](flow_rig& r) { EXPECT_FALSE(r.flow.OnRetry()); }, S::loaded, "",
       1, true},
      {"any, reload link", signing_in, [](flow_rig& r) { r.flow.OnReload(); }, S::loading, "13", 2, false},
      {"any, log-out page: loading without a navigation", loaded, [](flow_rig& r) { r.flow.OnLogoutPage(); },
       S::loading, "13", 1, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    flow_rig rig;
    r.from(rig);
    r.event(rig);
    EXPECT_EQ(rig.flow.state(), r.state);
    EXPECT_EQ(rig.timers.ids(), r.timers);
    EXPECT_EQ(rig.browser.navigations().size(), r.navigations);
    EXPECT_EQ(rig.browser.visible(), r.shown);
    // Each navigation sends a state of its own.
    for (size_t i = 0; i < rig.browser.navigations().size(); ++i)
      EXPECT_EQ(rig.browser.navigations()[i], authorize_url("s" + std::to_string(i + 1)));
  }
  // The page takes the caret once it is shown.
  flow_rig rig;
  rig.load_page();
  EXPECT_EQ(rig.browser.focus_requests(), 1);
}

TEST(ClientSignInFlow, AddressesComeFromTheInstallationValues) {
  sign_in_address a = make_sign_in_address("login.test:8443", "nimbo_key1", "http://127.0.0.1/cb");
  EXPECT_EQ(a.authorize,
            "https://login.test:8443/oauth2/authorize?client_id=nimbo%5Fkey1&redirect_uri=http%3A%2F%2F127"
            "%2E0%2E0%2E1%2Fcb&response_type=code&display=oru");
  EXPECT_EQ(a.authorize_path, "https://login.test:8443/oauth2/authorize");
  EXPECT_EQ(a.host, "login.test");
  EXPECT_EQ(make_sign_in_address("[::1]:443", "k", "r").host, "::1");
  EXPECT_EQ(make_sign_in_address("plain.test", "k", "r").host, "plain.test");
}

// The whole dialog in its modal loop: steps run one per posted message.
class ClientSignInDialog : public ::testing::Test {
 protected:
  static constexpr UINT STEP = ui::WM_APP + 77;

  ClientSignInDialog() {
    sink_ = NimboLogicEvents::CreateInstance();
    hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) {
      if (m.message != STEP || m.hwnd) return false;
      if (next_ < steps_.size()) steps_[next_++]();
      if (next_ < steps_.size()) ui::post_message(nullptr, STEP, 0, 0);
      return true;
    });
  }
  ~ClientSignInDialog() override {
    ui::remove_pretranslate_hook(hook_);
    sink_->Release();
  }

  sign_in_dialog_config config() {
    sign_in_dialog_config c;
    c.resolve = [](const std::string&) { return true; };
    c.states = [this] { return "s" + std::to_string(++states_); };
    c.login_with_code = [this](const std::u16string& code) {
      codes.push_back(narrow(code));
      return true;
    };
    return c;
  }

  sign_in_outcome run(CUserLoginDlg& dialog, std::vector<std::function<void()>> steps, sign_in_answer& answer) {
    steps_ = std::move(steps);
    next_ = 0;
    ui::post_message(nullptr, STEP, 0, 0);
    return dialog.run(answer);
  }

  // The page as the service serves it, up to the code in the redirect.
  std::vector<std::function<void()>> page_until_code(CUserLoginDlg& dialog) {
    return {
        [&] {
          ui::fake_browser* b = ui::fake_browser::current();
          ASSERT_NE(b, nullptr);
          EXPECT_EQ(b->cleared_hosts(), strings{"login.test"});
          EXPECT_TRUE(b->request(b->navigations().back()));
          EXPECT_TRUE(b->respond(b->navigations().back(), 200, ""));
          b->set_ready_state(ui::READYSTATE_COMPLETE);
          // The clock stands still: the poll is the explorer's timer message.
          ui::send_message(dialog.explorer()->hwnd(), ui::WM_TIMER, TIMER_READY_STATE, 0);
        },
        [&] {
          EXPECT_EQ(dialog.explorer()->flow().state(), explorer_state::loaded);
          ui::fake_browser* b = ui::fake_browser::current();
          EXPECT_TRUE(b->visible());
          EXPECT_TRUE(b->request("https://login.test:8443/login.php?client_id=nimbo_key1"));
          EXPECT_TRUE(b->request(authorize_url()));
          EXPECT_EQ(dialog.explorer()->flow().state(), explorer_state::signing_in);
          EXPECT_FALSE(b->respond(authorize_url(), 200, refresh_to(std::string(REDIRECT) + "?code=c0de&state=s1")));
        },
        [&] { EXPECT_EQ(codes, strings{"c0de"}); },
    };
  }

  ui::fake_clock clock_;
  NimboLogicEvents* sink_ = nullptr;
  strings codes;

 private:
  int hook_ = 0;
  int states_ = 0;
  std::vector<std::function<void()>> steps_;
  size_t next_ = 0;
};

TEST_F(ClientSignInDialog, TheLogicsAnswerEndsItWithTheSignIn) {
  CUserLoginDlg dialog(test_address(), config());
  auto steps = page_until_code(dialog);
  steps.push_back([&] {
    EXPECT_EQ(sign_in_window(), dialog.hwnd());
    sink_->OnLoginResult(0, bstr(u"t0ken"), bstr(u"10001"), bstr(u"1700000000"));
  });
  sign_in_answer answer;
  EXPECT_EQ(run(dialog, std::move(steps), answer), sign_in_outcome::signed_in);
  EXPECT_EQ(narrow(answer.access_token), "t0ken");
  EXPECT_EQ(narrow(answer.user_id), "10001");
  EXPECT_EQ(narrow(answer.expire_time), "1700000000");
  EXPECT_EQ(narrow(dialog.code()), "c0de");
  EXPECT_EQ(sign_in_window(), nullptr);
  EXPECT_EQ(ui::fake_browser::current(), nullptr);  // the explorer went with the dialog
}

TEST_F(ClientSignInDialog, AFailedExchangeShowsRetryAndTheCloseButtonCancels) {
  CUserLoginDlg dialog(test_address(), config());
  auto steps = page_until_code(dialog);
  steps.push_back([&] { sink_->OnLoginResult(40004, bstr(u""), bstr(u""), bstr(u"")); });
  steps.push_back([&] {
    EXPECT_EQ(dialog.explorer()->flow().state(), explorer_state::failed);
    // The close button at the top right.
    ui::RECT r;
    ui::get_window_rect(dialog.hwnd(), &r);
    ui::headless::click(ui::POINT{r.right - 10 - 5, r.top + 5});
  });
  sign_in_answer answer;
  EXPECT_EQ(run(dialog, std::move(steps), answer), sign_in_outcome::cancelled);
  // A late answer of the logic finds no window.
  EXPECT_EQ(sign_in_window(), nullptr);
  EXPECT_EQ(sink_->OnLoginResult(0, bstr(u"late"), bstr(u"1"), bstr(u"2")), S_OK);
}

}  // namespace
