// Input routing shared by the back ends: capture, hit tests, client and
// non-client mouse messages, double clicks, mouse-leave notices, the keyboard
// focus, and the move and size loops of undecorated windows.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/ui/internal.h"

namespace ui {

using namespace detail;

namespace {
// One shared record of the pointer and keys. The two key tables differ in time: keys changes as
// soon as a back end reports an event, sync_keys when the message for it is handled, which may be
// later.
struct pointer_state {
  std::mutex m;
  POINT pos;
  std::array<bool, 256> keys{};       // as the devices are now
  std::array<bool, 256> sync_keys{};  // as of the input message being handled
  HWND hover = nullptr;
  // The last press, for double clicks.
  HWND last_hwnd = nullptr;
  UINT last_msg = 0;
  uint64_t last_time = 0;
  POINT last_pt;
};
pointer_state& pointer() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static auto* p = new pointer_state;
  return *p;
}

// Builds the MK_ bits from the device state at the time of posting. It takes the pointer mutex, so
// it must not be called with that mutex held.
WPARAM mouse_keys() {
  auto& p = pointer();
  std::lock_guard<std::mutex> g(p.m);
  WPARAM k = 0;
  if (p.keys[VK_LBUTTON]) k |= MK_LBUTTON;
  if (p.keys[VK_RBUTTON]) k |= MK_RBUTTON;
  if (p.keys[VK_MBUTTON]) k |= MK_MBUTTON;
  if (p.keys[VK_SHIFT]) k |= MK_SHIFT;
  if (p.keys[VK_CONTROL]) k |= MK_CONTROL;
  return k;
}

// The queue is copied out under the table lock and posted to after the lock is released; the
// shared pointer keeps it alive if the window goes meanwhile. A window that no longer exists drops
// the message.
void post_input(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, POINT screen) {
  std::shared_ptr<thread_queue> q;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return;
    q = w->queue;
  }
  queue_post(q, MSG{hwnd, msg, wp, lp, static_cast<DWORD>(now_ms()), screen});
}

struct target {
  HWND hwnd = nullptr;
  LRESULT hit = HTNOWHERE;
};

// The window that takes a mouse event at `screen`: the capture, else the
// deepest window under the point that does not answer HTTRANSPARENT.
target route(HWND top, POINT screen) {
  HWND capture = get_capture();
  // A captured pointer is reported as client area without a hit test, wherever it is, so the
  // capturing window gets client messages even outside its bounds.
  if (capture) return target{capture, HTCLIENT};
  HWND h = nullptr;
  if (top) {
    POINT c = screen;
    screen_to_client(top, &c);
    RECT r;
    get_client_rect(top, &r);
    h = r.contains(c) ? child_window_from_point(top, c) : nullptr;
  }
  if (!h) h = window_from_point(screen);
  while (h) {
    // HTERROR tells the callers to drop the event. The window is still named, so the hover follows
    // the pointer onto a disabled window.
    if (!is_window_enabled(h)) return target{h, HTERROR};
    LRESULT hit = send_message(h, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    if (hit != HTTRANSPARENT) return target{h, hit};
    // A transparent child hands the event to its parent; a transparent top-level window ends the
    // search with no target.
    h = (get_window_style(h) & WS_CHILD) ? get_parent(h) : nullptr;
  }
  return target{};
}

// Records the window under the pointer and tells the old one that it was left, if it had asked for
// that.
void update_hover(HWND now) {
  HWND old;
  {
    auto& p = pointer();
    std::lock_guard<std::mutex> g(p.m);
    old = p.hover;
    p.hover = now;
  }
  if (old == now || !old) return;
  bool tracked = false;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(old);
    if (w && w->track_leave) {
      // The request is used up by one notice; the window has to ask again to hear of the next
      // leave.
      w->track_leave = false;
      tracked = true;
    }
  }
  // Posted after the table lock is released, because post_input takes the same lock.
  if (tracked) post_input(old, WM_MOUSELEAVE, 0, 0, pointer().pos);
}

LPARAM client_lparam(HWND hwnd, POINT screen) {
  POINT c = screen;
  screen_to_client(hwnd, &c);
  return MAKELPARAM(c.x, c.y);
}

void set_key(int vk, bool down) {
  auto& p = pointer();
  std::lock_guard<std::mutex> g(p.m);
  p.keys[static_cast<size_t>(vk) & 0xFF] = down;
}
}  // namespace

