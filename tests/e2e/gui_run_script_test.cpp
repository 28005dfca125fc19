// scripts/run.sh itself, as a new user runs it, on the test build (reused
// through BUILD_DIR, so nothing is built again): without a display it says
// so; with one it starts the demo service, prints the demo account, runs the
// client until its window is closed, and stops the service. Once the user has
// signed in, the next run signs in by itself. A client that starts itself
// again, as its log-out does, keeps the service until that one has ended.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <string>

#include "tests/e2e/gui_harness.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;

const std::string SCRIPT = std::string(NIMBO_SOURCE_DIR) + "/scripts/run.sh";

bool port_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

size_t keep_header(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}
size_t drop_body(char*, size_t size, size_t count, void*) { return size * count; }

// Signs in on the service's form as a browser would (the session cookie
// carried from the form to the authorization page) and takes the code from
// the page's Refresh; "" when there is none.
std::string code_from_sign_in_form(const std::string& https_host, const std::string& ca_file) {
  const std::string query = "client_id=" + std::string(nimbo_test::TEST_APP_KEY) +
                            "&redirect_uri=http%3A%2F%2F127.0.0.1%2Fnimbo_callback&response_type=code&state=s1";
  CURL* curl = curl_easy_init();
  std::string headers;
  const std::string url = "https://" + https_host + "/login.php?" + query;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "account=demo&password=demo-password");
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTREDIR, 0L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keep_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, drop_body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  const size_t at = headers.find("code=");
  if (rc != CURLE_OK || at == std::string::npos) return {};
  return headers.substr(at + 5, headers.find_first_of("&\r\n", at) - at - 5);
}

using gui_e2e::script_environment;

// The demo service's plain HTTP port, from what it printed.
int service_http_port(const fs::path& run_folder) {
  const std::string out = nimbo_test::read_file(run_folder / "service.out");
  const size_t at = out.find("http=");
  return at == std::string::npos ? 0 : std::stoi(out.substr(at + 5));
}

// The run's own user, as the script sets it for its programs.
void use_run_user(const fs::path& run_folder) {
  for (const auto& [name, sub] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                  std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                  std::pair{"TMPDIR", "tmp"}})
    setenv(name, (run_folder / sub).c_str(), 1);
}

TEST(RunScript, RunsTheDemoServiceAndTheClientAndASecondRunSignsInByItself) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  script_environment env(h.folder() / "run", NIMBO_BUILD_DIR);

  // Without a display it says so and ends with 2.
  const std::string display = getenv("DISPLAY");
  unsetenv("DISPLAY");
  auto no_display = h.start({"/bin/bash", SCRIPT}, "run-no-display");
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(no_display->wait(30000));
  EXPECT_EQ(no_display->exit_code(), 2);
  EXPECT_NE(no_display->stderr_text().find("DISPLAY"), std::string::npos) << no_display->stderr_text();

  auto run = h.start({"/bin/bash", SCRIPT, "--fresh"}, "run");
  // A new user has no stored account: the client shows its sign-in dialog.
  const auto window = h.wait_for_window("云帆Oru", 240000);
  ASSERT_TRUE(window) << run->stderr_text();
  h.screenshot(*window, "run_first_window");
  const fs::path run_folder = h.folder() / "run";
  EXPECT_TRUE(fs::exists(run_folder / "install" / "Nimbo_Oru"));
  EXPECT_TRUE(fs::exists(run_folder / "service" / "files" / "Videos" / "holiday_clip.bin"));
  const std::string service_out = nimbo_test::read_file(run_folder / "service.out");
  const size_t at = service_out.find("http=");
  ASSERT_NE(at, std::string::npos);
  const int http_port = std::stoi(service_out.substr(at + 5));
  EXPECT_TRUE(port_answers(http_port));

  EXPECT_EQ(window->rect.width(), 788);
  // Closing it cancels the sign-in: the client ends without a main window.
  ui_test::x_close_window(window->id);
  ASSERT_TRUE(run->wait(30000)) << run->stderr_text();
  EXPECT_EQ(run->exit_code(), 0) << run->stderr_text();
  const std::string output = run->stderr_text();
  EXPECT_NE(output.find("Demo account: demo   password: demo-password"), std::string::npos) << output;
  EXPECT_FALSE(run->sanitizer_report()) << output;
  // The service ended with the script.
  EXPECT_FALSE(port_answers(http_port));
  // The user's folders stayed inside the run folder.
  EXPECT_TRUE(fs::exists(run_folder / "config" / "NimboSyn"));

  // The user signs in once (the service's form, then the client's start-up
  // with the code, as the dialog would), and the next run signs in by itself.
  {
    auto service = h.start({(fs::path(NIMBO_BUILD_DIR) / "bin" / "fake_cloud").string(), "--demo",
                            (run_folder / "service").string(), "--install", (run_folder / "install").string()},
                           "service");
    std::string out;
    for (int i = 0; i < 600 && out.find("\nready") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      out = service->stderr_text();
    }
    ASSERT_NE(out.find("\nready"), std::string::npos) << out;
    const size_t https = out.find("https=");
    const std::string host = "127.0.0.1:" + std::to_string(std::stoi(out.substr(https + 6)));
    const std::string code = code_from_sign_in_form(host, (run_folder / "service" / "certs" / "ca.pem").string());
    ASSERT_FALSE(code.empty());
    use_run_user(run_folder);
    EXPECT_TRUE(h.seed_stored_account(run_folder / "install", code));
    ::kill(service->pid(), SIGTERM);
    ASSERT_TRUE(service->wait(30000));
  }
  auto again = h.start({"/bin/bash", SCRIPT}, "run-again");
  std::optional<ui_test::x_window> main;
  for (int i = 0; i < 2400 && !main; ++i) {
    for (const auto& w : ui_test::x_top_level_windows())
      if (w.viewable && w.title == "云帆Oru" && w.rect.width() == 870) main = w;
    if (!main) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(main) << again->stderr_text();
  h.screenshot(*main, "run_second_main_window");
  ui_test::x_close_window(main->id);
  ASSERT_TRUE(again->wait(30000)) << again->stderr_text();
  EXPECT_EQ(again->exit_code(), 0) << again->stderr_text();
  EXPECT_FALSE(again->sanitizer_report()) << again->stderr_text();
}

