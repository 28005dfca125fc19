/*
 * Helpers for window tests: they pump the message queue, compare pictures, start child processes
 * and drive a real X server from outside the toolkit. The X helpers share one Xlib connection,
 * opened on first use from DISPLAY, so an xvfb object has to exist before the first of them is
 * called. Its destructor closes that connection before it stops the server. Input sent through the
 * connection reaches the program's windows only as X events, so a test pumps messages afterwards
 * to see the effect.
 */
#include "platform/ui/tests/support/ui_test_support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "platform/ui/dc.h"
#include "platform/ui/lsan_suppressions.h"

// POSIX leaves this declaration to the program; both process starters below pass the variables on
// from it.
extern char** environ;

NIMBO_UI_LSAN_SUPPRESSIONS()

namespace ui_test {

// The condition is tested after pumping and before the clock, so a timeout of 0 still pumps and
// tests once. A condition that blocks is not interrupted by the deadline.
bool pump_until(const std::function<bool()>& done, uint32_t timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pump_pending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ui::wait_message(10);
  }
}

// Empties the queue without waiting. The pretranslate hooks see each message first, and one that
// they take is not dispatched.
void pump_pending() {
  ui::MSG m;
  while (ui::peek_message(&m, nullptr, 0, 0, ui::PM_REMOVE)) {
    if (m.message == ui::WM_QUIT) {
      // The quit message was removed by the peek, so it is posted again with its exit code for an
      // outer loop to find.
      ui::post_quit_message(static_cast<int>(m.wParam));
      return;
    }
    if (ui::run_pretranslate_hooks(m)) continue;
    ui::dispatch_message(&m);
  }
}

namespace {
// There is one queue for the whole program: starting a new list of steps replaces what was left of
// the old one.
std::vector<std::function<void()>> g_steps;
}  // namespace

// Each tick runs one step, and the tick that finds the queue empty ends the timer, so three steps
// take four ticks.
ui::UINT_PTR run_steps_from_timer(std::vector<std::function<void()>> steps, uint32_t interval_ms) {
  g_steps = std::move(steps);
  return ui::set_timer(nullptr, 0, interval_ms, [](ui::HWND, UINT, ui::UINT_PTR id, DWORD) {
    if (g_steps.empty()) {
      ui::kill_timer(nullptr, id);
      return;
    }
    // The step leaves the queue before it runs. A step that pumps messages itself can then let a
    // later tick run the next step, and steps_left() no longer counts the one that is running.
    auto step = std::move(g_steps.front());
    g_steps.erase(g_steps.begin());
    step();
  });
}

size_t steps_left() { return g_steps.size(); }

// The message carries screen coordinates, hence the conversion. With a caption height of 30,
// client row 29 is still caption and row 30 is client area.
ui::LRESULT caption_hit_test(ui::HWND hwnd, ui::LPARAM lp, int caption_height) {
  ui::POINT p{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
  ui::screen_to_client(hwnd, &p);
  return p.y < caption_height ? ui::HTCAPTION : ui::HTCLIENT;
}

// Counts pixels, not channels, and answers -1 when the sizes differ. With tolerance 2, the red
// values 0x10 and 0x13 are 3 apart and make the pixel count.
long count_different(const ui::bitmap& a, const ui::bitmap& b, int tolerance) {
  if (a.width() != b.width() || a.height() != b.height()) return -1;
  long bad = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
      for (int s = 0; s < 32; s += 8) {
        if (std::abs(static_cast<int>((p >> s) & 0xFF) - static_cast<int>((q >> s) & 0xFF)) > tolerance) {
          ++bad;
          // One channel out of tolerance is enough; going on would count the same pixel again.
          break;
        }
      }
    }
  return bad;
}

