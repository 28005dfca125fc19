// The sign-in dialog with the real web view under an Xvfb server of the
// test's own, against the fake service over HTTPS (its CA given as the
// browser's ca_file) and the real host, frame and logic: an account and a
// password typed into the service's page through the X server end the dialog
// with a token the service issued. With the service out of reach the
// explorer shows the network error; its retry button loads the page again.
// The page stays on the sign-in host: redirects away are not followed, and
// links the user clicks away go to the desktop's browser (a desktop entry
// of the test that records what it is given).
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/tests/code_sign_in.h"
#include "client/app/user_login_dlg.h"
#include "client/base/sync_database.h"
#include "logic/tests/logic_host_fixture.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/dc.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using namespace client;

constexpr char ACCOUNT[] = "tester";
constexpr char PASSWORD[] = "secret42";

std::unique_ptr<ui_test::xvfb> g_server;
std::unique_ptr<nimbo_test::temp_dir> g_desktop;  // the desktop's programs

fs::path opened_file() { return g_desktop->path() / "opened.txt"; }

// The addresses the desktop's browser was given, a line each.
std::string opened_addresses() {
  std::error_code ec;
  return fs::exists(opened_file(), ec) ? nimbo_test::read_file(opened_file()) : std::string();
}

// Carries TCP connections to the service while up; while down nothing
// listens on its port, as on a host whose service is stopped.
class tcp_relay {
 public:
  explicit tcp_relay(uint16_t target) : target_(target) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::close(probe);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~tcp_relay() {
    stop_ = true;
    accepter_.join();
    for (auto& t : pipes_) t.join();
  }
  uint16_t port() const { return port_; }
  // Listening when this answers (the relay starts down).
  void set_up() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = loopback(port_);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the relay's port is taken";
    ASSERT_EQ(::listen(listener, 16), 0);
    listener_ = listener;
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  void accept_loop() {
    while (!stop_) {
      const int listener = listener_;
      if (listener < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = loopback(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      pipes_.emplace_back([this, client, server] { pipe(client, server); });
    }
    if (listener_ >= 0) ::close(listener_);
  }
  void pipe(int a, int b) {
    char buffer[16384];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
        if (n <= 0 || ::write(i == 0 ? b : a, buffer, static_cast<size_t>(n)) != n) closed = true;
      }
      if (closed) break;
    }
    ::close(a);
    ::close(b);
  }

  uint16_t target_;
  uint16_t port_ = 0;
  std::atomic<int> listener_{-1};
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::vector<std::thread> pipes_;
};

// The user's hand: steps that each wait for their condition, checked on a
// timer of the UI thread while the dialog's modal loop runs.
struct hand {
  struct step {
    std::function<bool()> ready;
    std::function<void()> act;
  };
  std::vector<step> steps;
  size_t next = 0;
  uint64_t deadline = 0;
  std::function<void()> give_up;
  bool gave_up = false;
};
hand* g_hand = nullptr;

void hand_tick(ui::HWND, UINT, ui::UINT_PTR, DWORD) {
  hand& h = *g_hand;
  if (h.next < h.steps.size() && h.steps[h.next].ready()) h.steps[h.next++].act();
  // Also after the last step: the dialog must end in time.
  if (ui::now_ms() > h.deadline && !h.gave_up) {
    h.gave_up = true;
    ADD_FAILURE() << "no end after step " << h.next << " of " << h.steps.size();
    h.give_up();
  }
}

class ClientSignInGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    // The desktop's browser is the test's opener, which records its address.
    g_desktop = std::make_unique<nimbo_test::temp_dir>();
    const fs::path data = g_desktop->path() / "data", config = g_desktop->path() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path opener = g_desktop->path() / "opener.sh";
    nimbo_test::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file().string() + "'\n");
    ::chmod(opener.c_str(), 0755);
    nimbo_test::write_file(data / "applications" / "nimbo-test-browser.desktop",
                           "[Desktop Entry]\nType=Application\nName=Nimbo test browser\nExec=" + opener.string() +
                               " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
    nimbo_test::write_file(config / "mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/https=nimbo-test-browser.desktop\n"
                           "x-scheme-handler/http=nimbo-test-browser.desktop\n");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // GLib reads them once: each test's own user folders come later.
    g_get_user_data_dir();
    g_get_user_config_dir();
    g_server = std::make_unique<ui_test::xvfb>(1024, 768);
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(ui::init_gtk());
  }
  static void TearDownTestSuite() { g_desktop.reset(); }

  ClientSignInGtk() : install(root / "install") {
    nimbo_test::use_private_user_folders(root.path());
    // Mesa and GTK keep caches there.
    fs::create_directories(root / "cache");
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    logic_test::stage_install(install, cloud);
    nimbo_test::write_file(install / "i18n_config.ini", "[init_setting]\nca_file=" + cloud.ca_file().string() + "\n");
    platform::set_program_directory(install.string());
    cloud.set_sign_in_account(ACCOUNT, PASSWORD);
  }
  ~ClientSignInGtk() override {
    while (HostBindingCount() > 0) ReleaseHostBinding();
    while (SyncDatabase::instance()) SyncDatabaseRef::Release();
    platform::set_program_directory("");
  }

  // The sign-in page at `oauth_host`; the logic bound and switched to HTTPS.
  void stage(const std::string& oauth_host) {
    std::ofstream(install / "nimbo_install.ini", std::ios::app) << "oauth_host=" << oauth_host << "\n";
    client_test::bind_logic_over_https();
  }

  // As the client makes it, from the installation (its CA file the test's).
  std::unique_ptr<CUserLoginDlg> make_dialog() {
    std::ofstream(install / "nimbo_install.ini", std::ios::app) << "ca_file=" << cloud.ca_file().string() << "\n";
    std::string error;
    auto dialog = CUserLoginDlg::FromInstall(&error);
    EXPECT_TRUE(dialog) << error;
    return dialog;
  }

  static bool page_shown(CUserLoginDlg& d) {
    return d.explorer() && d.explorer()->flow().state() == explorer_state::loaded && d.explorer()->browser()->visible();
  }

  // Fills the form as a user does: the caret is in the first field already.
  // Each field's text is selected first, so typing again replaces it.
  static void type_form() {
    auto replace_field = [](const char* text) {
      ui_test::x_key("Control_L", true);
      ui_test::x_key("a", true);
      ui_test::x_key("a", false);
      ui_test::x_key("Control_L", false);
      ui_test::x_type(text);
    };
    replace_field(ACCOUNT);
    ui_test::x_key("Tab", true);
    ui_test::x_key("Tab", false);
    replace_field(PASSWORD);
    ui_test::x_key("Return", true);
    ui_test::x_key("Return", false);
  }

  // Waits for the page and types into it until the service took the form.
  // The page shows a moment after the dialog says so, later still on a slow
  // run: a hand that finds nothing typed puts the caret back into the first
  // field, as a user clicks into it, and types again.
  void sign_in_steps(hand& h, CUserLoginDlg& d) {
    struct progress {
      uint64_t shown_at = 0;
      uint64_t typed_at = 0;
    };
    auto p = std::make_shared<progress>();
    h.steps.push_back({[this, &d, p] {
                         if (cloud.sign_in_sessions() > 0) return true;
                         const uint64_t now = ui::now_ms();
                         if (!page_shown(d)) {
                           p->shown_at = 0;
                           return false;
                         }
                         if (!p->shown_at) p->shown_at = now;
                         if (now - p->shown_at < 700 || ui_test::x_focus_window() == 0) return false;
                         if (p->typed_at && now - p->typed_at < 3000) return false;
                         if (p->typed_at) d.explorer()->browser()->focus_first_input();
                         type_form();
                         p->typed_at = now;
                         return false;
                       },
                       [] {}});
  }

  sign_in_outcome run(CUserLoginDlg& d, hand& h, sign_in_answer& answer) {
    h.deadline = ui::now_ms() + 60000;
    h.give_up = [this, &d] {
      std::string seen;
      for (const auto& r : cloud.requests()) seen += " " + r.method + " " + r.path;
      ADD_FAILURE() << "state " << (d.explorer() ? static_cast<int>(d.explorer()->flow().state()) : -1) << ", ready "
                    << (d.explorer() ? d.explorer()->browser()->ready_state() : -1) << ", requests:" << seen;
      ui::post_message(d.hwnd(), ui::WM_COMMAND, ui::IDCANCEL, 0);
    };
    g_hand = &h;
    const ui::UINT_PTR timer = ui::set_timer(nullptr, 0, 50, hand_tick);
    sign_in_outcome outcome = d.run(answer);
    ui::kill_timer(nullptr, timer);
    g_hand = nullptr;
    return outcome;
  }

  // Requests that reached the service (any of its listeners) whose path
  // starts with `prefix`.
  int requests_to(const std::string& prefix) const {
    int n = 0;
    for (const auto& r : cloud.requests()) n += r.path.rfind(prefix, 0) == 0;
    return n;
  }

  // The authorization page answers `reply` from now on.
  void answer_authorize(nimbo_test::api_reply reply) {
    cloud.add_route(
        "GET", "/oauth2/authorize", [reply](const nimbo_test::api_request&) { return reply; }, false);
  }

  nimbo_test::temp_dir root;
  fs::path install;
  nimbo_test::fake_cloud cloud{{root / "cloud"}};
};

