// The harness of the tests that run the client program on a real X server:
// an Xvfb of the test's own, the fake service in the test's process, an
// install staged as scripts/run.sh stages it (the programs, the modules and
// the installation file of tests/support/test_install.h), a private HOME,
// XDG folders and TMPDIR, and the client started as a child process whose
// standard error is kept. Windows are found by their titles, driven with
// XTest input (ui_test_support.h) and photographed.
//
//   gui_e2e::harness h;
//   ASSERT_TRUE(h.ready());
//   ASSERT_TRUE(h.seed_stored_account());    // a user who signed in before
//   auto client = h.start_client();
//   auto w = h.wait_for_window("云帆Oru");
//   h.screenshot(*w, "main");                 // <test folder>/main.png
//   ui_test::x_close_window(w->id);
//   EXPECT_TRUE(client->wait(10000));
//
// One harness per test, made on the test's main thread.
#pragma once

#include <stdlib.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/temp_dir.h"

namespace gui_e2e {

// A started program: its exit and its standard error.
class child {
 public:
  child(pid_t pid, std::filesystem::path stderr_file) : pid_(pid), stderr_file_(std::move(stderr_file)) {}
  ~child();
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  // True once it has ended (within the time).
  bool wait(uint32_t timeout_ms);
  bool ended() const { return ended_; }
  // The exit status, or 128 + the signal that ended it.
  int exit_code() const { return exit_code_; }
  std::string stderr_text() const;
  // A report of AddressSanitizer, LeakSanitizer or UBSan in its output.
  bool sanitizer_report() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  std::filesystem::path stderr_file_;
  bool ended_ = false;
  int exit_code_ = -1;
};

// BUILD_DIR and RUN_DIR for scripts/run.sh, taken away afterwards.
class script_environment {
 public:
  script_environment(const std::filesystem::path& run, const std::string& build) {
    setenv("BUILD_DIR", build.c_str(), 1);
    setenv("RUN_DIR", run.c_str(), 1);
  }
  ~script_environment() {
    unsetenv("BUILD_DIR");
    unsetenv("RUN_DIR");
  }
  script_environment(const script_environment&) = delete;
  script_environment& operator=(const script_environment&) = delete;
};

// A run of the test peer program ui_dnd_peer (another program on the
// display: a drag source, a drop target, a clipboard user; see its source),
// reporting into a file of its own. Killed with the object when still
// running.
class dnd_peer {
 public:
  dnd_peer(std::unique_ptr<child> process, std::filesystem::path report)
      : child_(std::move(process)), report_(std::move(report)) {}
  dnd_peer(const dnd_peer&) = delete;
  dnd_peer& operator=(const dnd_peer&) = delete;
  // Waits for a reported line starting with `prefix`.
  bool wait_line(const std::string& prefix, uint32_t timeout_ms = 15000) const;
  std::string text() const;

 private:
  std::unique_ptr<child> child_;
  std::filesystem::path report_;
};

// A drag by hand with the left button (XTest): pressed at `from`, a few
// short moves to start the drag, then in steps to `to`, a rest there, and
// the release.
void drag_with_pointer(int from_x, int from_y, int to_x, int to_y);

class harness {
 public:
  harness();
  ~harness();
  harness(const harness&) = delete;
  harness& operator=(const harness&) = delete;

  // The X server runs and the install is staged.
  bool ready() const;
  const std::filesystem::path& folder() const { return root_.path(); }
  const std::filesystem::path& install() const { return install_; }
  nimbo_test::fake_cloud& cloud() { return *cloud_; }

  // Signs the test user in once, as an earlier run of the client would
  // have: the start-up with a code the service issued, without windows. The
  // next client start signs in from the stored account.
  bool seed_stored_account();
  // The download folder the client takes without asking: "<folder>/chosen",
  // created and stored in the settings; empty when it cannot be stored.
  std::filesystem::path use_download_folder();
  // The same for another install folder, with a code from its service.
  bool seed_stored_account(const std::filesystem::path& install, const std::string& code);

  // Starts a window manager (openbox) on the display and waits until it
  // manages the screen; false when none could be started. It runs until
  // the harness ends.
  bool start_window_manager();

  // Starts the staged client with these arguments.
  std::unique_ptr<child> start_client(const std::vector<std::string>& args = {});
  // Starts any program with the harness's environment.
  std::unique_ptr<child> start(const std::vector<std::string>& argv, const std::string& name);

  // Starts ui_dnd_peer with these arguments (after its report file).
  std::unique_ptr<dnd_peer> start_dnd_peer(const std::vector<std::string>& args);
  // Waits for a viewable top-level window of that title.
  std::optional<ui_test::x_window> wait_for_window(const std::string& title, uint32_t timeout_ms = 30000);
  // Waits until no viewable window has that title.
  bool wait_for_no_window(const std::string& title, uint32_t timeout_ms = 10000);
  // Writes the window's pixels, once painted and settled (at most 5 s), to
  // "<folder>/<name>.png" (and, when NIMBO_GUI_SHOTS names a folder, a copy
  // there); the path.
  std::filesystem::path screenshot(const ui_test::x_window& window, const std::string& name);

 private:
  std::unique_ptr<ui_test::xvfb> xvfb_;
  nimbo_test::temp_dir root_;
  std::filesystem::path install_;
  std::unique_ptr<nimbo_test::fake_cloud> cloud_;
  std::unique_ptr<child> window_manager_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  int started_ = 0;
};

// Helpers the GUI tests share.

// Polls `done` every `poll_ms` until it holds; false when the time runs out.
bool wait_for(const std::function<bool()>& done, uint32_t timeout_ms, uint32_t poll_ms = 50);
// Waits for a viewable window of that title and width (a title several of
// the program's windows share).
std::optional<ui_test::x_window> wait_for_window_sized(const std::string& title, int width,
                                                       uint32_t timeout_ms = 60000);
// Right-clicks at the screen point and waits for the menu: a window without
// a title, at least `min_height` high, that was not viewable before.
std::optional<ui_test::x_window> open_context_menu(int x, int y, int min_height = 0, uint32_t timeout_ms = 10000);
// The centre of thumbnail cell `index` of the main window's list (the list
// starts at 1, 72 of the window; cells of 146 x 134 every 162 x 157 px, 5 a
// row at the window's first width).
ui::POINT thumbnail_cell(const ui_test::x_window& main_window, int index);
// Moves the pointer there and clicks, with Control held when `ctrl`; rests
// for the program to take it.
void click_with_pointer(ui::POINT p, bool ctrl = false);
// Presses and releases the key, then rests `rest_ms` for the program to take it.
void tap_key(const char* keysym_name, uint32_t rest_ms = 120);
// The colourful pixels (channels more than 40 apart) of that screen area;
// -1 when no screenshot could be had.
long colourful_pixels(const ui::RECT& screen_rect);
// The same for a rectangle in the window's coordinates.
long colourful_pixels(const ui_test::x_window& w, int left, int top, int right, int bottom);
// The pixels that differ between two pictures in [left, right) x [top, bottom).
long changed_pixels(const ui::bitmap& a, const ui::bitmap& b, int left, int top, int right, int bottom);
// The file's bytes; "<missing>" when it cannot be read.
std::string bytes_of(const std::filesystem::path& file);
// `n` bytes of a fixed pseudo-random run, one run per seed.
std::string some_bytes(size_t n, uint32_t seed = 0);

}  // namespace gui_e2e