bool matches_reference(const ui::bitmap& actual, const ui::bitmap& expected, int tolerance, long max_bad_pixels,
                       const std::string& name) {
  long bad = count_different(actual, expected, tolerance);
  // A size mismatch is -1 and has to fail however many bad pixels are allowed, so the lower bound
  // is tested too.
  if (bad >= 0 && bad <= max_bad_pixels) return true;
  auto dir = std::filesystem::temp_directory_path() / "nimbo_ui_failures";
  std::filesystem::create_directories(dir);
  actual.write_png((dir / (name + ".actual.png")).string());
  expected.write_png((dir / (name + ".expected.png")).string());
  ADD_FAILURE() << name << ": " << bad << " pixels differ; pictures in " << dir;
  return false;
}

namespace {
// The input and screenshot helpers' connection; closed before the server it
// talks to stops, so the next server gets a new one.
Display* g_x_display = nullptr;
}  // namespace

// Runs this same executable again with only the filtered tests, in a process with its own
// environment. It blocks until the child ends; a death by signal counts as failure, just as a
// nonzero exit code does.
bool run_test_child(const std::string& gtest_filter, const std::vector<std::string>& env) {
  std::string filter = "--gtest_filter=" + gtest_filter;
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  auto replaced = [&](const char* e) {
    // The comparison includes the equals sign, so "DISPLAY=:5" replaces DISPLAY but not a longer
    // name that starts the same way. Each entry of env therefore needs the form NAME=value.
    for (const auto& add : env)
      if (std::string_view(e).starts_with(add.substr(0, add.find('=') + 1))) return true;
    return false;
  };
  // posix_spawn wants writable strings, so the entries are copied. The pointers in envp lead into
  // this copy, which must stay unchanged until the call.
  std::vector<std::string> vars(env);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) envp.push_back(*e);
  for (auto& e : vars) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts args[0], which must be a full path since execve does not search PATH, and waits for one
// line on descriptor 3. The caller owns the returned process and has to reap it. An empty line
// with a positive pid means that the child ended or closed the pipe without reporting.
pid_t spawn_reporting_on_fd3(std::vector<std::string> args, std::string* first_line) {
  first_line->clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  // The argument array is built before the fork because allocating memory in the child is not
  // async-signal-safe.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  // The child ends with the test program whatever ends it (a sanitizer's
  // exit skips destructors): it gets SIGTERM when its parent dies, and it
  // holds none of the program's descriptors, so no pipe of the test runner
  // stays open behind it. Only async-signal-safe calls after the fork.
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    // dup2 onto itself keeps close-on-exec: clear it there by hand.
    if (fds[1] == 3 ? fcntl(3, F_SETFD, 0) < 0 : dup2(fds[1], 3) < 0) _exit(127);
    // Descriptors 0 to 3 are the ones the new program needs; the originals of the pipe and of
    // /dev/null go here with the rest.
    close_range(4, ~0u, 0);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  // Unless the parent gives up its own write end, the read below would never see the end of the
  // pipe when the child fails to start.
  close(fds[1]);
  if (pid > 0) {
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') first_line->push_back(c);
  }
  close(fds[0]);
  return pid > 0 ? pid : 0;
}

