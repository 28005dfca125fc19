/*
 * Runs nested message loops for modal windows. A dialog's outcome travels through a mutex-guarded
 * map keyed by window handle: run_dialog enters a record, end_dialog marks it and posts a message,
 * and run_dialog then reads the result and erases the record. run_popup_loop shares no such state;
 * it pumps messages itself and answers why it stopped.
 */
#include "platform/ui/dialog.h"

#include <map>
#include <mutex>

namespace ui {

namespace {
// The default result is what run_dialog answers when the window is destroyed without end_dialog
// having been called.
struct dialog_state {
  bool ended = false;
  int result = IDCANCEL;
};
std::mutex& dialogs_mutex() {
  static std::mutex m;
  return m;
}
std::map<HWND, dialog_state>& dialogs() {
  static auto* d = new std::map<HWND, dialog_state>;
  return *d;
}

bool in_dialog(HWND dialog, HWND hwnd) { return hwnd && (hwnd == dialog || is_child(dialog, hwnd)); }
}  // namespace

// Only marks the record; run_dialog destroys the window once its loop has ended. Answers false
// when no run_dialog holds a record for this window.
bool end_dialog(HWND dialog, int result) {
  std::lock_guard<std::mutex> g(dialogs_mutex());
  auto it = dialogs().find(dialog);
  if (it == dialogs().end()) return false;
  it->second.ended = true;
  it->second.result = result;
  post_message(dialog, WM_NULL, 0, 0);  // wakes the loop
  return true;
}

int run_dialog(HWND dialog, HWND owner) {
  if (!is_window(dialog)) return -1;
  {
    std::lock_guard<std::mutex> g(dialogs_mutex());
    dialogs()[dialog] = dialog_state{};
  }
  // An owner that was already disabled, say by an outer modal loop, must stay disabled afterwards.
  bool owner_was_enabled = owner && is_window_enabled(owner);
  if (owner_was_enabled) enable_window(owner, false);
  show_window(dialog, SW_SHOW);
  int hook = add_pretranslate_hook([dialog](MSG& m) {
    if (m.message != WM_KEYDOWN || !in_dialog(dialog, m.hwnd)) return false;
    if (m.wParam != static_cast<WPARAM>(VK_RETURN) && m.wParam != static_cast<WPARAM>(VK_ESCAPE)) return false;
    if (send_message(m.hwnd, WM_GETDLGCODE, m.wParam, 0) & DLGC_WANTALLKEYS) return false;
    post_message(dialog, WM_COMMAND, m.wParam == static_cast<WPARAM>(VK_RETURN) ? IDOK : IDCANCEL, 0);
    return true;
  });
  auto ended = [dialog] {
    if (!is_window(dialog)) return true;
    std::lock_guard<std::mutex> g(dialogs_mutex());
    return dialogs()[dialog].ended;
  };
  run_modal_loop(ended);
  remove_pretranslate_hook(hook);
  int result;
  {
    std::lock_guard<std::mutex> g(dialogs_mutex());
    result = dialogs()[dialog].result;
    dialogs().erase(dialog);
  }
  // The owner is enabled before the dialog is destroyed, so an enabled window is there to take the
  // activation.
  if (owner_was_enabled && is_window(owner)) {
    enable_window(owner, true);
    set_active_window(owner);
  }
  if (is_window(dialog)) destroy_window(dialog);
  return result;
}

popup_end run_popup_loop(HWND popup, HWND parent, const std::function<bool(MSG&)>& pretranslate) {
  if (parent) enable_window(parent, false);
  popup_end end = popup_end::destroyed;
  MSG m;
  for (;;) {
    if (!is_window(popup)) break;
    if (!get_message(&m)) {
      // This loop consumed the quit message, so it is posted again with its exit code for the
      // outer loop.
      post_quit_message(static_cast<int>(m.wParam));
      end = popup_end::quit;
      break;
    }
    if (pretranslate && pretranslate(m)) {
      end = popup_end::hook;
      break;
    }
    if (m.message == WM_CLOSE && m.hwnd == popup) {
      end = popup_end::popup_closed;
      break;
    }
    if (m.message == WM_CLOSE && parent && m.hwnd == parent) {
      end = popup_end::parent_closed;
      break;
    }
    if (run_pretranslate_hooks(m)) continue;
    translate_message(&m);
    dispatch_message(&m);
  }
  if (is_window(popup)) show_window(popup, SW_HIDE);
  if (parent && is_window(parent)) {
    enable_window(parent, true);
    set_active_window(parent);
  }
  if (is_window(popup)) destroy_window(popup);
  // Comes last, so that the parent handles its close when it is enabled again and the popup is
  // gone.
  if (end == popup_end::parent_closed && is_window(parent)) post_message(parent, WM_CLOSE, 0, 0);
  return end;
}

}  // namespace ui