// A log-out starts the client again as a new process and the first one
// ends with 0: the script waits for the new one, whose sign-in page needs
// the service, and says why each program ended.
TEST(RunScript, AClientThatStartsItselfAgainKeepsTheServiceUntilItEnds) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  const fs::path run_folder = h.folder() / "run";
  script_environment env(run_folder, NIMBO_BUILD_DIR);
  auto run = h.start({"/bin/bash", SCRIPT, "--fresh"}, "run");
  const auto first = h.wait_for_window("云帆Oru", 240000);
  ASSERT_TRUE(first) << run->stderr_text();
  const int http_port = service_http_port(run_folder);
  ASSERT_TRUE(port_answers(http_port));

  // As the log-out does: the program started again with the restart switch,
  // then the first one ends.
  use_run_user(run_folder);
  auto again = h.start({fs::canonical(run_folder / "install" / "Nimbo_Oru").string(), "-restart_by_yourself"},
                       "restarted");
  ui_test::x_close_window(first->id);
  // The first client ends; the new one shows its sign-in dialog (X may give
  // its window the same id).
  ASSERT_TRUE(gui_e2e::wait_for(
      [&] { return run->stderr_text().find("Nimbo_Oru ended") != std::string::npos; }, 60000))
      << run->stderr_text();
  const auto second = h.wait_for_window("云帆Oru", 120000);
  ASSERT_TRUE(second) << run->stderr_text() << again->stderr_text();
  // The service still answers the new one.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(run->wait(0)) << run->stderr_text();
  EXPECT_TRUE(port_answers(http_port));

  ui_test::x_close_window(second->id);
  ASSERT_TRUE(again->wait(60000)) << again->stderr_text();
  EXPECT_EQ(again->exit_code(), 0) << again->stderr_text();
  ASSERT_TRUE(run->wait(30000)) << run->stderr_text();
  EXPECT_EQ(run->exit_code(), 0) << run->stderr_text();
  const std::string output = run->stderr_text();
  for (const char* line : {"Nimbo_Oru ended normally (exit status 0)",
                           "The client started again by itself (as after a log-out): waiting for it",
                           "The restarted client ended", "No client of this run is left: the demo service stops"})
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  EXPECT_EQ(output.find("updated"), std::string::npos) << output;
  EXPECT_FALSE(port_answers(http_port));
  EXPECT_FALSE(run->sanitizer_report()) << output;
  EXPECT_FALSE(again->sanitizer_report()) << again->stderr_text();
}

}  // namespace