TEST_F(ClientSignInGtk, TypedIntoTheServicesPageTheSignInEndsWithItsToken) {
  stage(cloud.https_host());
  auto dialog = make_dialog();
  hand h;
  sign_in_steps(h, *dialog);
  sign_in_answer answer;
  EXPECT_EQ(run(*dialog, h, answer), sign_in_outcome::signed_in);
  EXPECT_TRUE(cloud.token_accepted(platform::utf16_to_utf8(answer.access_token)));
  EXPECT_EQ(platform::utf16_to_utf8(answer.user_id), "10001");
  EXPECT_EQ(cloud.token_requests(), 1);
  EXPECT_EQ(cloud.sign_in_sessions(), 1);
  // The browser's data is the user's alone.
  EXPECT_EQ(fs::status(default_browser_data_folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The redirect address itself was never asked for.
  for (const auto& r : cloud.requests()) EXPECT_NE(r.path, "/nimbo_callback");

  // The next dialog keeps no session of the service: the form again, no code.
  dialog.reset();
  auto again = make_dialog();
  hand h2;
  h2.steps.push_back(
      {[&] { return page_shown(*again); }, [&] { ui::post_message(again->hwnd(), ui::WM_COMMAND, ui::IDCANCEL, 0); }});
  EXPECT_EQ(run(*again, h2, answer), sign_in_outcome::cancelled);
  EXPECT_EQ(cloud.token_requests(), 1);
}

TEST_F(ClientSignInGtk, ARedirectAwayFromTheSignInHostIsNotFollowed) {
  stage(cloud.https_host());
  // Plain http, and https at another name of the same server (its
  // certificate is good for it).
  for (const std::string& target : {"http://" + cloud.http_host() + "/away",
                                    "https://localhost:" + std::to_string(cloud.https_port()) + "/away"}) {
    SCOPED_TRACE(target);
    nimbo_test::api_reply moved;
    moved.status = 302;
    moved.content_type = "text/plain";
    moved.headers.emplace_back("Location", target);
    answer_authorize(moved);
    auto dialog = make_dialog();
    hand h;
    explorer_state ended = explorer_state::loading;
    h.steps.push_back({[&] {
                         return dialog->explorer() && dialog->explorer()->flow().state() != explorer_state::loading;
                       },
                       [&] {
                         ended = dialog->explorer()->flow().state();
                         ui::post_message(dialog->hwnd(), ui::WM_COMMAND, ui::IDCANCEL, 0);
                       }});
    sign_in_answer answer;
    EXPECT_EQ(run(*dialog, h, answer), sign_in_outcome::cancelled);
    // The load ended without a page: nothing is shown, nothing went there.
    EXPECT_EQ(ended, explorer_state::network_error);
    EXPECT_EQ(requests_to("/away"), 0);
    EXPECT_EQ(requests_to("/oauth2/authorize"), 1);
    cloud.clear_requests();
  }
  EXPECT_EQ(opened_addresses(), "");
}

TEST_F(ClientSignInGtk, ALinkAwayOpensInTheDesktopsBrowser) {
  stage(cloud.https_host());
  const std::string away = "https://localhost:" + std::to_string(cloud.https_port());
  // Two links side by side over the whole page: one for this view, one for
  // a new window.
  nimbo_test::api_reply page;
  page.content_type = "text/html; charset=utf-8";
  page.body = "<!DOCTYPE html><html><body><a href=\"" + away +
              "/away/here\" style=\"position:fixed;left:0;top:0;width:40%;height:100%\">here</a><a href=\"" + away +
              "/away/window\" target=\"_blank\" style=\"position:fixed;right:0;top:0;width:40%;height:100%\">"
              "window</a></body></html>";
  answer_authorize(page);
  auto dialog = make_dialog();
  hand h;
  // The explorer is 718 pixels wide and the page's view starts 82 left of
  // it: these fall on either link.
  auto click_at = [&](int x) {
    ui::RECT r;
    ui::get_window_rect(dialog->explorer()->hwnd(), &r);
    ui_test::x_click(r.left + x, r.top + 150);
  };
  auto shown_since = std::make_shared<uint64_t>(0);
  h.steps.push_back({[&, shown_since] {
                       if (!page_shown(*dialog)) return false;
                       if (!*shown_since) *shown_since = ui::now_ms();
                       return ui::now_ms() - *shown_since > 700;
                     },
                     [&] { click_at(150); }});
  h.steps.push_back({[&] { return !opened_addresses().empty() || requests_to("/away") > 0; }, [&] { click_at(570); }});
  h.steps.push_back({[&] {
                       const std::string text = opened_addresses();
                       return std::count(text.begin(), text.end(), '\n') >= 2 || requests_to("/away") > 0;
                     },
                     [&] {
                       // The page is still the one shown.
                       EXPECT_TRUE(page_shown(*dialog));
                       ui::post_message(dialog->hwnd(), ui::WM_COMMAND, ui::IDCANCEL, 0);
                     }});
  sign_in_answer answer;
  EXPECT_EQ(run(*dialog, h, answer), sign_in_outcome::cancelled);
  EXPECT_EQ(opened_addresses(), away + "/away/here\n" + away + "/away/window\n");
  EXPECT_EQ(requests_to("/away"), 0);
}

TEST_F(ClientSignInGtk, WithTheServiceStoppedTheNetworkErrorShowsAndRetryLoadsThePage) {
  tcp_relay relay(cloud.https_port());
  stage("127.0.0.1:" + std::to_string(relay.port()));
  auto dialog = make_dialog();
  hand h;
  // The network error, painted for a moment (steps run from a timer: no
  // nested pumping in them, which would run the next step early).
  auto error_since = std::make_shared<uint64_t>(0);
  h.steps.push_back({[&dialog, error_since] {
                       if (!dialog->explorer() || dialog->explorer()->flow().state() != explorer_state::network_error)
                         return false;
                       if (!*error_since) *error_since = ui::now_ms();
                       return ui::now_ms() - *error_since > 300;
                     },
                     [&] {
                       // What the explorer shows: its text over the background.
                       ui::RECT r;
                       ui::get_window_rect(dialog->explorer()->hwnd(), &r);
                       auto shot = ui_test::screenshot(ui::RECT{r.left + 467, r.top + 124, r.left + 700, r.top + 150});
                       ASSERT_TRUE(shot);
                       // Dark text on the light ground (the dialog beneath would show
                       // through where the explorer is not on top).
                       int dark = 0, light = 0;
                       for (int y = 0; y < shot->height(); ++y)
                         for (int x = 0; x < shot->width(); ++x) {
                           const uint32_t green = (shot->pixel(x, y) >> 8) & 0xFF;
                           if (green < 0x80) ++dark;
                           if (green > 0xE0) ++light;
                         }
                       EXPECT_GT(dark, 20) << "no network-error text";
                       EXPECT_GT(light, shot->width() * shot->height() / 2) << "the explorer is not on top";
                       EXPECT_FALSE(dialog->explorer()->browser()->visible());
                       relay.set_up();
                     }});
  // The retry button; pressed again when a slow run lost the press.
  auto pressed_at = std::make_shared<uint64_t>(0);
  h.steps.push_back({[&dialog, pressed_at] {
                       if (dialog->explorer()->flow().state() != explorer_state::network_error) return true;
                       if (*pressed_at && ui::now_ms() - *pressed_at < 2000) return false;
                       ui::RECT r;
                       ui::get_window_rect(dialog->explorer()->hwnd(), &r);
                       ui_test::x_click(r.left + 562, r.top + 173);
                       *pressed_at = ui::now_ms();
                       return false;
                     },
                     [] {}});
  sign_in_steps(h, *dialog);
  sign_in_answer answer;
  EXPECT_EQ(run(*dialog, h, answer), sign_in_outcome::signed_in);
  EXPECT_TRUE(cloud.token_accepted(platform::utf16_to_utf8(answer.access_token)));
}

}  // namespace
