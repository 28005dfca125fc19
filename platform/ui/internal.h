// Shared state of the layer's own sources: the thread queues, the window
// table and the back-end interface. Not for users of the layer.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

namespace ui {
class data_object;
struct drag_options;
}

namespace ui::detail {

struct thread_queue;

struct sent_record {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wp = 0;
  LPARAM lp = 0;
  LRESULT result = 0;
  bool done = false;       // guarded by the sender's queue mutex
  bool want_reply = true;  // false for send_notify_message
  std::shared_ptr<thread_queue> sender;
};

struct timer_rec {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  uint32_t interval = 0;
  uint64_t due = 0;
  TIMERPROC proc = nullptr;
};

struct thread_queue {
  uint32_t tid = 0;
  std::mutex m;
  std::condition_variable cv;
  bool alive = true;
  bool signalled = false;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<sent_record>> sent;
  bool quit = false;
  int quit_code = 0;
  std::vector<HWND> paint;  // windows with an update region
  std::vector<timer_rec> timers;
  UINT_PTR next_thread_timer = 0x7FF0;
  // Set when the thread runs a back end's event loop: waiting iterates it.
  std::function<void(uint32_t timeout_ms)> custom_wait;
  std::function<void()> custom_wake;

  // Thread-own state (touched only by the owning thread).
  orphan_handler orphan;
  std::vector<std::pair<int, pretranslate_hook>> hooks;
  int next_hook = 1;
  int in_send = 0;

  void wake();    // sets `signalled` and notifies; call with m unlocked
  void notify();  // wakes the waiters after `signalled` was set; call with m unlocked
};

std::shared_ptr<thread_queue> current_queue();  // creates on first use
std::shared_ptr<thread_queue> queue_of_thread(uint32_t tid);  // nullptr when none
bool queue_post(const std::shared_ptr<thread_queue>& q, const MSG& m);
void queue_mark_paint(const std::shared_ptr<thread_queue>& q, HWND hwnd, bool needs);
void queue_kill_window_timers(const std::shared_ptr<thread_queue>& q, HWND hwnd);
// Posted messages for a destroyed window still queued: left in place, handed
// to the orphan handler when they come up.

struct window_rec {
  HWND hwnd = nullptr;
  std::shared_ptr<thread_queue> queue;
  std::u16string class_name;
  WNDPROC proc = nullptr;
  UINT class_style = 0;
  cursor class_cursor;
  COLORREF background = 0xFFFFFFFF;
  message_handler* handler = nullptr;
  intptr_t user_data = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  UINT id = 0;
  std::u16string text;
  HWND parent = nullptr;  // WS_CHILD: parent; else owner
  std::vector<HWND> children;  // bottom to top
  RECT rect;  // child: in parent client coordinates; top-level: screen
  RECT restore_rect;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool destroying = false;
  cairo_region_t* update = nullptr;  // in client coordinates; nullptr: valid
  bool erase = false;
  uint64_t update_gen = 0;  // bumped by every change of the update region
  bool track_leave = false;
  // Top-level only.
  cairo_surface_t* surface = nullptr;  // what the window shows (ARGB32, premultiplied)
  bool layered_content = false;        // surface set by update_layered_window
  void* native = nullptr;              // the back end's object
  std::shared_ptr<const image> icon;
  cursor current_cursor;
};

std::mutex& table_mutex();
// Drops the windows of a thread that ended (as Win32 destroys them), without
// calling their procedures: the thread that would run them is gone.
void forget_thread_windows(const std::shared_ptr<thread_queue>& q);
// Under table_mutex.
window_rec* find_rec_locked(HWND hwnd);
HWND root_locked(HWND hwnd);
POINT client_origin_in_root_locked(HWND hwnd);  // child client origin within its top-level surface
bool is_visible_locked(const window_rec* w);
// Focus, activation and capture are kept for the whole process (one user).
struct input_state {
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  HWND foreground = nullptr;
};
input_state& input_locked();
void move_size_loop(HWND hwnd, int edge);  // edge 0: move; else WMSZ_*
uint64_t update_generation(HWND hwnd);

// The back end of displays and input. All calls for a window come from the
// window's thread, except the display queries.
class backend {
 public:
  virtual ~backend() = default;
  virtual const char* name() const = 0;
  virtual void create_native(window_rec& w) = 0;
  virtual void destroy_native(window_rec& w) = 0;
  virtual void set_geometry(window_rec& w) = 0;
  virtual void set_visible(window_rec& w, bool visible, bool activate) = 0;
  virtual void set_state(window_rec& w) = 0;  // minimized / maximized changed
  virtual void set_title(window_rec& w) = 0;
  virtual void set_icon(window_rec& w) = 0;
  virtual void set_styles(window_rec& w) = 0;
  virtual void raise(window_rec& w) = 0;
  virtual void present(window_rec& w, const RECT& area) = 0;  // the surface changed in area
  virtual void grab_pointer(window_rec* w) = 0;                 // nullptr: release
  virtual void show_cursor(window_rec& w, const cursor& c) = 0;
  virtual void focus(window_rec& w) = 0;
  virtual void set_ime_caret(window_rec& top, const RECT& caret) = 0;  // caret in the surface's coordinates
  virtual SIZE screen_size() = 0;
  virtual RECT work_area() = 0;
  virtual POINT cursor_pos() = 0;
  virtual void set_cursor_pos(POINT p) = 0;
  virtual bool composited() = 0;
  virtual int scale() = 0;  // device pixels per logical pixel, fixed while the back end runs
};

backend& current_backend();
std::unique_ptr<backend> make_headless_backend();
cursor make_system_cursor(cursor_id id);
void set_backend(std::unique_ptr<backend> b);

// Input from a back end, on the thread of the window concerned. `top` is the
// top-level window the event arrived at (nullptr: find it from the point).
enum class mouse_button { left, right, middle };
void input_mouse_move(HWND top, POINT screen);
void input_mouse_button(HWND top, POINT screen, mouse_button b, bool down);
void input_wheel(HWND top, POINT screen, int delta);
void input_pointer_left(HWND top);
void input_key(int vk, bool down);
void input_text(const std::u16string& text);
void input_composition(bool started);
void input_focus(HWND top, bool focused);
// The desktop moved the focus to `hwnd` (nullptr: away from the program):
// the layer's active window follows, without asking the desktop again.
HWND follow_reported_activation(HWND hwnd);
void input_moved_by_desktop(HWND top, const RECT& screen_rect);
void input_close_request(HWND top);
void set_pointer_pos(POINT screen);  // the last known cursor position
void sync_key_state(const MSG& m);   // a key or button message is being taken

// The class procedure of a control that keeps its state in a handler of its
// own: the handler is made at WM_NCCREATE and takes every message from then
// on (it frees itself when the window goes).
template <class Control>
LRESULT control_bootstrap(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_NCCREATE) return def_window_proc(hwnd, msg, wp, lp);
  auto* control = new Control(hwnd);
  set_window_handler(hwnd, control);
  return control->handle_message(hwnd, msg, wp, lp);
}