bool get_cursor_pos(POINT* pt) {
  auto& p = pointer();
  std::lock_guard<std::mutex> g(p.m);
  *pt = p.pos;
  return true;
}

bool set_cursor_pos(int x, int y) {
  current_backend().set_cursor_pos(POINT{x, y});
  // Stored here as well, so get_cursor_pos answers the new place without waiting for a motion
  // event.
  detail::set_pointer_pos(POINT{x, y});
  return true;
}

// Answers for the moment of the message being handled, where get_async_key_state answers for the
// devices now. Both set just the high bit when the key is down, so callers test with 0x8000.
int16_t get_key_state(int vk) {
  auto& p = pointer();
  std::lock_guard<std::mutex> g(p.m);
  return p.sync_keys[static_cast<size_t>(vk) & 0xFF] ? static_cast<int16_t>(0x8000) : 0;
}

int16_t get_async_key_state(int vk) {
  auto& p = pointer();
  std::lock_guard<std::mutex> g(p.m);
  return p.keys[static_cast<size_t>(vk) & 0xFF] ? static_cast<int16_t>(0x8000) : 0;
}

namespace detail {

// Moves the message-time key table on by one message. A double-click message counts as a press
// since it takes the place of the second button-down; messages not listed change nothing.
void sync_key_state(const MSG& m) {
  int vk = -1;
  bool down = false;
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      vk = static_cast<int>(m.wParam), down = true;
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      vk = static_cast<int>(m.wParam);
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      vk = VK_LBUTTON, down = true;
      break;
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
      vk = VK_LBUTTON;
      break;
    case WM_RBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
      vk = VK_RBUTTON, down = true;
      break;
    case WM_RBUTTONUP:
    case WM_NCRBUTTONUP:
      vk = VK_RBUTTON;
      break;
    default:
      return;
  }
  auto& p = pointer();
  std::lock_guard<std::mutex> g(p.m);
  p.sync_keys[static_cast<size_t>(vk) & 0xFF] = down;
}

void set_pointer_pos(POINT screen) {
  auto& p = pointer();
  std::lock_guard<std::mutex> g(p.m);
  p.pos = screen;
}

void input_mouse_move(HWND top, POINT screen) {
  set_pointer_pos(screen);
  target t = route(top, screen);
  // While the pointer is captured the capturing window counts as hovered, so it gets no leave
  // notice during a drag.
  update_hover(get_capture() ? get_capture() : t.hwnd);
  if (!t.hwnd || t.hit == HTERROR) return;
  // The cursor is settled by a direct send before the move itself is queued.
  send_message(t.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(t.hwnd), MAKELPARAM(static_cast<int>(t.hit), WM_MOUSEMOVE));
  if (t.hit == HTCLIENT) {
    // Client moves carry client coordinates and the key bits; the non-client ones below carry
    // screen coordinates and the hit code.
    post_input(t.hwnd, WM_MOUSEMOVE, mouse_keys(), client_lparam(t.hwnd, screen), screen);
  } else {
    post_input(t.hwnd, WM_NCMOUSEMOVE, static_cast<WPARAM>(t.hit), MAKELPARAM(screen.x, screen.y), screen);
  }
}

