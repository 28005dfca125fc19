// The table of tray icons and the headless back end's side of them.
#include "platform/ui/tray.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/backend.h"
#include "platform/ui/internal.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tray_native.h"
#include "platform/ui/window.h"

namespace ui {

namespace {

// Keeps one process-wide table of tray icons, looked up by the pair of window and id, and turns
// clicks on them into posted window messages. Adding, changing and deleting edit the table under
// its mutex but create, update and destroy the native GTK object outside it. On the headless back
// end there is no such object and the table entry is the whole icon. Clicks from either back end
// meet in tray_deliver, which reads the callback message under the lock and posts it after letting
// go.
struct entry {
  HWND window = nullptr;
  UINT id = 0;
  UINT callback_message = 0;
  image_ptr icon;
  std::u16string tip;
  std::unique_ptr<detail::tray_native> native;  // nullptr on the headless back end
};

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::vector<entry>& table() {
  static std::vector<entry> t;
  return t;
}

// The caller must hold table_mutex(). The pointer is good only while the lock is held and the
// vector is unchanged, as push_back and erase may move entries.
entry* find_locked(HWND window, UINT id) {
  for (auto& e : table())
    if (e.window == window && e.id == id) return &e;
  return nullptr;
}

bool is_gtk() { return std::string(backend_name()) == "gtk"; }

// Counts UTF-16 units: a 130-unit tip keeps its first 127, a shorter one stays whole.
std::u16string cut_tip(const std::u16string& tip) { return tip.substr(0, std::min(tip.size(), kTrayTipMax)); }

}  // namespace

bool add_tray_icon(const tray_icon& icon) {
  if (!is_window(icon.window)) return false;
  entry e;
  e.window = icon.window;
  e.id = icon.id;
  if (icon.flags & NIF_MESSAGE) e.callback_message = icon.callback_message;
  if (icon.flags & NIF_ICON) e.icon = icon.icon;
  if (icon.flags & NIF_TIP) e.tip = cut_tip(icon.tip);
  {
    std::lock_guard<std::mutex> g(table_mutex());
    if (find_locked(icon.window, icon.id)) return false;
  }
  // Made outside the lock: a protocol may run the main loop while it starts.
  if (is_gtk()) e.native = detail::make_gtk_tray_icon(e.window, e.id, e.icon, e.tip);
  std::lock_guard<std::mutex> g(table_mutex());
  // Looked up again because the table was unlocked while the native icon was made, and the same
  // pair may have been added meanwhile. On a duplicate, `e` takes the new native object with it,
  // after the guard has unlocked.
  if (find_locked(icon.window, icon.id)) return false;
  table().push_back(std::move(e));
  return true;
}

bool modify_tray_icon(const tray_icon& icon) {
  detail::tray_native* native = nullptr;
  image_ptr picture;
  std::u16string tip;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    entry* e = find_locked(icon.window, icon.id);
    if (!e) return false;
    if (icon.flags & NIF_MESSAGE) e->callback_message = icon.callback_message;
    if (icon.flags & NIF_ICON) e->icon = icon.icon;
    if (icon.flags & NIF_TIP) e->tip = cut_tip(icon.tip);
    // Taken out under the lock so that the native calls below can run without it.
    native = e->native.get();
    picture = e->icon;
    tip = e->tip;
  }
  // Icons are added, changed and removed on the UI thread only, so the
  // native object outlives this call.
  if (native && (icon.flags & NIF_ICON)) native->set_icon(picture);
  if (native && (icon.flags & NIF_TIP)) native->set_tip(tip);
  return true;
}

bool tray_icon_shown(HWND window, UINT id) {
  std::lock_guard<std::mutex> g(table_mutex());
  const entry* e = find_locked(window, id);
  return e && (!e->native || e->native->shown());
}

bool delete_tray_icon(HWND window, UINT id) {
  std::unique_ptr<detail::tray_native> native;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    auto& t = table();
    auto it = std::find_if(t.begin(), t.end(), [&](const entry& e) { return e.window == window && e.id == id; });
    if (it == t.end()) return false;
    native = std::move(it->native);
    t.erase(it);
  }
  return true;  // the native icon goes with `native`, outside the lock
}

namespace detail {
void tray_deliver(HWND window, UINT id, UINT mouse_message, POINT screen) {
  UINT message = 0;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    if (entry* e = find_locked(window, id)) message = e->callback_message;
  }
  // Zero means an unknown icon or one without a callback message; the click is dropped for both.
  if (message == 0) return;
  // The position is set before posting, since a message carries the cursor position of the moment
  // it was queued.
  set_pointer_pos(screen);
  post_message(window, message, id, static_cast<LPARAM>(mouse_message));
}
}  // namespace detail

namespace headless {

std::vector<tray_icon_state> tray_icons() {
  std::lock_guard<std::mutex> g(table_mutex());
  std::vector<tray_icon_state> out;
  for (const auto& e : table()) out.push_back(tray_icon_state{e.window, e.id, e.callback_message, e.icon, e.tip});
  return out;
}

bool tray_click(HWND window, UINT id, int button, POINT screen) {
  {
    std::lock_guard<std::mutex> g(table_mutex());
    if (!find_locked(window, id)) return false;
  }
  // Numbers other than 1 and 2 count as the left button. Button 1 gives WM_RBUTTONDOWN, 0x0204,
  // and the + 1 below makes it WM_RBUTTONUP, 0x0205.
  const UINT down = button == 1 ? WM_RBUTTONDOWN : button == 2 ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
  detail::tray_deliver(window, id, down, screen);
  detail::tray_deliver(window, id, down + 1, screen);  // the button's up message follows its down
  return true;
}

}  // namespace headless

}  // namespace ui
