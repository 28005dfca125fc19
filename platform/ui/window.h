// Windows: classes, creation and destruction, the window procedure model,
// geometry, visibility, activation and focus, capture, painting requests,
// input state and the default window procedure.
//
// A window belongs to the thread that created it; its procedure runs on that
// thread only (other threads reach it through send_message/post_message).
// Geometry calls may be made from any thread. A top-level window has its own
// surface in the back end; a child window (WS_CHILD) is a rectangle of its
// top-level window's surface, clipped by its parent, and gets its input routed
// by the layer. Window and client rectangles are the same: the layer draws no
// frame of its own (decorated top-level windows get theirs from the desktop,
// outside the rectangle).
//
// All geometry here is in logical pixels, on a scaled display too: a window
// of 200 x 100 covers 400 x 200 device pixels at a scale of 2, and its
// surface is that many device pixels (ui_scale).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/message_queue.h"
#include "platform/ui/types.h"

namespace ui {

// A C++ object that takes a window's messages instead of its class procedure.
class message_handler {
 public:
  virtual ~message_handler() = default;
  virtual LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) = 0;
};

enum class cursor_id { arrow, hand, ibeam, wait, size_we, size_ns, size_nwse, size_nesw, size_all, none };
struct cursor_image;  // a cursor made from an image; see image.h
using cursor = std::shared_ptr<const cursor_image>;
cursor load_cursor(cursor_id id);

struct window_class {
  std::u16string name;
  WNDPROC proc = nullptr;  // nullptr: def_window_proc
  UINT style = 0;          // CS_*
  cursor class_cursor;     // nullptr: arrow
  COLORREF background = 0xFFFFFFFF;  // erase colour; 0xFFFFFFFF: no erase
};
// Registers once per name; a second registration of the name answers true
// and keeps the first.
bool register_class(const window_class& cls);
bool is_class_registered(const std::u16string& name);

struct CREATESTRUCT {
  void* create_params = nullptr;
  HWND parent = nullptr;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::u16string name;
  std::u16string class_name;
};

// Creates a window of a registered class. For a child window the position is
// in the parent's client coordinates, otherwise in screen coordinates; a
// top-level window's `parent` is its owner. WM_NCCREATE and WM_CREATE (lParam
// = CREATESTRUCT*) reach `handler` when given; -1 from WM_CREATE (or 0 from
// WM_NCCREATE) fails the creation. nullptr on failure.
HWND create_window_ex(DWORD ex_style, const std::u16string& class_name, const std::u16string& title, DWORD style,
                      int x, int y, int cx, int cy, HWND parent, UINT id = 0, void* param = nullptr,
                      message_handler* handler = nullptr);
// Sends WM_DESTROY and WM_NCDESTROY (children first); the handle is refused
// from then on. Only the window's own thread may destroy it.
bool destroy_window(HWND hwnd);
bool is_window(HWND hwnd);
uint32_t get_window_thread_id(HWND hwnd);

LRESULT def_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT call_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);  // the window's handler or class procedure
void set_window_handler(HWND hwnd, message_handler* handler);
message_handler* get_window_handler(HWND hwnd);
void set_window_user_data(HWND hwnd, intptr_t value);
intptr_t get_window_user_data(HWND hwnd);

// Styles and identity.
DWORD get_window_style(HWND hwnd);
DWORD get_window_ex_style(HWND hwnd);
void set_window_style(HWND hwnd, DWORD style);
void set_window_ex_style(HWND hwnd, DWORD ex_style);
std::u16string get_class_name(HWND hwnd);
UINT get_dlg_ctrl_id(HWND hwnd);
HWND get_dlg_item(HWND parent, UINT id);
HWND get_parent(HWND hwnd);      // parent of a child, owner of a top-level window
HWND get_ancestor_root(HWND hwnd);  // the top-level window of a child
std::vector<HWND> get_children(HWND hwnd);  // direct children, bottom to top
bool is_child(HWND parent, HWND hwnd);  // a descendant
std::vector<HWND> top_level_windows();  // topmost first, then front to back
HWND find_window(const std::u16string* class_name, const std::u16string* title);

// Text and icon.
bool set_window_text(HWND hwnd, const std::u16string& text);
std::u16string get_window_text(HWND hwnd);
struct image;
void set_window_icon(HWND hwnd, std::shared_ptr<const image> icon);

