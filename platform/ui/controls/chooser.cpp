// The file chooser: GTK's dialog, run in a nested loop of the layer so the
// program's own windows keep painting and its messages keep flowing; on the
// headless back end a script of the test answers.
#include <gtk/gtk.h>

#include <mutex>

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/controls.h"

namespace ui {

namespace {
// GTK's accept responses open a selected folder instead of returning it;
// a response of our own is left alone, so it can take folders too.
constexpr int kTakeSelection = 1;

std::mutex& script_mutex() {
  static std::mutex m;
  return m;
}
headless_chooser& script() {
  static headless_chooser s;
  return s;
}

struct chooser_run {
  int response = 0;  // 0: still open
  bool take_only_selection = false;
};

void on_response(GtkDialog* dlg, gint r, gpointer p) {
  auto* run = static_cast<chooser_run*>(p);
  if (r == kTakeSelection && run->take_only_selection) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
    bool any = files != nullptr;
    g_slist_free_full(files, g_free);
    if (!any) return;  // nothing to take yet: the dialog stays
  }
  run->response = r == 0 ? GTK_RESPONSE_NONE : r;
}
}  // namespace

void set_headless_chooser(headless_chooser s) {
  std::lock_guard<std::mutex> g(script_mutex());
  script() = std::move(s);
}

void set_headless_chooser_answer(std::vector<std::u16string> paths) {
  set_headless_chooser([paths = std::move(paths)](const chooser_options&) { return paths; });
}

std::vector<std::u16string> choose_paths(HWND owner, const chooser_options& options) {
  if (std::string(backend_name()) != "gtk") {
    headless_chooser s;
    {
      std::lock_guard<std::mutex> g(script_mutex());
      s = script();
    }
    return s ? s(options) : std::vector<std::u16string>();
  }
  bool folder = options.mode == chooser_mode::select_folder;
  bool mixed = options.mode == chooser_mode::files_and_folders;
  int accept = mixed ? kTakeSelection : GTK_RESPONSE_ACCEPT;
  std::string title = platform::utf16_to_utf8(options.title);
  std::string label = options.accept_label.empty() ? "_OK" : platform::utf16_to_utf8(options.accept_label);
  GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), nullptr,
                                               folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                               "_Cancel", GTK_RESPONSE_CANCEL, label.c_str(), accept, nullptr);
  // Enter and a double click on a file choose through the same button.
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), accept);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), !folder);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dlg), TRUE);
  if (!options.initial_folder.empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), platform::utf16_to_utf8(options.initial_folder).c_str());
  chooser_run run;
  run.take_only_selection = mixed;
  g_signal_connect(dlg, "response", G_CALLBACK(on_response), &run);
  bool owner_enabled = owner && is_window_enabled(owner);
  if (owner_enabled) enable_window(owner, false);
  gtk_widget_show_all(dlg);
  run_modal_loop([&] { return run.response != 0; });
  std::vector<std::u16string> paths;
  if (run.response == accept) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
    for (GSList* f = files; f; f = f->next) paths.push_back(platform::utf8_to_utf16(static_cast<const char*>(f->data)));
    g_slist_free_full(files, g_free);
  }
  gtk_widget_destroy(dlg);
  if (owner_enabled && is_window(owner)) {
    enable_window(owner, true);
    set_active_window(owner);
  }
  return paths;
}

}  // namespace ui
