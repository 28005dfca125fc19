/*
 * The three shell calls first ask which back end runs: off GTK they pass the action and target to
 * the test's handler and return its answer. Under GTK the UTF-16 text becomes UTF-8 and then a URI
 * or a GFile for GIO. shell_show_in_folder falls back on shell_open when the file manager gives no
 * answer. shell_open_with waits in a nested modal loop, which on_response ends by storing the
 * response and posting a message. The handler slot is shared state behind one mutex.
 */
#include "platform/ui/shell.h"

#include <gio/gio.h>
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
headless_shell& handler() {
  static headless_shell h;
  return h;
}

// Copies the handler under the lock and calls the copy after releasing it, so a handler may itself
// call set_headless_shell without a deadlock.
bool ask_headless(shell_action action, const std::u16string& target) {
  headless_shell h;
  {
    std::lock_guard<std::mutex> g(handler_mutex());
    h = handler();
  }
  return h && h(action, target);
}

bool is_gtk() { return std::string(backend_name()) == "gtk"; }

// Started programs get the display's launch context (start-up notice, the
// same screen).
GAppLaunchContext* launch_context() {
  // The caller owns the returned reference and must release it; nullptr, when there is no display,
  // is a valid context for GIO.
  GdkDisplay* display = gdk_display_get_default();
  return display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
}

// Takes over the error and frees it; null means success and prints nothing.
void report(const char* what, GError* error) {
  if (!error) return;
  std::fprintf(stderr, "%s: %s\n", what, error->message);
  g_error_free(error);
}

// A URI for an address or an absolute path; "" for anything else.
std::string uri_of(const std::string& text) {
  if (!text.empty() && text[0] == '/') {
    GFile* file = g_file_new_for_path(text.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
  }
  char* scheme = g_uri_parse_scheme(text.c_str());
  const bool has_scheme = scheme != nullptr;
  g_free(scheme);
  return has_scheme ? text : std::string();
}

// The waiting loop reads 0 as "no answer yet", so a response of 0 is stored as GTK_RESPONSE_NONE;
// otherwise the loop would go on waiting.
void on_response(GtkDialog*, gint response, gpointer out) {
  *static_cast<int*>(out) = response == 0 ? GTK_RESPONSE_NONE : response;
  post_message(nullptr, WM_NULL, 0, 0);  // wakes the modal loop
}

}  // namespace

void set_headless_shell(headless_shell h) {
  std::lock_guard<std::mutex> g(handler_mutex());
  handler() = std::move(h);
}

bool shell_open(const std::u16string& address_or_path) {
  if (!is_gtk()) return ask_headless(shell_action::open, address_or_path);
  const std::string uri = uri_of(platform::utf16_to_utf8(address_or_path));
  if (uri.empty()) return false;
  GAppLaunchContext* context = launch_context();
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  report("open", error);
  if (context) g_object_unref(context);
  return ok;
}

bool shell_open_with(HWND owner, const std::u16string& path, const std::u16string& title) {
  if (!is_gtk()) return ask_headless(shell_action::open_with, path);
  const std::string file_path = platform::utf16_to_utf8(path);
  if (file_path.empty() || file_path[0] != '/') return false;
  GFile* file = g_file_new_for_path(file_path.c_str());
  GtkWidget* dlg = gtk_app_chooser_dialog_new(nullptr, GTK_DIALOG_MODAL, file);
  gtk_window_set_title(GTK_WINDOW(dlg), platform::utf16_to_utf8(title).c_str());
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  int response = 0;
  g_signal_connect(dlg, "response", G_CALLBACK(on_response), &response);
  // Remembered so that an owner which was already disabled stays disabled afterwards.
  const bool owner_enabled = owner && is_window_enabled(owner);
  if (owner_enabled) enable_window(owner, false);
  // Closing it from the desktop destroys it; the reference keeps it for us.
  g_object_ref(dlg);
  gtk_widget_show_all(dlg);
  run_modal_loop([&] { return response != 0; });
  bool ok = false;
  if (response == GTK_RESPONSE_OK) {
    if (GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dlg))) {
      // A one-element list on the stack, read during the launch, so there is nothing to free.
      GList files{file, nullptr, nullptr};
      GAppLaunchContext* context = launch_context();
      GError* error = nullptr;
      ok = g_app_info_launch(app, &files, context, &error);
      report("open with", error);
      if (context) g_object_unref(context);
      g_object_unref(app);
    }
  }
  gtk_widget_destroy(dlg);
  g_object_unref(dlg);
  g_object_unref(file);
  // The owner may have been destroyed while the modal loop ran, so it is checked again before use.
  if (owner_enabled && is_window(owner)) {
    enable_window(owner, true);
    set_active_window(owner);
  }
  return ok;
}

bool shell_show_in_folder(const std::u16string& path) {
  if (!is_gtk()) return ask_headless(shell_action::show_in_folder, path);
  const std::string file_path = platform::utf16_to_utf8(path);
  const std::string uri = uri_of(file_path);
  if (uri.empty() || file_path[0] != '/') return false;
  // The file manager's own interface selects the file; a desktop without
  // one gets the folder opened.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.c_str());
    // With no file manager running the call fails instead of starting one. It blocks the UI thread
    // for at most 5000 ms, and a timeout takes the same fallback as any other failure.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
        nullptr);
    g_object_unref(bus);
    if (answer) {
      g_variant_unref(answer);
      return true;
    }
  }
  const size_t slash = file_path.rfind('/');
  // "/tmp/a.txt" opens "/tmp". For "/a.txt" the slash is at 0 and the cut would be empty, so the
  // root is named outright. A slash is certain to be found, as the path begins with one.
  return shell_open(platform::utf8_to_utf16(slash == 0 ? std::string("/") : file_path.substr(0, slash)));
}

}  // namespace ui