xvfb::xvfb(int width, int height) {
  // The server writes its display number once it accepts connections.
  std::string number;
  pid_ = spawn_reporting_on_fd3({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                 "-noreset"},
                                &number);
  // No server came up: DISPLAY is left as it was, and the destructor still reaps the child if
  // there is one.
  if (number.empty()) return;
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

xvfb::~xvfb() {
  if (g_x_display) {
    XCloseDisplay(g_x_display);
    g_x_display = nullptr;
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

// Reads the root window through GDK, so GDK must already have its display open. The picture is
// made opaque, and it is null when GDK returns nothing.
std::unique_ptr<ui::bitmap> screenshot(const ui::RECT& r) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, r.left, r.top, r.width(), r.height());
  if (!pb) return nullptr;
  // GDK answers a scaled screen's device pixels: the rectangle times the scale.
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  auto b = std::make_unique<ui::bitmap>(w, h);
  int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows may be padded, so they are stepped by the stride and not by width times channels.
      const guchar* p = px + y * stride + x * n;
      b->set_pixel(x, y, 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
    }
  g_object_unref(pb);
  return b;
}

// Returns 0 once the screen agrees with the window's own content, otherwise the last count of
// differing pixels, or -1 if no comparison of equal sizes was made last. The last picture stays in
// shot for the caller to examine. The rectangle is read once at the start, so the window must not
// move while this waits.
long wait_screen_shows_window(ui::HWND hwnd, std::unique_ptr<ui::bitmap>* shot, uint32_t timeout_ms) {
  ui::RECT w;
  ui::get_window_rect(hwnd, &w);
  long different = -1;
  pump_until(
      [&] {
        // Brings the window's painting up to date on each round, before its content is compared
        // with the screen.
        ui::update_window(hwnd);
        auto content = ui::window_content(hwnd);
        *shot = screenshot(w);
        if (!content || !*shot) return false;
        different = count_different(**shot, *content, 2);
        return different == 0;
      },
      timeout_ms);
  return different;
}

namespace {
// A failed open leaves the pointer null, and the next call tries again.
Display* x_display() {
  if (!g_x_display) g_x_display = XOpenDisplay(nullptr);
  return g_x_display;
}
}  // namespace

void x_move(int x, int y) {
  // Xlib buffers requests: without the flush the motion could stay in this process while the test
  // waits for its effect.
  XTestFakeMotionEvent(x_display(), 0, x, y, CurrentTime);
  XFlush(x_display());
}

void x_button(int button, bool down) {
  XTestFakeButtonEvent(x_display(), static_cast<unsigned>(button), down, CurrentTime);
  XFlush(x_display());
}

// The pauses keep the motion, the press and the release apart in time. The call blocks without
// pumping messages, so the program handles the click only afterwards.
void x_click(int x, int y) {
  x_move(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  x_button(1, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  x_button(1, false);
}

// Focus on the root window or following the pointer belongs to no particular window and is
// answered as 0, the same as no focus at all.
unsigned long x_focus_window() {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(x_display(), &w, &revert);
  return w == PointerRoot || w == DefaultRootWindow(x_display()) ? 0 : w;
}

// Takes X keysym names such as "Return" or "space", and sends one press or one release; the caller
// pairs them.
void x_key(const char* keysym_name, bool down) {
  KeyCode code = XKeysymToKeycode(x_display(), XStringToKeysym(keysym_name));
  XTestFakeKeyEvent(x_display(), code, down, CurrentTime);
  XFlush(x_display());
}

// Meant for lower-case letters, digits and spaces, whose keysym names follow from the character.
// Shift is not pressed, and punctuation has names of its own, such as "period".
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
  // XFixes stores each 32-bit pixel in an unsigned long, which is 64 bits wide on 64-bit Linux, so
  // the array cannot be copied as one block.
  for (size_t i = 0; i < size_t{img->width} * img->height; ++i) shape.pixels.push_back(static_cast<uint32_t>(img->pixels[i]));
  XFree(img);
  return shape;
}

namespace {

// Prefers the UTF-8 title and falls back to the older WM_NAME when that is absent or empty. An
// untitled window gives an empty string.
std::string x_title(Window w) {
  Display* d = x_display();
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length is counted in units of 32 bits, so 1024 reads at most 4096 bytes of title.
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data && type == utf8) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// Under a reparenting window manager a program's window sits inside a frame
// of the manager's: the frame's descendant that carries WM_STATE is the
// program's own window. 0 when there is none.
Window x_client_in_frame(Display* d, Window frame, int depth = 3) {
  // Ends the recursion: with the default depth of 3, the frame's children and two further levels
  // below them are examined.
  if (depth == 0) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, frame, &root, &parent, &children, &n)) return 0;
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A length of 0 fetches no content: the type alone tells whether the property exists, and None
    // means that it does not.
    if (XGetWindowProperty(d, children[i], wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        type != None)
      found = children[i];
    if (data) XFree(data);
  }
  // Descends only after all direct children have been tested, so the client closest to the frame
  // wins.
  for (unsigned int i = 0; i < n && !found; ++i) found = x_client_in_frame(d, children[i], depth - 1);
  if (children) XFree(children);
  return found;
}

// Windows of other processes come and go while they are listed: an error
// about one that is gone is expected, not fatal (Xlib's default handler ends
// the process).
int g_x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

}  // namespace

