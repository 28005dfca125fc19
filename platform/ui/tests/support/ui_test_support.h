// Helpers of the window layer's tests: pumping messages until a condition
// holds, comparing rendered windows with reference pictures, and an Xvfb
// server of the test's own for the GTK back end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

namespace ui_test {

// Dispatches the calling thread's messages until `done` or the time runs out.
bool pump_until(const std::function<bool()>& done, uint32_t timeout_ms = 5000);
// Dispatches whatever is ready now.
void pump_pending();

// Runs `steps` one per tick of a thread timer of the calling thread, so that
// input arrives while a nested loop (a menu, a move loop) runs; the timer
// ends itself after the last step. Answers the timer's id; a new call
// replaces the steps still left.
ui::UINT_PTR run_steps_from_timer(std::vector<std::function<void()>> steps, uint32_t interval_ms = 15);
size_t steps_left();

// WM_NCHITTEST of a test window with a caption strip: HTCAPTION above
// `caption_height` (client coordinates), else HTCLIENT.
ui::LRESULT caption_hit_test(ui::HWND hwnd, ui::LPARAM lp, int caption_height);

// The fixed-width face the text tests draw with.
inline const char16_t* fixed_face() { return u"DejaVu Sans Mono"; }

// How many pixels differ by more than `tolerance` in any channel; the sizes
// must match (else -1).
long count_different(const ui::bitmap& a, const ui::bitmap& b, int tolerance);
// Compares a rendering with a reference picture; on a mismatch both are
// written next to each other under the test's temp folder for a look.
bool matches_reference(const ui::bitmap& actual, const ui::bitmap& expected, int tolerance, long max_bad_pixels,
                       const std::string& name);

// Runs this test program again, as a child, with `gtest_filter` and the
// environment plus `env` ("NAME=value", each replacing a variable of its
// name): a test that needs GTK started afresh (another scale, another
// server). True when the child ends with status 0; its output is the test's.
bool run_test_child(const std::string& gtest_filter, const std::vector<std::string>& env);

// Starts `args` (the program's full path first) as a child that ends with
// this program (SIGTERM when it dies) and holds none of its descriptors:
// standard streams on /dev/null, the write end of a pipe as descriptor 3.
// Answers the child (0 when none could be started) and the first line it
// wrote to descriptor 3 (empty when it closed it first).
pid_t spawn_reporting_on_fd3(std::vector<std::string> args, std::string* first_line);

// An X server for one test program: started with a free display number and
// stopped with the object, or when the thread that made it ends (make it on
// the main thread). DISPLAY points at it meanwhile.
class xvfb {
 public:
  xvfb(int width = 1280, int height = 1024);
  xvfb(const xvfb&) = delete;
  xvfb& operator=(const xvfb&) = delete;
  ~xvfb();
  bool running() const { return pid_ > 0 && !display_.empty(); }
  pid_t pid() const { return pid_; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// Screenshot of a screen rectangle (logical coordinates) of the real X
// display (GTK back end), in device pixels: scale times the rectangle's size
// on a scaled screen.
std::unique_ptr<ui::bitmap> screenshot(const ui::RECT& screen_rect);

// Pumps (at most `timeout_ms`) until the screen under a top-level window
// shows what the window drew; the pixels that still differ then (-1 when no
// picture could be had), the last screenshot in *shot.
long wait_screen_shows_window(ui::HWND hwnd, std::unique_ptr<ui::bitmap>* shot, uint32_t timeout_ms = 20000);

// Input through the X server (XTest), as a user's.
void x_move(int x, int y);
void x_button(int button, bool down);  // 1 left, 3 right
void x_key(const char* keysym_name, bool down);
// The window that has the server's keyboard focus; 0 for none, the root or
// the window under the pointer.
unsigned long x_focus_window();
void x_type(const std::string& ascii);
// A left click with a hand's pauses: moves there, rests 100 ms, presses,
// rests 50 ms, releases.
void x_click(int x, int y);

// The pointer's shape as the X server shows it now (XFixes): premultiplied
// 0xAARRGGBB pixels, row by row.
struct x_cursor_shape {
  int width = 0;
  int height = 0;
  ui::POINT hot_spot;
  std::vector<uint32_t> pixels;
  uint32_t pixel(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};
std::optional<x_cursor_shape> x_cursor();

// Top-level windows of the X server (other programs' too), as a window
// manager sees them: the root's children with their titles (_NET_WM_NAME,
// else WM_NAME) and places.
struct x_window {
  unsigned long id = 0;
  std::string title;  // UTF-8
  ui::RECT rect;
  bool viewable = false;
};
// Under a reparenting window manager a program's window is listed, not the
// manager's frame around it, with its place on the screen.
std::vector<x_window> x_top_level_windows();
// A window manager (EWMH) manages the screen.
bool x_window_manager_running();
// The first viewable one with exactly that title.
std::optional<x_window> x_find_window(const std::string& title);
// Asks the window's program to close it, as a window manager's close button
// does (WM_DELETE_WINDOW).
void x_close_window(unsigned long id);
// Gives the keyboard focus to the root window: no program's window has it.
void x_unfocus();
// The screen's pixels in that rectangle, read from the X server itself (no
// toolkit needed in the calling process).
std::unique_ptr<ui::bitmap> x_screenshot(const ui::RECT& screen_rect);

}  // namespace ui_test
