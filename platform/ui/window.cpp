/*
 * Implements a Win32-style window layer: a process-wide table, keyed by handle, holds each
 * window's geometry, styles, text and pending repaint area, while a replaceable backend puts
 * top-level windows on the desktop. One mutex guards the table, the z-order and the input state.
 * Calls change that state under the lock, release it and then send messages, because handlers call
 * back into the same functions; a handler may also destroy the window, so handles are looked up
 * again afterwards. Child windows get no native window and paint on the surface they share with
 * their parent.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>

#include "platform/ui/dc.h"
#include "platform/ui/internal.h"

namespace ui {

// Rectangles that miss each other would give negative sizes: spans 0..10 and 20..30 yield left 20
// and right 10. Such results are folded into a default RECT so that callers need to test only
// empty().
RECT intersect_rect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.empty()) return RECT{};
  return r;
}

// An empty operand is ignored, since its coordinates would otherwise stretch the result towards a
// place that covers nothing.
RECT union_rect(const RECT& a, const RECT& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

RECT offset_rect(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }
// Grows the rectangle by dx and dy on both sides, so the width changes by 2 * dx; negative values
// shrink it.
RECT inflate_rect(RECT r, int dx, int dy) { return RECT{r.left - dx, r.top - dy, r.right + dx, r.bottom + dy}; }

namespace detail {

namespace {
// The class table has its own mutex, which is not held together with the window table's:
// create_window_ex copies the class out and lets go of this lock before taking the other.
struct class_table {
  std::mutex m;
  std::map<std::u16string, window_class> classes;
};
// Allocated once and not deleted, so the table can still be used by code that runs during static
// destruction.
class_table& classes() {
  static auto* t = new class_table;
  return *t;
}

// Owns the window records. Access needs table_mutex(); a record keeps its address when the map
// rehashes, because the map stores pointers to records.
std::unordered_map<uintptr_t, std::unique_ptr<window_rec>>& windows() {
  static auto* w = new std::unordered_map<uintptr_t, std::unique_ptr<window_rec>>;
  return *w;
}
// Top-level windows, front first; top-most ones lead.
std::vector<HWND>& zorder() {
  static auto* z = new std::vector<HWND>;
  return *z;
}
// Handles are counter values and not addresses, so a stale handle is simply not found instead of
// matching a newer record that reuses the memory.
std::atomic<uintptr_t> g_next_handle{0x10000};

// Guards only the choice of backend, not the calls made on it. It is often taken while the table
// mutex is held, so code holding this one must not go on to take the table mutex.
std::mutex& backend_mutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<backend>& backend_slot() {
  static auto* b = new std::unique_ptr<backend>;
  return *b;
}
}  // namespace

// Not recursive: a thread that holds it must release it before sending a message or calling a
// public function that locks it again. Functions whose names end in _locked expect the caller to
// hold it.
std::mutex& table_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

namespace {
// Takes a window already out of the table off its parent's children, the
// z-order and the input state.
void unlink_locked(const window_rec& w) {
  // Only a child sits in its parent's list; the parent of a top-level window is its owner and
  // keeps no list. The parent may itself have left the table already, hence the null test.
  if (window_rec* p = find_rec_locked(w.parent); p && (w.style & WS_CHILD)) std::erase(p->children, w.hwnd);
  std::erase(zorder(), w.hwnd);
  auto& in = input_locked();
  // The input handles are cleared without any message, because the window they name can no longer
  // receive one.
  for (HWND* h : {&in.focus, &in.active, &in.capture, &in.foreground})
    if (*h == w.hwnd) *h = nullptr;
}
}  // namespace

// Drops all windows of one queue at once, without sending WM_DESTROY or WM_NCDESTROY. The records
// move into a local list under the lock, and their native windows and cairo objects are released
// after it is unlocked.
void forget_thread_windows(const std::shared_ptr<thread_queue>& q) {
  std::vector<std::unique_ptr<window_rec>> gone;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    for (auto it = windows().begin(); it != windows().end();) {
      if (it->second->queue == q) {
        gone.push_back(std::move(it->second));
        it = windows().erase(it);
      } else {
        ++it;
      }
    }
    // Unlinking waits until the whole batch is out of the table, so parents in the same batch are
    // not found and only surviving parents have their child lists edited.
    for (auto& w : gone) unlink_locked(*w);
  }
  for (auto& w : gone) {
    if (!(w->style & WS_CHILD) && w->native) current_backend().destroy_native(*w);
    if (w->update) cairo_region_destroy(w->update);
    if (w->surface) cairo_surface_destroy(w->surface);
  }
}

input_state& input_locked() {
  static input_state s;
  return s;
}

// The returned pointer may be used only while the table lock is held, since another thread can
// erase the record as soon as it is released. After an unlock, look the handle up again.
window_rec* find_rec_locked(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto it = windows().find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == windows().end()) return nullptr;
  return it->second.get();
}

// Climbs parent links only from child windows, so an owned dialog is its own root and does not
// lead to its owner. If a parent is missing, the highest window reached is returned; an unknown
// handle gives null.
HWND root_locked(HWND hwnd) {
  window_rec* w = find_rec_locked(hwnd);
  while (w && (w->style & WS_CHILD) && w->parent) {
    window_rec* p = find_rec_locked(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->hwnd : nullptr;
}

// Adds up the child offsets but leaves out the root's own position. A button at (10, 20) in a
// panel at (5, 40) of a top-level window at (300, 200) gives (15, 60).
POINT client_origin_in_root_locked(HWND hwnd) {
  POINT p;
  window_rec* w = find_rec_locked(hwnd);
  while (w && (w->style & WS_CHILD)) {
    p.x += w->rect.left;
    p.y += w->rect.top;
    w = find_rec_locked(w->parent);
  }
  return p;
}

// Tells whether painting makes sense: every window up to the root must be visible and the root
// must not be minimised. A chain that breaks before reaching a top-level window counts as hidden.
bool is_visible_locked(const window_rec* w) {
  while (w) {
    if (!w->visible) return false;
    if (!(w->style & WS_CHILD)) return !w->minimized;
    w = find_rec_locked(w->parent);
  }
  return false;
}

// The counter grows with each invalidation and each validation of a pending region, so two equal
// readings mean that the update area was not touched in between. An unknown window reads as 0.
uint64_t update_generation(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w ? w->update_gen : 0;
}

// Creates the headless backend on first use if none was set. The reference is good only until
// set_backend replaces the object, so a replacement must not overlap with calls in progress.
backend& current_backend() {
  std::lock_guard<std::mutex> g(backend_mutex());
  if (!backend_slot()) backend_slot() = make_headless_backend();
  return *backend_slot();
}

void set_backend(std::unique_ptr<backend> b) {
  std::lock_guard<std::mutex> g(backend_mutex());
  backend_slot() = std::move(b);
}

// Keeps a surface that already has the right scale and pixel size, otherwise replaces it, and the
// old content is lost. A 200 by 100 window at scale 2 needs a 400 by 200 image; an empty window
// still gets 1 by 1 units, so the surface has a real size.
void ensure_surface_locked(window_rec& w) {
  int cw = std::max(1, w.rect.width());
  int ch = std::max(1, w.rect.height());
  int scale = current_backend().scale();
  if (w.surface && surface_scale(w.surface) == scale && cairo_image_surface_get_width(w.surface) == cw * scale &&
      cairo_image_surface_get_height(w.surface) == ch * scale)
    return;
  if (w.surface) cairo_surface_destroy(w.surface);
  w.surface = create_scaled_surface(cw, ch, scale);
  w.layered_content = false;
}

namespace {

// Screen position of a window's client origin.
POINT screen_origin_locked(window_rec* w) {
  POINT p = client_origin_in_root_locked(w->hwnd);
  // Only the root's rect is in screen coordinates; a child's rect is relative to its parent. The
  // child offsets are therefore summed first and the root's position is added once.
  window_rec* r = find_rec_locked(root_locked(w->hwnd));
  if (r) {
    p.x += r->rect.left;
    p.y += r->rect.top;
  }
  return p;
}

// Moves a window to the front of its band, or inserts it if it is new. With T1, T2 top-most and
// the order T1, T2, A, B, raising B gives T1, T2, B, A, and raising T2 gives T2, T1, A, B.
void raise_locked(window_rec* w) {
  auto& z = zorder();
  auto it = std::find(z.begin(), z.end(), w->hwnd);
  if (it != z.end()) z.erase(it);
  bool topmost = (w->ex_style & WS_EX_TOPMOST) != 0;
  auto pos = z.begin();
  if (!topmost) {
    while (pos != z.end()) {
      window_rec* o = find_rec_locked(*pos);
      if (!o || !(o->ex_style & WS_EX_TOPMOST)) break;
      ++pos;
    }
  }
  z.insert(pos, w->hwnd);
}

// Windows whose queues are told to paint once the table lock is released.
using paint_marks = std::vector<std::pair<std::shared_ptr<thread_queue>, HWND>>;

// Adds a client-area rectangle to the window's pending region and passes it down to visible
// children. It only collects the queues to wake; the caller must hand `marks` to flush_marks after
// unlocking.
void add_update_locked(window_rec* w, const RECT& client, bool erase, paint_marks& marks) {
  RECT full{0, 0, w->rect.width(), w->rect.height()};
  RECT r = intersect_rect(client, full);
  if (r.empty()) return;
  cairo_rectangle_int_t cr{r.left, r.top, r.width(), r.height()};
  // A null region stands for "nothing to paint", so it is created with the first non-empty
  // request.
  if (!w->update) w->update = cairo_region_create();
  cairo_region_union_rectangle(w->update, &cr);
  // The erase request is sticky: a later call without it does not cancel an earlier one that still
  // waits.
  w->erase = w->erase || erase;
  ++w->update_gen;
  // A hidden window still records the area but does not wake its queue; show_window invalidates it
  // again when it appears.
  if (is_visible_locked(w)) marks.emplace_back(w->queue, w->hwnd);
  // Children share the surface: what the parent repaints, they paint again.
  for (HWND c : w->children) {
    window_rec* cw = find_rec_locked(c);
    if (!cw || !cw->visible) continue;
    // Shifts the area into the child's coordinates, and the child clips it in turn. For a child at
    // (10, 10), the area 0..15 becomes -10..5 and is clipped to 0..5 on both axes.
    add_update_locked(cw, offset_rect(r, -cw->rect.left, -cw->rect.top), erase, marks);
  }
}

void flush_marks(paint_marks& marks) {
  for (auto& [q, h] : marks) queue_mark_paint(q, h, true);
}

bool same_thread_locked(window_rec* w) { return w->queue == current_queue(); }

// Matches descendants at any depth, but not the window itself. The climb ends at the first
// top-level window, so owned windows do not count as children of their owner.
bool is_child_locked(HWND parent, HWND hwnd) {
  window_rec* w = find_rec_locked(hwnd);
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == parent) return true;
    w = find_rec_locked(w->parent);
  }
  return false;
}

// The number is assigned at run time and kept in a static, so that set_foreground_window and
// def_window_proc agree on it.
UINT activate_message() {
  static const UINT m = register_window_message(u"nimbo.ui.activate");
  return m;
}

}  // namespace

}  // namespace detail

using namespace detail;

// ---- classes --------------------------------------------------------------------

cursor load_cursor(cursor_id id) {
  // Cursors are created on first use and then shared. If creation gives an empty cursor, the empty
  // entry stays in the map and the next call tries again.
  static std::mutex m;
  static std::map<cursor_id, cursor> cache;
  std::lock_guard<std::mutex> g(m);
  auto& c = cache[id];
  if (!c) c = make_system_cursor(id);
  return c;
}

// The first registration of a name wins: emplace leaves an existing entry alone, and the call
// still returns true. Only an empty name is refused.
bool register_class(const window_class& cls) {
  if (cls.name.empty()) return false;
  auto& t = classes();
  std::lock_guard<std::mutex> g(t.m);
  t.classes.emplace(cls.name, cls);
  return true;
}

bool is_class_registered(const std::u16string& name) {
  auto& t = classes();
  std::lock_guard<std::mutex> g(t.m);
  return t.classes.count(name) != 0;
}

// ---- creation and destruction ----------------------------------------------------------

HWND create_window_ex(DWORD ex_style, const std::u16string& class_name, const std::u16string& title, DWORD style,
                      int x, int y, int cx, int cy, HWND parent, UINT id, void* param, message_handler* handler) {
  // Enters the record in the table, creates the native window for a top-level one, then sends
  // WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE in that order before showing it. The class is
  // copied, so its lock is free again before any handler runs.
  window_class cls;
  {
    auto& t = classes();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.classes.find(class_name);
    if (it == t.classes.end()) return nullptr;
    cls = it->second;
  }
  // The window belongs to the calling thread's queue from here on, and destroy_window will accept
  // it only from that thread.
  auto q = current_queue();
  backend& be = current_backend();
  HWND hwnd = reinterpret_cast<HWND>(g_next_handle.fetch_add(1));
  {
    std::lock_guard<std::mutex> g(table_mutex());
    // A child must have a living parent; a top-level window may have none, but an owner that is
    // given must exist. The check shares one lock with the insertion below, so the parent cannot
    // vanish in between.
    if ((style & WS_CHILD) && !find_rec_locked(parent)) return nullptr;
    if (parent && !find_rec_locked(parent)) return nullptr;
    auto w = std::make_unique<window_rec>();
    w->hwnd = hwnd;
    w->queue = q;
    w->class_name = class_name;
    w->proc = cls.proc;
    w->class_style = cls.style;
    w->class_cursor = cls.class_cursor;
    w->background = cls.background;
    w->handler = handler;
    // Visibility lives in w->visible and not in the style bits, so the flag is stripped here. The
    // original `style` is consulted at the end to decide whether to show the window.
    w->style = style & ~WS_VISIBLE;
    w->ex_style = ex_style;
    w->id = id;
    w->text = title;
    w->parent = parent;
    w->rect = make_rect(x, y, std::max(0, cx), std::max(0, cy));
    w->restore_rect = w->rect;
    // The map takes over the unique_ptr in the next statement, so the plain pointer is kept for
    // raise_locked.
    window_rec* raw = w.get();
    windows().emplace(reinterpret_cast<uintptr_t>(hwnd), std::move(w));
    if (style & WS_CHILD) {
      find_rec_locked(parent)->children.push_back(hwnd);
    } else {
      raise_locked(raw);
    }
  }
  if (!(style & WS_CHILD)) {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    // The surface is made first so that the backend receives a record that already has one.
    ensure_surface_locked(*w);
    be.create_native(*w);
  }
  // This lives on the stack, and the messages below carry only its address. A handler must copy
  // what it wants to keep.
  CREATESTRUCT cs;
  cs.create_params = param;
  cs.parent = parent;
  cs.x = x;
  cs.y = y;
  cs.cx = cx;
  cs.cy = cy;
  cs.style = style;
  cs.ex_style = ex_style;
  cs.name = title;
  cs.class_name = class_name;
  LPARAM lp = reinterpret_cast<LPARAM>(&cs);
  // A 0 from WM_NCCREATE or -1 from WM_CREATE refuses the window, and after a refused WM_NCCREATE
  // the second message is not sent. destroy_window still delivers WM_DESTROY and WM_NCDESTROY, so
  // handlers must cope with those without a WM_CREATE.
  if (call_window_proc(hwnd, WM_NCCREATE, 0, lp) == 0 || call_window_proc(hwnd, WM_CREATE, 0, lp) == -1) {
    destroy_window(hwnd);
    return nullptr;
  }
  // The handler may have destroyed the window during WM_CREATE even though it reported success.
  if (!is_window(hwnd)) return nullptr;
  send_message(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(std::max(0, cx), std::max(0, cy)));
  send_message(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (style & WS_DISABLED) {
    std::lock_guard<std::mutex> g(table_mutex());
    if (window_rec* w = find_rec_locked(hwnd)) w->style |= WS_DISABLED;
  }
  // Children and WS_EX_NOACTIVATE windows are shown with SW_SHOWNA, so their creation does not
  // take the activation from another window.
  if ((style & WS_VISIBLE) && is_window(hwnd)) {
    bool no_activate = (style & WS_CHILD) || (ex_style & WS_EX_NOACTIVATE);
    show_window(hwnd, no_activate ? SW_SHOWNA : SW_SHOW);
  }
  return is_window(hwnd) ? hwnd : nullptr;
}

bool is_window(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w != nullptr;
}

uint32_t get_window_thread_id(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w ? w->queue->tid : 0;
}

// Fails for an unknown window, for one already being destroyed and when called from a thread other
// than the owner's. Owned windows go first, then the window is hidden, gets WM_DESTROY, loses its
// children, gets WM_NCDESTROY and leaves the table.
bool destroy_window(HWND hwnd) {
  std::vector<HWND> owned;
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w || w->destroying || !same_thread_locked(w)) return false;
    // Set under the same lock as the test above, so a handler that calls destroy_window again for
    // this window gets false instead of starting a second teardown.
    w->destroying = true;
    // Copied, because destroying a child edits the original list. A handle that has died by the
    // time it is reached just makes destroy_window return false.
    children = w->children;
    if (!(w->style & WS_CHILD))
      for (auto& [k, o] : windows())
        if (!(o->style & WS_CHILD) && o->parent == hwnd && !o->destroying) owned.push_back(o->hwnd);
  }
  for (HWND o : owned) destroy_window(o);
  // Hiding comes while the record still exists, so that show_window can pass on focus and
  // activation and have the uncovered parent area repainted.
  show_window(hwnd, SW_HIDE);
  {
    bool lose_capture = false;
    {
      std::lock_guard<std::mutex> g(table_mutex());
      auto& in = input_locked();
      // Capture held by a descendant counts too. The answer is stored first because
      // release_capture takes the table lock itself.
      lose_capture = in.capture == hwnd || (in.capture && is_child_locked(hwnd, in.capture));
    }
    if (lose_capture) release_capture();
  }
  // The parent hears WM_DESTROY while its children still exist, and WM_NCDESTROY only after they
  // have been destroyed. A parent can therefore still read its controls in WM_DESTROY.
  call_window_proc(hwnd, WM_DESTROY, 0, 0);
  for (HWND c : children) destroy_window(c);
  call_window_proc(hwnd, WM_NCDESTROY, 0, 0);

  // The record leaves the table under the lock but lives until this function returns, so its
  // queue, native window and cairo objects can be released without holding the lock.
  std::unique_ptr<window_rec> gone;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    auto it = windows().find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == windows().end()) return false;
    gone = std::move(it->second);
    windows().erase(it);
    unlink_locked(*gone);
  }
  queue_kill_window_timers(gone->queue, hwnd);
  queue_mark_paint(gone->queue, hwnd, false);
  if (!(gone->style & WS_CHILD)) current_backend().destroy_native(*gone);
  if (gone->update) cairo_region_destroy(gone->update);
  if (gone->surface) cairo_surface_destroy(gone->surface);
  return true;
}

// ---- procedures ---------------------------------------------------------------------------

LRESULT call_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The targets are copied under the lock and called without it, which lets handlers use the
  // window functions freely. A handler object takes precedence over the class procedure, and the
  // default comes last. An unknown window yields 0, which create_window_ex reads as a refusal of
  // WM_NCCREATE.
  message_handler* handler = nullptr;
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return 0;
    handler = w->handler;
    proc = w->proc;
  }
  if (handler) return handler->handle_message(hwnd, msg, wp, lp);
  if (proc) return proc(hwnd, msg, wp, lp);
  return def_window_proc(hwnd, msg, wp, lp);
}

// Passing null sends later messages to the class procedure or, if the class has none, to
// def_window_proc.
void set_window_handler(HWND hwnd, message_handler* handler) {
  std::lock_guard<std::mutex> g(table_mutex());
  if (window_rec* w = find_rec_locked(hwnd)) w->handler = handler;
}

message_handler* get_window_handler(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w ? w->handler : nullptr;
}

void set_window_user_data(HWND hwnd, intptr_t value) {
  std::lock_guard<std::mutex> g(table_mutex());
  if (window_rec* w = find_rec_locked(hwnd)) w->user_data = value;
}

intptr_t get_window_user_data(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w ? w->user_data : 0;
}

namespace {
cursor cursor_for_hit(LRESULT ht) {
  switch (ht) {
    case HTLEFT:
    case HTRIGHT:
      return load_cursor(cursor_id::size_we);
    case HTTOP:
    case HTBOTTOM:
      return load_cursor(cursor_id::size_ns);
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
      return load_cursor(cursor_id::size_nwse);
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
      return load_cursor(cursor_id::size_nesw);
    default:
      return load_cursor(cursor_id::arrow);
  }
}
}  // namespace

LRESULT def_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCREATE:
      // Any non-zero answer lets create_window_ex go on.
      return 1;
    case WM_NULL:
      return 0;
    case WM_CLOSE:
      destroy_window(hwnd);
      return 0;
    case WM_PAINT: {
      paint_dc dc(hwnd);
      return 0;
    }
    case WM_ERASEBKGND: {
      COLORREF bg;
      {
        std::lock_guard<std::mutex> g(table_mutex());
        window_rec* w = find_rec_locked(hwnd);
        if (!w) return 0;
        bg = w->background;
      }
      // A background of 0xFFFFFFFF is left unfilled, and wp must carry a dc pointer. The 0 tells
      // the sender that nothing was erased.
      if (bg == 0xFFFFFFFF || wp == 0) return 0;
      auto* d = reinterpret_cast<dc*>(wp);
      d->fill_rect(d->clip_box(), bg);
      return 1;
    }
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SETCURSOR: {
      HWND parent = nullptr;
      cursor cls;
      {
        std::lock_guard<std::mutex> g(table_mutex());
        window_rec* w = find_rec_locked(hwnd);
        if (!w) return 0;
        if (w->style & WS_CHILD) parent = w->parent;
        cls = w->class_cursor;
      }
      // The parent is asked first and can settle the cursor with a non-zero answer. The lock is
      // already released, since the parent's handler may run here.
      if (parent && send_message(parent, WM_SETCURSOR, wp, lp)) return 1;
      // The cast through int16_t keeps negative hit codes negative: a low word of 0xFFFF becomes
      // -1 and not 65535.
      LRESULT ht = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp)));
      if (ht == HTCLIENT) {
        set_cursor(cls ? cls : load_cursor(cursor_id::arrow));
        return 1;
      }
      set_cursor(cursor_for_hit(ht));
      return 0;
    }
    case WM_NCLBUTTONDOWN:
      if (wp == static_cast<WPARAM>(HTCAPTION)) {
        send_message(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lp);
      } else if (wp >= static_cast<WPARAM>(HTLEFT) && wp <= static_cast<WPARAM>(HTBOTTOMRIGHT)) {
        // Packs the edge into the low four bits: HTLEFT becomes SC_SIZE + 1. Zero is not used for
        // an edge, because SC_MOVE below passes 0 to the same loop.
        send_message(hwnd, WM_SYSCOMMAND, SC_SIZE + (wp - HTLEFT + 1), lp);
      }
      return 0;
    case WM_NCLBUTTONDBLCLK:
      if (wp == static_cast<WPARAM>(HTCAPTION) && (get_window_style(hwnd) & WS_MAXIMIZEBOX))
        send_message(hwnd, WM_SYSCOMMAND, is_zoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lp);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits carry details such as the edge or HTCAPTION, so they are masked off
      // before comparing; the SC_SIZE case reads them back with wp & 0xF.
      switch (wp & 0xFFF0) {
        case SC_MOVE:
          move_size_loop(hwnd, 0);
          return 0;
        case SC_SIZE:
          move_size_loop(hwnd, static_cast<int>(wp & 0xF));
          return 0;
        case SC_MINIMIZE:
          show_window(hwnd, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          show_window(hwnd, SW_MAXIMIZE);
          return 0;
        case SC_RESTORE:
          show_window(hwnd, SW_RESTORE);
          return 0;
        case SC_CLOSE:
          // Goes through WM_CLOSE instead of destroying directly, so the window's handler can ask
          // the user or refuse.
          send_message(hwnd, WM_CLOSE, 0, 0);
          return 0;
      }
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && !is_iconic(hwnd)) {
        HWND f = get_focus();
        // Focus that is already on the window or inside it stays where it is, so a control chosen
        // by the handler is not robbed by the default.
        if (!f || (f != hwnd && !is_child(hwnd, f))) set_focus(hwnd);
      }
      return 0;
    case WM_MOUSEWHEEL:
    case WM_CONTEXTMENU: {
      HWND parent = nullptr;
      {
        std::lock_guard<std::mutex> g(table_mutex());
        window_rec* w = find_rec_locked(hwnd);
        if (w && (w->style & WS_CHILD)) parent = w->parent;
      }
      // Passes the message up one level, and it stops with 0 at a top-level window. For
      // WM_CONTEXTMENU each level puts its own handle into wp; the wheel's wp travels unchanged.
      return parent ? send_message(parent, msg, msg == WM_CONTEXTMENU ? reinterpret_cast<WPARAM>(hwnd) : wp, lp) : 0;
    }
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // WM_RBUTTONUP carries client coordinates, while WM_CONTEXTMENU is sent with screen
      // coordinates.
      client_to_screen(hwnd, &p);
      send_message(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(p.x, p.y));
      return 0;
    }
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const char16_t*>(lp);
      std::lock_guard<std::mutex> g(table_mutex());
      window_rec* w = find_rec_locked(hwnd);
      if (!w) return 0;
      // The text is copied, so the sender's buffer need only live for the call. A null pointer
      // clears the text.
      w->text = text ? std::u16string(text) : std::u16string();
      if (!(w->style & WS_CHILD)) current_backend().set_title(*w);
      return 1;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> g(table_mutex());
      window_rec* w = find_rec_locked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<char16_t*>(lp);
      if (!buf || wp == 0) return 0;
      std::lock_guard<std::mutex> g(table_mutex());
      window_rec* w = find_rec_locked(hwnd);
      if (!w) return 0;
      // wp is the buffer size including the terminator. With "window" and wp = 5, four characters
      // and a zero are written and 4 is returned. The wp == 0 test above keeps wp - 1 from
      // wrapping round.
      size_t n = std::min<size_t>(w->text.size(), wp - 1);
      std::copy_n(w->text.data(), n, buf);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
  }
  // This cannot be a case label because the message number is known only at run time. It is the
  // receiving end of set_foreground_window for windows of other threads.
  if (msg == activate_message()) set_active_window(hwnd);
  return 0;
}

// ---- styles and identity --------------------------------------------------------------------

DWORD get_window_style(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  if (!w) return 0;
  // The visible, minimised and maximised bits are built from the record's flags, as the stored
  // style does not track them.
  return w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimized ? WS_MINIMIZE : 0) | (w->maximized ? WS_MAXIMIZE : 0);
}

DWORD get_window_ex_style(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w ? w->ex_style : 0;
}

void set_window_style(HWND hwnd, DWORD style) {
  std::lock_guard<std::mutex> g(table_mutex());
  if (window_rec* w = find_rec_locked(hwnd)) {
    // State bits in the argument are ignored, since show_window controls them. An existing
    // WS_CHILD is kept, because the window was filed in its parent's list and not in the z-order
    // when it was created.
    w->style = (style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE)) | (w->style & WS_CHILD);
    if (!(w->style & WS_CHILD)) current_backend().set_styles(*w);
  }
}

void set_window_ex_style(HWND hwnd, DWORD ex_style) {
  std::lock_guard<std::mutex> g(table_mutex());
  if (window_rec* w = find_rec_locked(hwnd)) {
    bool was_top = (w->ex_style & WS_EX_TOPMOST) != 0;
    w->ex_style = ex_style;
    if (!(w->style & WS_CHILD)) {
      // A change of the top-most flag moves the window to the other band. Without that, the
      // z-order would no longer have its top-most windows leading, which raise_locked relies on.
      if (was_top != ((ex_style & WS_EX_TOPMOST) != 0)) raise_locked(w);
      current_backend().set_styles(*w);
    }
  }
}

std::u16string get_class_name(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w ? w->class_name : std::u16string();
}

UINT get_dlg_ctrl_id(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w ? w->id : 0;
}

HWND get_dlg_item(HWND parent, UINT id) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* p = find_rec_locked(parent);
  if (!p) return nullptr;
  // Looks at direct children only, in creation order, so the first one wins if several share an
  // id.
  for (HWND c : p->children)
    if (window_rec* w = find_rec_locked(c); w && w->id == id) return c;
  return nullptr;
}

// For a top-level window this is its owner, which may be null.
HWND get_parent(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w ? w->parent : nullptr;
}

HWND get_ancestor_root(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  return root_locked(hwnd);
}

// Returns a copy, so the caller can send messages or destroy children while going through it.
std::vector<HWND> get_children(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w ? w->children : std::vector<HWND>{};
}

bool is_child(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  return is_child_locked(parent, hwnd);
}

std::vector<HWND> top_level_windows() {
  std::lock_guard<std::mutex> g(table_mutex());
  return zorder();
}

// A null argument matches anything, so two nulls give the frontmost window that is not being
// destroyed. Children are not searched.
HWND find_window(const std::u16string* class_name, const std::u16string* title) {
  std::lock_guard<std::mutex> g(table_mutex());
  for (HWND h : zorder()) {
    window_rec* w = find_rec_locked(h);
    if (!w || w->destroying) continue;
    if (class_name && w->class_name != *class_name) continue;
    if (title && w->text != *title) continue;
    return h;
  }
  return nullptr;
}

bool set_window_text(HWND hwnd, const std::u16string& text) {
  if (!is_window(hwnd)) return false;
  // Sent as a message so that a handler can intercept it; the result is false if the handler
  // answers 0. Only a pointer travels, so the text ends at the first zero character.
  return send_message(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
}

// Reads the stored text directly and sends no WM_GETTEXT, so a handler that answers that message
// itself is not consulted.
std::u16string get_window_text(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w ? w->text : std::u16string();
}

void set_window_icon(HWND hwnd, std::shared_ptr<const image> icon) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  if (!w) return;
  w->icon = std::move(icon);
  if (!(w->style & WS_CHILD)) current_backend().set_icon(*w);
}

// ---- geometry -------------------------------------------------------------------------------

bool get_window_rect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  if (!w) return false;
  POINT o = screen_origin_locked(w);
  *rect = make_rect(o.x, o.y, w->rect.width(), w->rect.height());
  return true;
}

bool get_client_rect(HWND hwnd, RECT* rect) {
  // The client area is the whole window rectangle moved to (0, 0): no frame is subtracted, so its
  // size equals that of get_window_rect. The output is left alone on failure.
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  if (!w) return false;
  *rect = RECT{0, 0, w->rect.width(), w->rect.height()};
  return true;
}

bool client_to_screen(HWND hwnd, POINT* pt) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  if (!w) return false;
  POINT o = screen_origin_locked(w);
  pt->x += o.x;
  pt->y += o.y;
  return true;
}

bool screen_to_client(HWND hwnd, POINT* pt) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  if (!w) return false;
  POINT o = screen_origin_locked(w);
  pt->x -= o.x;
  pt->y -= o.y;
  return true;
}

// A null window on either side stands for the screen. An unknown handle leaves the points
// unconverted for its half of the mapping.
void map_window_points(HWND from, HWND to, POINT* pts, int count) {
  for (int i = 0; i < count; ++i) {
    if (from) client_to_screen(from, &pts[i]);
    if (to) screen_to_client(to, &pts[i]);
  }
}

bool move_window(HWND hwnd, int x, int y, int cx, int cy, bool repaint) {
  return set_window_pos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Coordinates are relative to the parent for a child and to the screen for a top-level window.
// Geometry, z-order and repaint areas change in one locked step; paint marks, WM_MOVE, WM_SIZE and
// showing follow after the unlock.
bool set_window_pos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  bool moved = false, sized = false, child = false;
  RECT now;
  paint_marks marks;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return false;
    child = (w->style & WS_CHILD) != 0;
    RECT old = w->rect;
    RECT r = old;
    if (!(flags & SWP_NOMOVE)) r = make_rect(x, y, r.width(), r.height());
    // Measured from the new left and top, so it must come after the move. Negative sizes become 0.
    if (!(flags & SWP_NOSIZE)) r.right = r.left + std::max(0, cx), r.bottom = r.top + std::max(0, cy);
    moved = r.left != old.left || r.top != old.top;
    sized = r.width() != old.width() || r.height() != old.height();
    w->rect = r;
    // Tracks the geometry of the normal state only, so that leaving the maximised state returns to
    // it.
    if (!w->maximized && !w->minimized) w->restore_rect = r;
    if (!child && !(flags & SWP_NOZORDER)) {
      // The flag must change before raise_locked runs, since that reads it to choose the band.
      if (insert_after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
      if (insert_after == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
      if (insert_after != HWND_BOTTOM) raise_locked(w);
      current_backend().set_styles(*w);
      current_backend().raise(*w);
    }
    if (moved || sized) {
      if (child) {
        if (window_rec* p = find_rec_locked(w->parent)) {
          // The old place needs the parent's background back and the new place needs the child
          // drawn. w->rect already holds the new position, so the second call reaches the child
          // through the parent's recursion.
          add_update_locked(p, old, true, marks);
          add_update_locked(p, r, true, marks);
        }
      } else {
        // A window with layered_content keeps its surface and is not asked to repaint on a resize;
        // other windows get a fitting surface and a full repaint.
        if (sized && !w->layered_content) {
          ensure_surface_locked(*w);
          add_update_locked(w, RECT{0, 0, r.width(), r.height()}, true, marks);
        }
        current_backend().set_geometry(*w);
      }
    }
    // Copied for the messages below, which are sent without the lock.
    now = w->rect;
  }
  flush_marks(marks);
  if (moved) send_message(hwnd, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (sized)
    send_message(hwnd, WM_SIZE, is_zoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED, MAKELPARAM(now.width(), now.height()));
  if (flags & SWP_SHOWWINDOW) show_window(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) show_window(hwnd, SW_HIDE);
  return true;
}

bool center_window(HWND hwnd, HWND relative) {
  RECT mine;
  if (!get_window_rect(hwnd, &mine)) return false;
  RECT area = get_work_area();
  RECT around = area;
  // A top-level window without an explicit reference is centred on its owner. If the reference is
  // hidden or minimised, the work area is used.
  if (!relative && !(get_window_style(hwnd) & WS_CHILD)) relative = get_parent(hwnd);
  if (relative && is_window_visible(relative) && !is_iconic(relative)) get_window_rect(relative, &around);
  int x = around.left + (around.width() - mine.width()) / 2;
  int y = around.top + (around.height() - mine.height()) / 2;
  // Keeps the window on the work area. For a width of 200, a reference at 900 with width 400 and a
  // work area of 0..1000, x is first 1000 and then 800. The left and top limits are applied last,
  // so an oversized window still shows its top left corner.
  x = std::max(area.left, std::min(x, area.right - mine.width()));
  y = std::max(area.top, std::min(y, area.bottom - mine.height()));
  if (get_window_style(hwnd) & WS_CHILD) {
    POINT p{x, y};
    // A child's position is relative to its parent, so the screen point is converted before it is
    // passed on.
    screen_to_client(get_parent(hwnd), &p);
    x = p.x;
    y = p.y;
  }
  return set_window_pos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
HWND child_at_locked(window_rec* w, POINT client) {
  // Walks the children backwards, so a child created later wins where siblings overlap. The point
  // is moved into each hit child's coordinates, and the deepest match is returned, or `w` itself
  // if no child is hit.
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
    window_rec* c = find_rec_locked(*it);
    if (!c || !c->visible || c->destroying || !c->rect.contains(client)) continue;
    // A transparent child is skipped together with everything inside it, and the search goes on
    // with the siblings below.
    if (c->ex_style & WS_EX_TRANSPARENT) continue;
    return child_at_locked(c, POINT{client.x - c->rect.left, client.y - c->rect.top});
  }
  return w->hwnd;
}
}  // namespace

HWND window_from_point(POINT pt) {
  std::lock_guard<std::mutex> g(table_mutex());
  for (HWND h : zorder()) {
    window_rec* w = find_rec_locked(h);
    if (!w || !w->visible || w->minimized || w->destroying || !w->rect.contains(pt)) continue;
    if (w->ex_style & WS_EX_TRANSPARENT) continue;  // click-through
    return child_at_locked(w, POINT{pt.x - w->rect.left, pt.y - w->rect.top});
  }
  return nullptr;
}

HWND child_window_from_point(HWND parent, POINT client_pt) {
  // The point is not checked against the parent's own bounds: a point that hits no child gives the
  // parent, even if it lies outside.
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(parent);
  if (!w) return nullptr;
  return child_at_locked(w, client_pt);
}

// ---- visibility and state ---------------------------------------------------------------------

bool show_window(HWND hwnd, int cmd) {
  // Returns whether the window was visible before the call, not whether it is now. State is
  // changed in short locked steps with messages in between, so the record is looked up again in
  // each step.
  bool was_visible, child, no_activate_style;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return false;
    was_visible = w->visible;
    child = (w->style & WS_CHILD) != 0;
    no_activate_style = (w->ex_style & WS_EX_NOACTIVATE) != 0;
  }
  if (cmd == SW_HIDE) {
    if (!was_visible) return false;
    send_message(hwnd, WM_SHOWWINDOW, 0, 0);
    paint_marks marks;
    HWND owner = nullptr;
    bool was_active = false, had_focus = false;
    {
      std::lock_guard<std::mutex> g(table_mutex());
      window_rec* w = find_rec_locked(hwnd);
      // The WM_SHOWWINDOW handler destroyed the window; it was visible before, so the answer is
      // still true.
      if (!w) return true;
      w->visible = false;
      if (child) {
        if (window_rec* p = find_rec_locked(w->parent)) add_update_locked(p, w->rect, true, marks);
      } else {
        current_backend().set_visible(*w, false, false);
        owner = w->parent;
      }
      auto& in = input_locked();
      // Noted now and acted on after the unlock, because set_focus and set_active_window take the
      // lock themselves and send messages.
      was_active = in.active == hwnd;
      had_focus = in.focus && (in.focus == hwnd || is_child_locked(hwnd, in.focus));
    }
    flush_marks(marks);
    // A hidden child hands the focus to its parent; a hidden top-level window leaves it empty, and
    // activating the owner below may set it again.
    if (had_focus) set_focus(child ? get_parent(hwnd) : nullptr);
    if (was_active) {
      if (owner && is_window_visible(owner)) {
        set_active_window(owner);
      } else {
        set_active_window(nullptr);
      }
    }
    return true;
  }

  // Children and WS_EX_NOACTIVATE windows are not activated, whatever the command. SW_SHOWNA and
  // SW_SHOWMINNOACTIVE are left out of the list for the same effect on other windows.
  bool activate = !child && !no_activate_style &&
                  (cmd == SW_SHOW || cmd == SW_SHOWNORMAL || cmd == SW_RESTORE || cmd == SW_MAXIMIZE ||
                   cmd == SW_SHOWMINIMIZED);
  // Stays -1 unless the command changes the state; it then decides on the backend call, the
  // repaint and the WM_SIZE.
  int size_kind = -1;
  RECT now;
  paint_marks marks;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return false;
    if (!child) {
      if (cmd == SW_MAXIMIZE && !w->maximized) {
        // Saved before the work area overwrites w->rect, because the restore branch has no other
        // source for the normal geometry.
        w->restore_rect = w->rect;
        w->maximized = true;
        w->minimized = false;
        w->rect = current_backend().work_area();
        ensure_surface_locked(*w);
        size_kind = SIZE_MAXIMIZED;
      } else if ((cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE) && !w->minimized) {
        w->minimized = true;
        size_kind = SIZE_MINIMIZED;
        if (cmd == SW_MINIMIZE) activate = false;
      } else if ((cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) && (w->minimized || w->maximized)) {
        // Minimising leaves `maximized` set, so a maximised window that was minimised comes back
        // maximised. A second SW_RESTORE then takes it to restore_rect.
        if (w->minimized) {
          w->minimized = false;
          size_kind = w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        } else {
          w->maximized = false;
          w->rect = w->restore_rect;
          ensure_surface_locked(*w);
          size_kind = SIZE_RESTORED;
        }
      }
      if (size_kind != -1) current_backend().set_state(*w);
    }
    now = w->rect;
  }
  // Sent before `visible` is set, so the handler can prepare the content, and nothing is marked
  // for painting until it returns.
  if (!was_visible) send_message(hwnd, WM_SHOWWINDOW, 1, 0);
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return was_visible;
    w->visible = true;
    if (!was_visible || size_kind != -1) add_update_locked(w, RECT{0, 0, w->rect.width(), w->rect.height()}, true, marks);
    if (!child && !was_visible) current_backend().set_visible(*w, true, activate);
    if (!child && activate) raise_locked(w);
  }
  flush_marks(marks);
  if (size_kind == SIZE_MINIMIZED) {
    send_message(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
  } else if (size_kind != -1) {
    send_message(hwnd, WM_SIZE, static_cast<WPARAM>(size_kind), MAKELPARAM(now.width(), now.height()));
  }
  if (activate) set_active_window(hwnd);
  return was_visible;
}

bool is_window_visible(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  if (!w) return false;
  // Minimised windows are still visible in Win32's sense.
  while (w) {
    if (!w->visible) return false;
    if (!(w->style & WS_CHILD)) return true;
    w = find_rec_locked(w->parent);
  }
  return false;
}

bool is_iconic(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w && w->minimized;
}

bool is_zoomed(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w && w->maximized;
}

bool enable_window(HWND hwnd, bool enable) {
  bool was_disabled;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return false;
    was_disabled = (w->style & WS_DISABLED) != 0;
    // No change means no message, so repeated calls do not reach the handler.
    if (was_disabled == !enable) return was_disabled;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
    }
  }
  // A disabled window must not keep the keyboard or the mouse, and neither may its descendants.
  // Both are taken away before WM_ENABLE goes out.
  if (!enable) {
    HWND f = get_focus();
    if (f == hwnd || is_child(hwnd, f)) set_focus(nullptr);
    HWND c = get_capture();
    if (c == hwnd || is_child(hwnd, c)) release_capture();
  }
  send_message(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return was_disabled;
}

bool is_window_enabled(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  return w && !(w->style & WS_DISABLED);
}

// A child handle raises its whole top-level window. Only the z-order changes here; activation and
// focus stay as they are.
bool bring_window_to_top(HWND hwnd) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(root_locked(hwnd));
  if (!w) return false;
  raise_locked(w);
  current_backend().raise(*w);
  return true;
}

// ---- activation and focus ------------------------------------------------------------------------

namespace {

// `ask_backend`: the desktop is asked to raise and focus the window. A change
// the desktop itself reported is only followed: asking again would answer a
// late report with a new request, and two windows activated in a row would
// take the focus from each other without end.
HWND activate(HWND hwnd, bool ask_backend) {
  HWND old;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    // Only top-level windows become active, so a child stands for its root.
    if (hwnd) hwnd = root_locked(hwnd);
    auto& in = input_locked();
    old = in.active;
    if (old == hwnd) {
      // The layer's account may be behind the server's (the focus went to
      // another program's window or to none): the window asks again.
      if (ask_backend && hwnd)
        if (window_rec* w = find_rec_locked(hwnd)) {
          current_backend().raise(*w);
          current_backend().focus(*w);
        }
      return old;
    }
    if (hwnd) {
      window_rec* w = find_rec_locked(hwnd);
      // An unknown or disabled window is refused and the old one stays active. The caller gets the
      // previous window in either case.
      if (!w || (w->style & WS_DISABLED)) return old;
    }
    // Stored before the messages go out, so a handler that asks for the active window sees the new
    // one, and a nested request for it takes the early return above.
    in.active = hwnd;
    in.foreground = hwnd;
    if (window_rec* w = find_rec_locked(hwnd)) {
      raise_locked(w);
      if (ask_backend) {
        current_backend().raise(*w);
        current_backend().focus(*w);
      }
    }
  }
  // The old window is told first, then the new one. Each handle is tested again because the
  // handler before it may have destroyed the window.
  if (old && is_window(old)) send_message(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  if (!hwnd) {
    HWND f = get_focus();
    // Applies only when nothing becomes active: focus left inside the old window would still
    // receive keys. In a switch between windows the new one's WM_ACTIVATE handling moves the
    // focus.
    if (f && old && (f == old || is_child(old, f))) set_focus(nullptr);
  }
  if (hwnd && is_window(hwnd)) send_message(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  return old;
}

}  // namespace

HWND set_active_window(HWND hwnd) { return activate(hwnd, true); }

namespace detail {
HWND follow_reported_activation(HWND hwnd) { return activate(hwnd, false); }
}  // namespace detail

HWND get_active_window() {
  std::lock_guard<std::mutex> g(table_mutex());
  return input_locked().active;
}

// For a window of another thread the request is only posted, so true means that the window exists
// and was asked, not that it is active already.
bool set_foreground_window(HWND hwnd) {
  if (!is_window(hwnd)) return false;
  if (get_window_thread_id(hwnd) == queue_thread_id()) {
    set_active_window(hwnd);
  } else {
    // The window's own thread runs its activation messages.
    send_notify_message(hwnd, activate_message(), 0, 0);
  }
  return true;
}

HWND get_foreground_window() {
  std::lock_guard<std::mutex> g(table_mutex());
  return input_locked().foreground;
}

HWND set_focus(HWND hwnd) {
  HWND old;
  HWND root = nullptr;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    if (hwnd) {
      window_rec* w = find_rec_locked(hwnd);
      // An unknown or disabled window is refused with null, and the focus stays where it was.
      if (!w || (w->style & WS_DISABLED)) return nullptr;
      root = root_locked(hwnd);
    }
    old = input_locked().focus;
  }
  if (old == hwnd) return old;
  // Focus implies activation of the root. activate() records the root before it sends WM_ACTIVATE,
  // so a set_focus call from that handler finds the root active and does not come back here.
  if (root && get_active_window() != root) {
    set_active_window(root);
    // The activation handler may have focused this very window already; going on would send its
    // messages twice.
    if (get_focus() == hwnd) return old;
  }
  {
    std::lock_guard<std::mutex> g(table_mutex());
    // Stored before the messages, so get_focus returns the new window inside both handlers.
    input_locked().focus = hwnd;
  }
  if (old && is_window(old)) send_message(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && is_window(hwnd)) send_message(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND get_focus() {
  std::lock_guard<std::mutex> g(table_mutex());
  return input_locked().focus;
}

// ---- capture, cursor, keys --------------------------------------------------------------------------

HWND set_capture(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return nullptr;
    auto& in = input_locked();
    old = in.capture;
    in.capture = hwnd;
    // The grab goes to the root because only top-level windows have a native window; in.capture
    // remembers which window asked for it.
    current_backend().grab_pointer(find_rec_locked(root_locked(hwnd)));
  }
  if (old && old != hwnd && is_window(old)) send_message(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

bool release_capture() {
  HWND old;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    auto& in = input_locked();
    old = in.capture;
    // Cleared before WM_CAPTURECHANGED is sent, so a handler that calls release_capture again
    // finds no holder and causes no second message.
    in.capture = nullptr;
    current_backend().grab_pointer(nullptr);
  }
  if (old && is_window(old)) send_message(old, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND get_capture() {
  std::lock_guard<std::mutex> g(table_mutex());
  return input_locked().capture;
}

bool set_ime_caret(HWND hwnd, const RECT& caret) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* top = find_rec_locked(root_locked(hwnd));
  if (!find_rec_locked(hwnd) || !top) return false;
  POINT o = client_origin_in_root_locked(hwnd);
  // The backend gets the caret relative to the top-level window, so the offsets of all children in
  // between are added first.
  current_backend().set_ime_caret(*top, offset_rect(caret, o.x, o.y));
  return true;
}

cursor set_cursor(cursor c) {
  POINT p;
  get_cursor_pos(&p);
  // Must run before the lock below, because window_from_point takes the same mutex.
  HWND under = window_from_point(p);
  std::lock_guard<std::mutex> g(table_mutex());
  HWND capture = input_locked().capture;
  // The cursor is kept per top-level window. While the mouse is captured the capturing window's
  // root decides, otherwise the one under the pointer.
  window_rec* w = find_rec_locked(root_locked(capture ? capture : under));
  if (!w) return nullptr;
  cursor old = w->current_cursor;
  if (old != c) {
    w->current_cursor = c;
    current_backend().show_cursor(*w, c);
  }
  return old;
}

UINT get_double_click_time() { return 500; }

bool track_mouse_event(const TRACKMOUSEEVENT& tme) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(tme.hwnd);
  if (!w) return false;
  // TME_CANCEL wins over TME_LEAVE if both are given, and a call without TME_LEAVE also ends the
  // tracking.
  w->track_leave = (tme.flags & TME_LEAVE) && !(tme.flags & TME_CANCEL);
  return true;
}

// ---- painting requests ---------------------------------------------------------------------------------

bool invalidate_rect(HWND hwnd, const RECT* rect, bool erase) {
  paint_marks marks;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return false;
    // A null rectangle means the whole client area.
    RECT r = rect ? *rect : RECT{0, 0, w->rect.width(), w->rect.height()};
    add_update_locked(w, r, erase, marks);
  }
  flush_marks(marks);
  return true;
}

bool validate_rect(HWND hwnd, const RECT* rect) {
  std::shared_ptr<thread_queue> q;
  bool clear = false;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return false;
    if (!w->update) return true;
    // Counted even for a partial validation, so update_generation shows that the area has changed.
    ++w->update_gen;
    if (rect) {
      cairo_rectangle_int_t cr{rect->left, rect->top, rect->width(), rect->height()};
      cairo_region_subtract_rectangle(w->update, &cr);
    }
    // As long as some area remains, the erase flag and the queue's paint mark stay. Only when it
    // is used up are the region freed, the flag reset and the mark withdrawn. Children keep their
    // own areas.
    if (!rect || cairo_region_is_empty(w->update)) {
      cairo_region_destroy(w->update);
      w->update = nullptr;
      w->erase = false;
      clear = true;
      q = w->queue;
    }
  }
  if (clear) queue_mark_paint(q, hwnd, false);
  return true;
}

bool get_update_rect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  if (!w || !w->update) {
    if (rect) *rect = RECT{};
    return false;
  }
  cairo_rectangle_int_t e;
  // This is the bounding box and not the exact shape: pending squares 0..10 and 90..100 on both
  // axes report 0..100.
  cairo_region_get_extents(w->update, &e);
  if (rect) *rect = make_rect(e.x, e.y, e.width, e.height);
  return true;
}

// Paints at once by dispatching WM_PAINT directly instead of waiting for the queue. Children are
// visited even if this window had nothing to paint.
bool update_window(HWND hwnd) {
  bool needs;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return false;
    needs = w->update && is_visible_locked(w);
  }
  if (needs) {
    MSG m{hwnd, WM_PAINT, 0, 0, 0, {}};
    dispatch_message(&m);
  }
  // Children come after their parent because they share its surface; painted earlier, they would
  // be covered by the parent's background.
  for (HWND c : get_children(hwnd)) update_window(c);
  return true;
}

bool redraw_window(HWND hwnd) {
  if (!invalidate_rect(hwnd, nullptr, true)) return false;
  return update_window(hwnd);
}

// ---- screen ---------------------------------------------------------------------------------------------

int get_system_metrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return current_backend().screen_size().cx;
    case SM_CYSCREEN:
      return current_backend().screen_size().cy;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG:
      return 4;
  }
  // An index that is not handled reads as 0.
  return 0;
}

RECT get_work_area() { return current_backend().work_area(); }

// ---- window_base ---------------------------------------------------------------------------------------------

window_base::~window_base() {
  if (hwnd_ && is_window(hwnd_)) {
    HWND h = hwnd_;
    // The derived part of the object is already gone here, so the handler is removed first and the
    // teardown messages go to the class procedure or the default. Delete the object on the
    // window's own thread, since destroy_window refuses others.
    set_window_handler(h, nullptr);
    hwnd_ = nullptr;
    destroy_window(h);
  }
}

HWND window_base::create(const std::u16string& class_name, DWORD ex_style, DWORD style, const RECT& rect, HWND parent,
                         const std::u16string& title, UINT id) {
  // Passing `this` as the handler routes even WM_NCCREATE to handle_message, so hwnd_ is set
  // before this call returns.
  return create_window_ex(ex_style, class_name, title, style, rect.left, rect.top, rect.width(), rect.height(),
                          parent, id, nullptr, this);
}

bool window_base::destroy() { return hwnd_ && destroy_window(hwnd_); }

LRESULT window_base::on_message(UINT msg, WPARAM wp, LPARAM lp) { return def_window_proc(hwnd_, msg, wp, lp); }

LRESULT window_base::handle_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Set before on_message runs, so an override can use hwnd_ from the first message on.
  if (msg == WM_NCCREATE) hwnd_ = hwnd;
  LRESULT r = on_message(msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    // Cleared before on_final_message, so the destructor will not try to destroy the window again.
    // After that call only the local `r` is touched, which allows an override to delete the object
    // there.
    hwnd_ = nullptr;
    on_final_message();
  }
  return r;
}

}  // namespace ui