std::vector<x_window> x_top_level_windows() {
  Display* d = x_display();
  std::vector<x_window> out;
  if (!d) return out;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned int n = 0;
  // Errors of earlier requests arrive here, while the previous handler is still in place, and are
  // not counted against the windows listed below.
  XSync(d, False);
  auto* previous = XSetErrorHandler(count_x_error);
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) {
    XSetErrorHandler(previous);
    return out;
  }
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a{};
    g_x_errors = 0;
    if (!XGetWindowAttributes(d, children[i], &a)) continue;
    x_window w;
    w.id = children[i];
    w.title = x_title(children[i]);
    // Only an untitled window that the manager may handle is searched for a client.
    // Override-redirect windows, such as menus and tooltips, get no frame and are listed as they
    // are.
    if (w.title.empty() && !a.override_redirect) {
      if (const Window client = x_client_in_frame(d, children[i]); client && XGetWindowAttributes(d, client, &a)) {
        // Where the frame put it, in root coordinates.
        Window child = 0;
        int x = 0, y = 0;
        // The client's own position is relative to its parent. A client at (4, 24) in a frame at
        // (100, 50) is thus reported at (104, 74).
        XTranslateCoordinates(d, client, root, 0, 0, &x, &y, &child);
        a.x = x;
        a.y = y;
        w.id = client;
        w.title = x_title(client);
      }
    }
    // Errors arrive asynchronously, so the count for this window is complete only after a round
    // trip to the server.
    XSync(d, False);
    if (g_x_errors) continue;  // gone meanwhile
    w.rect = ui::make_rect(a.x, a.y, a.width, a.height);
    w.viewable = a.map_state == IsViewable;
    out.push_back(std::move(w));
  }
  if (children) XFree(children);
  // Late errors still have to reach the counting handler, so the queue is drained before the
  // previous one returns.
  XSync(d, False);
  XSetErrorHandler(previous);
  return out;
}

// A window manager that follows the EWMH convention sets this property on the root window to the
// id of a window of its own.
bool x_window_manager_running() {
  Display* d = x_display();
  if (!d) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const bool set = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                      &after, &data) == Success &&
                   type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return set;
}

// The title must match exactly and the window must be viewable. XQueryTree lists from bottom to
// top, so among equal titles the lowest window is returned.
std::optional<x_window> x_find_window(const std::string& title) {
  for (x_window& w : x_top_level_windows())
    if (w.viewable && w.title == title) return w;
  return std::nullopt;
}

// Asks the program to close the window, as a title bar's close button does, and does not destroy
// it; the program may decline. With no event mask, the server delivers the message to the client
// that created the window.
void x_close_window(unsigned long id) {
  Display* d = x_display();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, id, False, NoEventMask, &e);
  XFlush(d);
}

// Afterwards x_focus_window() answers 0 until something takes the focus again; the sync makes sure
// that the server has processed the change before this returns.
void x_unfocus() {
  Display* d = x_display();
  XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
}

// Works through Xlib alone, without GDK. The rectangle must lie within the root window, or the
// server answers with an error. Pixel values are taken as 0xRRGGBB, which suits the 24-bit screen
// that xvfb sets up.
std::unique_ptr<ui::bitmap> x_screenshot(const ui::RECT& r) {
  Display* d = x_display();
  if (!d || r.width() <= 0 || r.height() <= 0) return nullptr;
  XImage* img = XGetImage(d, DefaultRootWindow(d), r.left, r.top, static_cast<unsigned>(r.width()),
                          static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
  if (!img) return nullptr;
  auto b = std::make_unique<ui::bitmap>(r.width(), r.height());
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x)
      b->set_pixel(x, y, 0xFF000000u | (static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu));
  XDestroyImage(img);
  return b;
}

}  // namespace ui_test