// Geometry. Window rectangles are in screen coordinates, client rectangles
// start at (0, 0).
bool get_window_rect(HWND hwnd, RECT* rect);
bool get_client_rect(HWND hwnd, RECT* rect);
bool client_to_screen(HWND hwnd, POINT* pt);
bool screen_to_client(HWND hwnd, POINT* pt);
void map_window_points(HWND from, HWND to, POINT* pts, int count);  // nullptr: the screen
bool move_window(HWND hwnd, int x, int y, int cx, int cy, bool repaint = true);
bool set_window_pos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
// Centres on `relative` (nullptr: the owner, else the work area), kept on screen.
bool center_window(HWND hwnd, HWND relative = nullptr);
HWND window_from_point(POINT screen_pt);
HWND child_window_from_point(HWND parent, POINT client_pt);  // deepest visible, enabled child; parent when none

// Visibility and state.
bool show_window(HWND hwnd, int cmd);  // answers whether it was visible before
bool is_window_visible(HWND hwnd);     // itself and every ancestor
bool is_iconic(HWND hwnd);
bool is_zoomed(HWND hwnd);
bool enable_window(HWND hwnd, bool enable);  // answers whether it was disabled before
bool is_window_enabled(HWND hwnd);
bool bring_window_to_top(HWND hwnd);

// Activation and focus (per thread, as Win32's per-queue state).
HWND set_active_window(HWND hwnd);
HWND get_active_window();
bool set_foreground_window(HWND hwnd);
HWND get_foreground_window();
HWND set_focus(HWND hwnd);
HWND get_focus();
// Where the caret of `hwnd` is (client coordinates), so that the input
// method shows its candidate window beside it; a control that takes text
// tells it whenever its caret moves while it has the focus.
bool set_ime_caret(HWND hwnd, const RECT& caret);

// Mouse capture, cursor and keyboard state.
HWND set_capture(HWND hwnd);
bool release_capture();
HWND get_capture();
bool get_cursor_pos(POINT* pt);
bool set_cursor_pos(int x, int y);
cursor set_cursor(cursor c);  // the cursor shown over the window under the pointer
int16_t get_key_state(int vk);  // high bit set while down
int16_t get_async_key_state(int vk);
UINT get_double_click_time();
// Posts one WM_MOUSELEAVE when the pointer next leaves the window.
struct TRACKMOUSEEVENT {
  DWORD flags = 0;
  HWND hwnd = nullptr;
};
bool track_mouse_event(const TRACKMOUSEEVENT& tme);

// Painting requests: the update region and WM_PAINT.
bool invalidate_rect(HWND hwnd, const RECT* rect, bool erase);  // rect nullptr: the whole client area
bool validate_rect(HWND hwnd, const RECT* rect);
bool get_update_rect(HWND hwnd, RECT* rect);
bool update_window(HWND hwnd);  // sends WM_PAINT now when the window has an update region
bool redraw_window(HWND hwnd);  // invalidate all and update

// Screen.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXDRAG = 68;
constexpr int SM_CYDRAG = 69;
int get_system_metrics(int index);
RECT get_work_area();
// Device pixels per logical pixel of the screen (1, or 2 and more on a scaled
// display); window surfaces and memory dcs are made at this scale.
int ui_scale();

struct MINMAXINFO {
  POINT max_size;
  POINT max_position;
  POINT min_track_size;
  POINT max_track_size;
};

// A window object: its messages reach on_message; destroyed windows clear the
// handle before on_final_message, where a self-owning object may delete itself.
class window_base : public message_handler {
 public:
  window_base() = default;
  window_base(const window_base&) = delete;
  window_base& operator=(const window_base&) = delete;
  ~window_base() override;

  HWND create(const std::u16string& class_name, DWORD ex_style, DWORD style, const RECT& rect, HWND parent,
              const std::u16string& title = {}, UINT id = 0);
  HWND hwnd() const { return hwnd_; }
  bool destroy();

 protected:
  virtual LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);
  virtual void on_final_message() {}
  LRESULT default_proc(UINT msg, WPARAM wp, LPARAM lp) { return def_window_proc(hwnd_, msg, wp, lp); }

 private:
  LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) final;
  HWND hwnd_ = nullptr;
};

}  // namespace ui
