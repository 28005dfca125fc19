/*
 * Shows a message and turns the answer into a Win32-style button id, taking one of two paths by
 * the back end's name. Off GTK, a handler kept in a mutex-guarded static answers, or the text is
 * printed. Under GTK, the dialog's response callback fills a record on the caller's stack and
 * posts a message, so that the nested loop wakes and sees the record is done.
 */
#include "platform/ui/message_box.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

namespace ui {

namespace {

std::mutex& handler_mutex() {
  static std::mutex m;
  return m;
}
headless_message_box& handler() {
  static headless_message_box h;
  return h;
}

struct box_answer {
  bool done = false;
  gint response = GTK_RESPONSE_NONE;
};

void on_response(GtkDialog*, gint response, gpointer answer) {
  static_cast<box_answer*>(answer)->done = true;
  static_cast<box_answer*>(answer)->response = response;
  // Wakes the modal loop, which sleeps until its queue has something.
  post_message(nullptr, WM_NULL, 0, 0);
}

}  // namespace

void set_headless_message_box(headless_message_box h) {
  std::lock_guard<std::mutex> g(handler_mutex());
  handler() = std::move(h);
}

int message_box(HWND owner, const std::u16string& text, const std::u16string& caption, UINT flags) {
  if (std::string(backend_name()) != "gtk") {
    headless_message_box h;
    {
      // Copied under the lock and called after its release, so a handler may install another one
      // without deadlocking.
      std::lock_guard<std::mutex> g(handler_mutex());
      h = handler();
    }
    if (h) return h(text, caption, flags);
    std::fprintf(stderr, "%s: %s\n", platform::utf16_to_utf8(caption).c_str(), platform::utf16_to_utf8(text).c_str());
    return IDOK;
  }
  // The icon is one value in these four bits, not separate flags: MB_ICONWARNING (0x30) contains
  // the bit of MB_ICONERROR (0x10), so the whole field is compared.
  const UINT icon = flags & 0xF0;
  const GtkMessageType type = icon == MB_ICONERROR     ? GTK_MESSAGE_ERROR
                              : icon == MB_ICONWARNING ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
  const bool retry_cancel = (flags & 0x0F) == MB_RETRYCANCEL;
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                          retry_cancel ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s",
                                          platform::utf16_to_utf8(text).c_str());
  if (retry_cancel) gtk_dialog_add_buttons(GTK_DIALOG(dlg), "重试", IDRETRY, "取消", IDCANCEL, nullptr);
  gtk_window_set_title(GTK_WINDOW(dlg), platform::utf16_to_utf8(caption).c_str());
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  box_answer answer;
  g_signal_connect(dlg, "response", G_CALLBACK(on_response), &answer);
  const bool owner_enabled = owner && is_window_enabled(owner);
  if (owner_enabled) enable_window(owner, false);
  // Closing it from the desktop destroys it; the reference keeps it for us.
  g_object_ref(dlg);
  gtk_widget_show_all(dlg);
  // Also returns when WM_QUIT arrives, with the response still GTK_RESPONSE_NONE.
  run_modal_loop([&] { return answer.done; });
  gtk_widget_destroy(dlg);
  g_object_unref(dlg);
  // The owner may have been destroyed while the loop ran; one that was disabled beforehand stays
  // disabled.
  if (owner_enabled && is_window(owner)) {
    enable_window(owner, true);
    set_active_window(owner);
  }
  if (!retry_cancel) return IDOK;
  // Closing the box yields a negative GTK response, which lands on IDCANCEL.
  return answer.response == IDRETRY ? IDRETRY : IDCANCEL;
}

}  // namespace ui
