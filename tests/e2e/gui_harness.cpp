/*
 * Runs a program under test in a private folder on its own X server against a fake cloud service,
 * and offers the pointer, key and pixel helpers the tests drive it with. The harness constructor
 * sets the environment, X server, service and installed program, in that order; a test then seeds
 * an account and starts the client. Processes go through one spawn routine, which passes on the
 * changed environment and collects output in a file per process. Waiting is polling: a lambda
 * looks, stores what it saw in captured variables and is retried until it succeeds or time runs
 * out.
 */
#include "tests/e2e/gui_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "platform/registry.h"
#include "tests/support/test_install.h"
#include "tests/support/wait.h"

// POSIX leaves this declaration to the program. Children receive it as it stands at the spawn, so
// setenv calls must come before start.
extern char** environ;

namespace gui_e2e {

namespace fs = std::filesystem;

// A child not yet reaped is killed and collected, so a failed assertion leaves no process or
// zombie behind. After wait has reaped it the pid may belong to another process and must not be
// signalled.
child::~child() {
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// The first successful look reaps the process and records the result; later calls return from
// ended_, since waitpid would fail on a pid already collected.
bool child::wait(uint32_t timeout_ms) {
  if (ended_) return true;
  return wait_for(
      [this] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        ended_ = true;
        // A death by signal is told apart from a normal exit as shells do it: SIGKILL, signal 9,
        // gives 137.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout_ms);
}

std::string child::stderr_text() const {
  std::error_code ec;
  return fs::exists(stderr_file_, ec) ? nimbo_test::read_file(stderr_file_) : std::string();
}

// Ask after the child has ended, because leaks are reported at exit. The exit code alone is not
// enough: undefined behaviour reports let the program run on by default.
bool child::sanitizer_report() const {
  const std::string text = stderr_text();
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
    if (text.find(mark) != std::string::npos) return true;
  return false;
}

// install_ is built from root_, so root_ must be declared before it in the class.
harness::harness() : install_(root_.path() / "install") {
  // The user's folders and the named objects stay inside the test's folder.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR", "DISPLAY"}) {
    const char* v = getenv(name);
    // An unset variable is kept as nullopt, distinct from an empty one, so the destructor can
    // unset it again.
    saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  nimbo_test::use_private_user_folders(root_.path());
  fs::create_directories(root_.path() / "cache");
  setenv("XDG_CACHE_HOME", (root_.path() / "cache").c_str(), 1);
  fs::create_directories(root_.path() / "tmp");
  setenv("TMPDIR", (root_.path() / "tmp").c_str(), 1);
  xvfb_ = std::make_unique<ui_test::xvfb>();

  // The service must exist before the program is staged, as its host names and certificate file go
  // into the installation.
  cloud_ = std::make_unique<nimbo_test::fake_cloud>(nimbo_test::fake_cloud_options{root_.path() / "service"});
  cloud_->set_app(nimbo_test::TEST_APP_KEY, nimbo_test::TEST_APP_SECRET, nimbo_test::TEST_REDIRECT_URI);
  nimbo_test::stage_client_program(
      NIMBO_BIN_DIR, install_, {cloud_->https_host(), cloud_->https_host(), cloud_->storage_host()},
      {cloud_->https_host(), cloud_->diagnosis_host(), cloud_->https_host(), "", cloud_->ca_file().string()});
}

// The window manager is ended while its X server still runs, first with SIGTERM; if it outlasts
// the 5 seconds, its child destructor kills it. The environment is restored last.
harness::~harness() {
  cloud_.reset();
  if (window_manager_ && !window_manager_->wait(0)) {
    kill(window_manager_->pid(), SIGTERM);
    window_manager_->wait(5000);
  }
  window_manager_.reset();
  xvfb_.reset();
  for (const auto& [name, value] : saved_env_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

bool harness::ready() const {
  std::error_code ec;
  return xvfb_ && xvfb_->running() && fs::exists(install_ / "Nimbo_Oru", ec);
}

bool harness::seed_stored_account() { return seed_stored_account(install_, cloud_->issue_code()); }

// An empty path means the setting could not be written, so callers check for it before starting
// the client.
std::filesystem::path harness::use_download_folder() {
  const std::filesystem::path chosen = folder() / "chosen";
  std::filesystem::create_directories(chosen);
  if (platform::reg_set_string(platform::registry_hive::current_user, "Software\\NimboOru", "DownloadPath",
                               chosen.string()) != 0)
    return {};
  return chosen;
}

bool harness::seed_stored_account(const fs::path& install, const std::string& code) {
  auto seed = start({GUI_SEED_PROGRAM, install.string(), code}, "seed");
  // On a timeout the seed is killed when its child object goes out of scope here.
  if (!seed || !seed->wait(60000)) return false;
  if (seed->exit_code() != 0) ADD_FAILURE() << "the seed failed:\n" << seed->stderr_text();
  return seed->exit_code() == 0 && !seed->sanitizer_report();
}

bool harness::start_window_manager() {
  const fs::path config = root_.path() / "openbox.xml";
  // Windows open where the program asks; no desktop decorations beyond the
  // frames a program does not refuse.
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n"
                           "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                           "  <placement><policy>Smart</policy></placement>\n"
                           "  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
                           "</openbox_config>\n";
  window_manager_ = start({"/usr/bin/openbox", "--sm-disable", "--config-file", config.string()}, "openbox");
  if (!window_manager_) return false;
  // The wait also ends when openbox exits, so a failed start does not cost the full 15 seconds.
  // The second check then tells that case from success.
  return wait_for([&] { return window_manager_->wait(0) || ui_test::x_window_manager_running(); }, 15000) &&
         !window_manager_->wait(0);
}

std::unique_ptr<child> harness::start_client(const std::vector<std::string>& args) {
  std::vector<std::string> argv{(install_ / "Nimbo_Oru").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return start(argv, "client");
}

std::unique_ptr<child> harness::start(const std::vector<std::string>& argv, const std::string& name) {
  // The counter keeps a second start under the same name from overwriting the first one's output:
  // a seed then a client give seed-1.stderr and client-2.stderr.
  const fs::path err = root_.path() / (name + "-" + std::to_string(++started_) + ".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Sharing one open file, rather than opening it twice, gives both streams the same offset, so
  // neither overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] has to be a path. The pointers in args refer to
  // the strings of argv, which outlive the call.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return nullptr;
  }
  return std::make_unique<child>(pid, err);
}

std::unique_ptr<dnd_peer> harness::start_dnd_peer(const std::vector<std::string>& args) {
  // start raises the counter itself, so adding 1 here gives the report and the stderr file the
  // same number.
  const fs::path report = root_.path() / ("peer-" + std::to_string(started_ + 1) + ".txt");
  std::vector<std::string> argv = {std::string(NIMBO_BIN_DIR) + "/ui_dnd_peer", report.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<dnd_peer>(start(argv, "peer"), report);
}

// Each look reads the report from its beginning, so a line written before the call counts too.
bool dnd_peer::wait_line(const std::string& prefix, uint32_t timeout_ms) const {
  return wait_for(
      [&] {
        std::ifstream in(report_);
        for (std::string l; std::getline(in, l);)
          if (l.rfind(prefix, 0) == 0) return true;
        return false;
      },
      timeout_ms);
}

std::string dnd_peer::text() const {
  std::ifstream in(report_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void drag_with_pointer(int from_x, int from_y, int to_x, int to_y) {
  auto rest = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  ui_test::x_move(from_x, from_y);
  rest(100);
  ui_test::x_button(1, true);
  // Short steps with the button held let the source recognise a drag before the long move: from
  // (1150, 450) they end at (1100, 460).
  for (int d = 10; d <= 50; d += 10) {
    ui_test::x_move(from_x - d, from_y + d / 5);
    rest(50);
  }
  const int sx = from_x - 50, sy = from_y + 10;
  for (int i = 0; i <= 10; ++i) {
    // Multiplying before dividing makes step 10 land exactly on the target. From (1100, 460) to
    // (1094, 96), step 5 is (1097, 278).
    ui_test::x_move(sx + (to_x - sx) * i / 10, sy + (to_y - sy) * i / 10);
    rest(80);
  }
  rest(500);
  // One more motion after the rest gives the target a fresh position before the release, which
  // therefore happens one pixel to the right.
  ui_test::x_move(to_x + 1, to_y);
  rest(300);
  ui_test::x_button(1, false);
}

std::optional<ui_test::x_window> harness::wait_for_window(const std::string& title, uint32_t timeout_ms) {
  std::optional<ui_test::x_window> found;
  wait_for(
      [&] {
        found = ui_test::x_find_window(title);
        return found.has_value();
      },
      timeout_ms);
  return found;
}

bool harness::wait_for_no_window(const std::string& title, uint32_t timeout_ms) {
  return wait_for([&] { return !ui_test::x_find_window(title).has_value(); }, timeout_ms);
}

fs::path harness::screenshot(const ui_test::x_window& window, const std::string& name) {
  const fs::path file = root_.path() / (name + ".png");
  // A window that just appeared may not be painted yet: wait until its
  // picture holds more than one colour and stays the same between looks.
  std::unique_ptr<ui::bitmap> shot, last;
  // The first look has nothing to compare with, so at least two pictures are taken. If the window
  // never settles, as with an animation, the last picture is still written after 5 seconds.
  wait_for(
      [&] {
        last = std::move(shot);
        shot = ui_test::x_screenshot(window.rect);
        if (!shot || !last || ui_test::count_different(*shot, *last, 0) != 0) return false;
        for (int y = 0; y < shot->height(); ++y)
          for (int x = 0; x < shot->width(); ++x)
            if (shot->pixel(x, y) != shot->pixel(0, 0)) return true;
        return false;
      },
      5000);
  if (!shot || !shot->write_png(file.string())) {
    ADD_FAILURE() << "no screenshot of " << window.title;
    return {};
  }
  if (const char* keep = getenv("NIMBO_GUI_SHOTS"); keep && *keep) {
    std::error_code ec;
    fs::create_directories(keep, ec);
    // Copying to the kept folder is best effort: errors go to ec and do not fail the test.
    fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing, ec);
  }
  return file;
}

bool wait_for(const std::function<bool()>& done, uint32_t timeout_ms, uint32_t poll_ms) {
  return nimbo_test::wait_until(done, std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(poll_ms));
}

// The width must match exactly; among several matches the last one listed is returned.
std::optional<ui_test::x_window> wait_for_window_sized(const std::string& title, int width, uint32_t timeout_ms) {
  std::optional<ui_test::x_window> found;
  wait_for(
      [&] {
        for (const auto& w : ui_test::x_top_level_windows())
          if (w.viewable && w.title == title && w.rect.width() == width) found = w;
        return found.has_value();
      },
      timeout_ms);
  return found;
}

// Windows viewable before the click are remembered, so an untitled one already on screen is not
// taken for the menu. Smaller new windows are passed over by min_height.
std::optional<ui_test::x_window> open_context_menu(int x, int y, int min_height, uint32_t timeout_ms) {
  std::set<unsigned long> before;
  for (const auto& w : ui_test::x_top_level_windows())
    if (w.viewable) before.insert(w.id);
  ui_test::x_move(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ui_test::x_button(3, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ui_test::x_button(3, false);
  std::optional<ui_test::x_window> menu;
  wait_for(
      [&] {
        for (const auto& w : ui_test::x_top_level_windows())
          if (w.viewable && !before.count(w.id) && w.title.empty() && w.rect.height() >= min_height) menu = w;
        return menu.has_value();
      },
      timeout_ms);
  return menu;
}

// Assumes five cells to a row and an unscrolled list. Index 7 is column 2, row 1: 90 + 324 = 414
// across and 155 + 157 = 312 down from the window's corner.
ui::POINT thumbnail_cell(const ui_test::x_window& main_window, int index) {
  return ui::POINT{main_window.rect.left + 1 + 16 + 73 + (index % 5) * 162,
                   main_window.rect.top + 72 + 23 + 60 + (index / 5) * 157};
}

void click_with_pointer(ui::POINT p, bool ctrl) {
  ui_test::x_move(p.x, p.y);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (ctrl) ui_test::x_key("Control_L", true);
  ui_test::x_click(p.x, p.y);
  // Control must be released here, or it would modify the keys and clicks that follow.
  if (ctrl) ui_test::x_key("Control_L", false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void tap_key(const char* keysym_name, uint32_t rest_ms) {
  ui_test::x_key(keysym_name, true);
  ui_test::x_key(keysym_name, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(rest_ms));
}

// A pixel counts when its strongest and weakest channels differ by more than 40, so white, grey
// and black do not: 0x10A040 gives 160 - 16 = 144 and counts, 0xF0F0F0 gives 0. Without a
// screenshot the result is -1, which fails a "more than" check.
long colourful_pixels(const ui::RECT& screen_rect) {
  auto shot = ui_test::x_screenshot(screen_rect);
  if (!shot) return -1;
  long n = 0;
  for (int y = 0; y < shot->height(); ++y)
    for (int x = 0; x < shot->width(); ++x) {
      const uint32_t p = shot->pixel(x, y);
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      n += std::max({r, g, b}) - std::min({r, g, b}) > 40;
    }
  return n;
}

long colourful_pixels(const ui_test::x_window& w, int left, int top, int right, int bottom) {
  return colourful_pixels(ui::RECT{w.rect.left + left, w.rect.top + top, w.rect.left + right, w.rect.top + bottom});
}

// The comparison is exact, with no tolerance. Right and bottom are excluded, and the rectangle is
// not clipped to the bitmaps here.
long changed_pixels(const ui::bitmap& a, const ui::bitmap& b, int left, int top, int right, int bottom) {
  long n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

// The marker keeps an absent file distinct from an empty one, and from the "-" a test substitutes
// for a file the service lacks.
std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<missing>");
}

// The same seed gives the same bytes on each run, as the unsigned arithmetic wraps modulo 2^32.
std::string some_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace gui_e2e
