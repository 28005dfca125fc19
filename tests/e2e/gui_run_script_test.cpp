// scripts/run.sh itself, as a new user runs it, on the test build (reused
// through BUILD_DIR, so nothing is built again): without a display it says
// so; with one it starts the demo service, prints the demo account, runs the
// client until its window is closed, and stops the service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/gui_harness.h"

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

// BUILD_DIR and RUN_DIR for the script, put back afterwards.
class script_environment {
 public:
  explicit script_environment(const fs::path& run) {
    setenv("BUILD_DIR", NIMBO_BUILD_DIR, 1);
    setenv("RUN_DIR", run.c_str(), 1);
  }
  ~script_environment() {
    unsetenv("BUILD_DIR");
    unsetenv("RUN_DIR");
  }
};

TEST(RunScript, StartsTheDemoServiceAndTheClientAndStopsTheService) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  script_environment env(h.folder() / "run");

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
}

}  // namespace