// Pango with the layer's rendering options, one context per thread.
PangoContext* pango_context();

// Surfaces at a scale: (width x height) logical pixels of scale x scale
// device pixels each, with cairo's device scale set so that drawing takes
// logical coordinates.
cairo_surface_t* create_scaled_surface(int width, int height, int scale);
int surface_scale(cairo_surface_t* s);  // 1 for nullptr
// The same pixels as an unscaled surface (one pixel a unit); the caller
// destroys the view, the pixels stay the source's.
cairo_surface_t* unscaled_view(cairo_surface_t* s);

// Window surfaces.
void ensure_surface_locked(window_rec& w);
void copy_layered(window_rec& w, cairo_surface_t* src, int src_x, int src_y, uint8_t alpha);

// The end of the drag routed over the program's windows (drop_target.h):
// whether a target took the drop and the effect it performed. Set by every
// end; the program's own drag source reads and clears it.
struct drag_outcome {
  bool dropped = false;
  DWORD effect = 0;
};
std::optional<drag_outcome>& routed_drag_outcome();

// The back end's own drags (drag_source.h); none: the headless drag.
using drag_runner = std::function<HRESULT(std::shared_ptr<data_object>, const drag_options&, DWORD*)>;
void set_drag_runner(drag_runner r);
// Told of the effect a routed drag's target answers, while one of the
// program's own drags is routed.
std::function<void(DWORD)>& routed_feedback();

// The clipboard as a back end keeps it: the in-memory one by default, the
// X11 clipboard under GTK. UI thread only.
class clipboard_store {
 public:
  virtual ~clipboard_store() = default;
  // Takes the clipboard for the object (formats from data->formats()).
  virtual bool take(std::shared_ptr<data_object> data) = 0;
  // Gives it up when the program holds it.
  virtual void release() = 0;
  // Whether the program holds it (the last take not superseded).
  virtual bool held() = 0;
  virtual std::vector<std::u16string> formats() = 0;
  virtual std::optional<std::vector<uint8_t>> get(const std::u16string& format) = 0;
};
void set_clipboard_store(std::unique_ptr<clipboard_store> store);
// A back end tells the layer that another program took the clipboard.
void clipboard_taken_by_other();

}  // namespace ui::detail