void input_mouse_button(HWND top, POINT screen, mouse_button b, bool down) {
  set_pointer_pos(screen);
  int vk = b == mouse_button::left ? VK_LBUTTON : b == mouse_button::right ? VK_RBUTTON : VK_MBUTTON;
  // Set before the message is built, so a press includes its own button in the key bits and a
  // release does not.
  set_key(vk, down);
  target t = route(top, screen);
  if (!t.hwnd || t.hit == HTERROR) return;
  if (down) {
    HWND root = get_ancestor_root(t.hwnd);
    if (root && root != get_active_window() && !(get_window_ex_style(root) & WS_EX_NOACTIVATE))
      set_active_window(root);
  }
  // Indexed by button, then by kind: 0 press, 1 release, 2 double click. The rows must keep the
  // order of mouse_button's values. WM_NULL marks a non-client message that is not sent.
  static constexpr UINT client_msgs[3][3] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
                                             {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
                                             {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK}};
  static constexpr UINT nc_msgs[3][3] = {{WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, WM_NCLBUTTONDBLCLK},
                                         {WM_NCRBUTTONDOWN, WM_NCRBUTTONUP, WM_NCRBUTTONDOWN},
                                         {WM_NULL, WM_NULL, WM_NULL}};
  int bi = static_cast<int>(b);
  int kind = down ? 0 : 1;
  bool client = t.hit == HTCLIENT;
  if (down) {
    bool dbl_class = false;
    {
      std::lock_guard<std::mutex> g(table_mutex());
      window_rec* w = find_rec_locked(t.hwnd);
      dbl_class = w && (w->class_style & CS_DBLCLKS);
    }
    UINT base = client ? client_msgs[bi][0] : nc_msgs[bi][0];
    auto& p = pointer();
    // The lock ends with this block; mouse_keys below takes the same mutex.
    std::lock_guard<std::mutex> g(p.m);
    uint64_t now = now_ms();
    // A second press counts as a double click when window, message, time and place (2 pixels each
    // way) all fit. Client presses also need CS_DBLCLKS; non-client ones do not. From x = 100, a
    // press at 102 fits and one at 103 does not.
    bool dbl = (dbl_class || !client) && p.last_hwnd == t.hwnd && p.last_msg == base &&
               now - p.last_time <= get_double_click_time() && std::abs(p.last_pt.x - screen.x) <= 2 &&
               std::abs(p.last_pt.y - screen.y) <= 2;
    if (dbl) {
      kind = 2;
      // Forgetting the press makes a third one start afresh: three quick presses give down,
      // double, down.
      p.last_hwnd = nullptr;
    } else {
      p.last_hwnd = t.hwnd;
      p.last_msg = base;
      p.last_time = now;
      p.last_pt = screen;
    }
  }
  if (client) {
    post_input(t.hwnd, client_msgs[bi][kind], mouse_keys(), client_lparam(t.hwnd, screen), screen);
  } else if (nc_msgs[bi][kind] != WM_NULL) {
    post_input(t.hwnd, nc_msgs[bi][kind], static_cast<WPARAM>(t.hit), MAKELPARAM(screen.x, screen.y), screen);
  }
}

void input_wheel(HWND top, POINT screen, int delta) {
  set_pointer_pos(screen);
  target t = route(top, screen);
  if (!t.hwnd || t.hit == HTERROR) return;
  // The key bits go in the low half and the turn in the high half, so -120 is carried as 0xFF88.
  // The position stays in screen coordinates.
  post_input(t.hwnd, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(mouse_keys()), delta), MAKELPARAM(screen.x, screen.y),
             screen);
}

void input_pointer_left(HWND top) {
  // With a capture the window still receives the pointer outside its bounds, so it has not been
  // left.
  if (get_capture()) return;
  update_hover(nullptr);
}

namespace {
// Keys go to the focus window, or to the active one when nothing has the focus; with neither, the
// callers drop the input.
HWND key_target() {
  HWND f = get_focus();
  if (f) return f;
  return get_active_window();
}
}  // namespace

void input_key(int vk, bool down) {
  set_key(vk, down);
  HWND h = key_target();
  if (!h) return;
  // The low part is a repeat count of 1. A release also sets bits 30 and 31: the key was down
  // before and is now going up.
  LPARAM lp = down ? 1 : static_cast<LPARAM>(0xC0000001u);
  post_input(h, down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk), lp, pointer().pos);
}

void input_text(const std::u16string& text) {
  HWND h = key_target();
  if (!h) return;
  // One message per UTF-16 unit: a character beyond U+FFFF arrives as two, high surrogate first.
  for (char16_t c : text) post_input(h, WM_CHAR, c, 1, pointer().pos);
}

void input_composition(bool started) {
  HWND h = key_target();
  if (!h) return;
  post_input(h, started ? WM_IME_STARTCOMPOSITION : WM_IME_ENDCOMPOSITION, 0, 0, pointer().pos);
}

// A loss of focus counts only while this window is still the active one. If the report that
// another window gained it came first, the late loss does not clear the new activation.
void input_focus(HWND top, bool focused) {
  if (focused) {
    if (get_active_window() != top) follow_reported_activation(top);
  } else if (get_active_window() == top) {
    follow_reported_activation(nullptr);
  }
}

