// The sign-in dialog with the real web view under an Xvfb server of the
// test's own, against the fake service over HTTPS (its CA given as the
// browser's ca_file) and the real host, frame and logic: an account and a
// password typed into the service's page through the X server end the dialog
// with a token the service issued. With the service out of reach the
// explorer shows the network error; its retry button loads the page again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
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

// Carries TCP connections to the service while up; while down it takes each
// connection and closes it at once, as a host whose service is stopped.
class tcp_relay {
 public:
  explicit tcp_relay(uint16_t target) : target_(target) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t n = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~tcp_relay() {
    stop_ = true;
    accepter_.join();
    for (auto& t : pipes_) t.join();
    ::close(listen_);
  }
  uint16_t port() const { return port_; }
  std::atomic<bool> up{false};

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int client = ::accept(listen_, nullptr, nullptr);
      if (client < 0) continue;
      if (!up) {
        ::close(client);
        continue;
      }
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      pipes_.emplace_back([this, client, server] { pipe(client, server); });
    }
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
  int listen_ = -1;
  uint16_t port_ = 0;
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

void hand_tick(ui::HWND, UINT, ui::UINT_PTR id, DWORD) {
  hand& h = *g_hand;
  if (h.next < h.steps.size() && h.steps[h.next].ready()) h.steps[h.next++].act();
  if (h.next == h.steps.size() || ui::now_ms() > h.deadline) {
    if (h.next < h.steps.size() && !h.gave_up) {
      h.gave_up = true;
      ADD_FAILURE() << "step " << h.next << " never became ready";
      h.give_up();
    }
    ui::kill_timer(nullptr, id);
  }
}

class ClientSignInGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    g_server = std::make_unique<ui_test::xvfb>(1024, 768);
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(ui::init_gtk());
  }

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
    AcquireHostBinding();
    ASSERT_NE(bound_logic(), nullptr);
    ISetting* setting = bound_setting();
    ASSERT_NE(setting, nullptr);
    setting->SetBool(12, "init_setting", 12, "enable_https", 1);
    ASSERT_TRUE(CNimboMgr::Instance()->SetAppCredentials(logic_test::APP_KEY, logic_test::APP_SECRET));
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

  // Waits for the page, then types as a user does: the caret is in the
  // first field already.
  static void sign_in_steps(hand& h, CUserLoginDlg& d) {
    uint64_t shown_at = 0;
    h.steps.push_back({[&d, &shown_at] {
                         if (!page_shown(d)) return false;
                         if (!shown_at) shown_at = ui::now_ms();
                         // The page's own focus call runs in the web process.
                         return ui_test::x_focus_window() != 0 && ui::now_ms() - shown_at > 700;
                       },
                       [] {
                         ui_test::x_type(ACCOUNT);
                         ui_test::x_key("Tab", true);
                         ui_test::x_key("Tab", false);
                         ui_test::x_type(PASSWORD);
                         ui_test::x_key("Return", true);
                         ui_test::x_key("Return", false);
                       }});
  }

  sign_in_outcome run(CUserLoginDlg& d, hand& h, sign_in_answer& answer) {
    h.deadline = ui::now_ms() + 30000;
    h.give_up = [this, &d] {
      std::string seen;
      for (const auto& r : cloud.requests()) seen += " " + r.method + " " + r.path;
      ADD_FAILURE() << "state " << (d.explorer() ? static_cast<int>(d.explorer()->flow().state()) : -1) << ", ready "
                    << (d.explorer() ? d.explorer()->browser()->ready_state() : -1) << ", requests:" << seen;
      ui::post_message(d.hwnd(), ui::WM_COMMAND, ui::IDCANCEL, 0);
    };
    g_hand = &h;
    ui::set_timer(nullptr, 0, 50, hand_tick);
    sign_in_outcome outcome = d.run(answer);
    g_hand = nullptr;
    return outcome;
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

TEST_F(ClientSignInGtk, WithTheServiceStoppedTheNetworkErrorShowsAndRetryLoadsThePage) {
  tcp_relay relay(cloud.https_port());
  stage("127.0.0.1:" + std::to_string(relay.port()));
  auto dialog = make_dialog();
  hand h;
  h.steps.push_back(
      {[&] { return dialog->explorer() && dialog->explorer()->flow().state() == explorer_state::network_error; },
       [&] {
         // What the explorer shows: its text over the background.
         ui::RECT r;
         ui::get_window_rect(dialog->explorer()->hwnd(), &r);
         ui_test::pump_until([] { return false; }, 300);
         auto shot = ui_test::screenshot(ui::RECT{r.left + 467, r.top + 124, r.left + 700, r.top + 150});
         ASSERT_TRUE(shot);
         // Dark text on the light ground (the dialog beneath is black
         // where its pictures are missing).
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
         relay.up = true;
         ui_test::x_click(r.left + 562, r.top + 173);
       }});
  sign_in_steps(h, *dialog);
  sign_in_answer answer;
  EXPECT_EQ(run(*dialog, h, answer), sign_in_outcome::signed_in);
  EXPECT_TRUE(cloud.token_accepted(platform::utf16_to_utf8(answer.access_token)));
}

}  // namespace
