#include "platform/ui/tests/support/ui_test_support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/ui/dc.h"

extern char** environ;

// GLib, fontconfig and GTK keep process-wide caches for the life of the
// process; they are not leaks of ours. So does WebKit's JavaScript engine
// in the process that shows a web view.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgtk-3\nleak:libgdk-3\n"
         "leak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libgdk_pixbuf\nleak:libgio-2.0\nleak:libX11\n"
         "leak:libatk\nleak:libdbus\nleak:libepoxy\nleak:libpixman\nleak:libfreetype\n"
         "leak:libjavascriptcoregtk-4.1\n";
}

namespace ui_test {

bool pump_until(const std::function<bool()>& done, uint32_t timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pump_pending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ui::wait_message(10);
  }
}

void pump_pending() {
  ui::MSG m;
  while (ui::peek_message(&m, nullptr, 0, 0, ui::PM_REMOVE)) {
    if (m.message == ui::WM_QUIT) {
      ui::post_quit_message(static_cast<int>(m.wParam));
      return;
    }
    if (ui::run_pretranslate_hooks(m)) continue;
    ui::dispatch_message(&m);
  }
}

namespace {
std::vector<std::function<void()>> g_steps;
}  // namespace

ui::UINT_PTR run_steps_from_timer(std::vector<std::function<void()>> steps, uint32_t interval_ms) {
  g_steps = std::move(steps);
  return ui::set_timer(nullptr, 0, interval_ms, [](ui::HWND, UINT, ui::UINT_PTR id, DWORD) {
    if (g_steps.empty()) {
      ui::kill_timer(nullptr, id);
      return;
    }
    auto step = std::move(g_steps.front());
    g_steps.erase(g_steps.begin());
    step();
  });
}

size_t steps_left() { return g_steps.size(); }

ui::LRESULT caption_hit_test(ui::HWND hwnd, ui::LPARAM lp, int caption_height) {
  ui::POINT p{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
  ui::screen_to_client(hwnd, &p);
  return p.y < caption_height ? ui::HTCAPTION : ui::HTCLIENT;
}

long count_different(const ui::bitmap& a, const ui::bitmap& b, int tolerance) {
  if (a.width() != b.width() || a.height() != b.height()) return -1;
  long bad = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
      for (int s = 0; s < 32; s += 8) {
        if (std::abs(static_cast<int>((p >> s) & 0xFF) - static_cast<int>((q >> s) & 0xFF)) > tolerance) {
          ++bad;
          break;
        }
      }
    }
  return bad;
}

bool matches_reference(const ui::bitmap& actual, const ui::bitmap& expected, int tolerance, long max_bad_pixels,
                       const std::string& name) {
  long bad = count_different(actual, expected, tolerance);
  if (bad >= 0 && bad <= max_bad_pixels) return true;
  auto dir = std::filesystem::temp_directory_path() / "nimbo_ui_failures";
  std::filesystem::create_directories(dir);
  actual.write_png((dir / (name + ".actual.png")).string());
  expected.write_png((dir / (name + ".expected.png")).string());
  ADD_FAILURE() << name << ": " << bad << " pixels differ; pictures in " << dir;
  return false;
}

xvfb::xvfb(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
                                   "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  // The server ends with the test program whatever ends it (a sanitizer's
  // exit skips destructors): it gets SIGTERM when its parent dies, and it
  // holds none of the program's descriptors, so no pipe of the test runner
  // stays open behind it. Only async-signal-safe calls after the fork.
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    // dup2 onto itself keeps close-on-exec: clear it there by hand.
    if (fds[1] == 3 ? fcntl(3, F_SETFD, 0) < 0 : dup2(fds[1], 3) < 0) _exit(127);
    close_range(4, ~0u, 0);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    pid_ = 0;
    close(fds[0]);
    return;
  }
  // The server writes its display number once it accepts connections.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) return;
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

xvfb::~xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

std::unique_ptr<ui::bitmap> screenshot(const ui::RECT& r) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, r.left, r.top, r.width(), r.height());
  if (!pb) return nullptr;
  auto b = std::make_unique<ui::bitmap>(r.width(), r.height());
  int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x) {
      const guchar* p = px + y * stride + x * n;
      b->set_pixel(x, y, 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
    }
  g_object_unref(pb);
  return b;
}

namespace {
Display* x_display() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}
}  // namespace

void x_move(int x, int y) {
  XTestFakeMotionEvent(x_display(), 0, x, y, CurrentTime);
  XFlush(x_display());
}

void x_button(int button, bool down) {
  XTestFakeButtonEvent(x_display(), static_cast<unsigned>(button), down, CurrentTime);
  XFlush(x_display());
}

void x_click(int x, int y) {
  x_move(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  x_button(1, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  x_button(1, false);
}

unsigned long x_focus_window() {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(x_display(), &w, &revert);
  return w == PointerRoot || w == DefaultRootWindow(x_display()) ? 0 : w;
}

void x_key(const char* keysym_name, bool down) {
  KeyCode code = XKeysymToKeycode(x_display(), XStringToKeysym(keysym_name));
  XTestFakeKeyEvent(x_display(), code, down, CurrentTime);
  XFlush(x_display());
}

void x_type(const std::string& ascii) {
  for (char c : ascii) {
    char name[2] = {c, 0};
    const char* sym = c == ' ' ? "space" : name;
    x_key(sym, true);
    x_key(sym, false);
  }
}

std::optional<x_cursor_shape> x_cursor() {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(x_display(), &event_base, &error_base)) return std::nullopt;
  XFixesCursorImage* img = XFixesGetCursorImage(x_display());
  if (!img) return std::nullopt;
  x_cursor_shape shape;
  shape.width = img->width;
  shape.height = img->height;
  shape.hot_spot = ui::POINT{img->xhot, img->yhot};
  shape.pixels.reserve(size_t{img->width} * img->height);
  for (size_t i = 0; i < size_t{img->width} * img->height; ++i) shape.pixels.push_back(static_cast<uint32_t>(img->pixels[i]));
  XFree(img);
  return shape;
}

}  // namespace ui_test