void input_moved_by_desktop(HWND top, const RECT& r) {
  RECT now;
  // A report that matches the known rectangle stops here, so the desktop's answer to the program's
  // own move does not set off another.
  if (!get_window_rect(top, &now) || now == r) return;
  set_window_pos(top, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

// Queued as a system command: nothing is closed here, the window's own handling of SC_CLOSE
// decides.
void input_close_request(HWND top) { post_input(top, WM_SYSCOMMAND, SC_CLOSE, 0, pointer().pos); }

// The move and size loop of WM_SYSCOMMAND SC_MOVE / SC_SIZE: the window
// follows the pointer while the left button is down; Esc puts it back.
void move_size_loop(HWND hwnd, int edge) {
  if (get_window_style(hwnd) & WS_CHILD) return;
  // Each step is worked out from this rectangle and the pointer's starting place, not from the
  // previous step, so limits reached on the way leave no lasting offset. Esc restores it.
  RECT start;
  get_window_rect(hwnd, &start);
  POINT origin;
  get_cursor_pos(&origin);
  MINMAXINFO mmi;
  mmi.min_track_size = POINT{1, 1};
  mmi.max_track_size = POINT{0x7FFF, 0x7FFF};
  // Asked only for sizing; the values set above hold where the window leaves them alone.
  if (edge) send_message(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  send_message(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  set_capture(hwnd);
  MSG m;
  for (;;) {
    // Checked on every turn, since a dispatched message may destroy the window or move the capture
    // elsewhere.
    if (!is_window(hwnd) || get_capture() != hwnd) break;
    if (!peek_message(&m, nullptr, 0, 0, PM_REMOVE)) {
      // A release the layer never saw (a grab lost to another program)
      // must not leave the window stuck to the pointer.
      if (!(get_async_key_state(VK_LBUTTON) & 0x8000)) break;
      // Waits at most 100 ms, so the button is looked at again even when no message comes.
      wait_message(100);
      continue;
    }
    if (m.message == WM_QUIT) {
      // Posted again so that the outer message loop sees the quit too.
      post_quit_message(static_cast<int>(m.wParam));
      break;
    }
    if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
      // Uses the button as of this message, while the idle check above reads the device.
      if (!(get_key_state(VK_LBUTTON) & 0x8000)) break;
      int dx = m.pt.x - origin.x, dy = m.pt.y - origin.y;
      RECT r = start;
      if (edge == 0) {
        r = offset_rect(r, dx, dy);
      } else {
        // WMSZ_LEFT 1, RIGHT 2, TOP 3, TOPLEFT 4, TOPRIGHT 5, BOTTOM 6, BOTTOMLEFT 7, BOTTOMRIGHT 8
        bool left = edge == 1 || edge == 4 || edge == 7;
        bool right = edge == 2 || edge == 5 || edge == 8;
        bool top = edge == 3 || edge == 4 || edge == 5;
        bool bottom = edge == 6 || edge == 7 || edge == 8;
        // The lower limit wins if the two conflict, a case std::clamp does not allow.
        auto clamp = [&](int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); };
        // The opposite edge stays put. With left 100, right 300, a minimum of 80 and a pull of
        // 150, the width 50 is raised to 80 and left becomes 220.
        if (left) r.left = r.right - clamp(start.width() - dx, mmi.min_track_size.x, mmi.max_track_size.x);
        if (right) r.right = r.left + clamp(start.width() + dx, mmi.min_track_size.x, mmi.max_track_size.x);
        if (top) r.top = r.bottom - clamp(start.height() - dy, mmi.min_track_size.y, mmi.max_track_size.y);
        if (bottom) r.bottom = r.top + clamp(start.height() + dy, mmi.min_track_size.y, mmi.max_track_size.y);
      }
      set_window_pos(hwnd, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
      continue;
    }
    if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) break;
    if (m.message == WM_KEYDOWN && m.wParam == static_cast<WPARAM>(VK_ESCAPE)) {
      set_window_pos(hwnd, nullptr, start.left, start.top, start.width(), start.height(), SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    // Other input is swallowed while the window is dragged; the rest runs.
    if ((m.message >= WM_MOUSEMOVE && m.message <= WM_MOUSEWHEEL) || (m.message >= WM_KEYDOWN && m.message <= WM_SYSKEYUP))
      continue;
    // Painting, timers and the like still run, so the windows keep up during the drag.
    dispatch_message(&m);
  }
  // Released only if still held here; another window may have taken the capture, which also ends
  // the loop.
  if (get_capture() == hwnd) release_capture();
  // Closes the pair opened by WM_ENTERSIZEMOVE on each way out of the loop, unless the window is
  // gone.
  if (is_window(hwnd)) send_message(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace detail
}  // namespace ui
