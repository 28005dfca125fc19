// The file chooser: GTK's dialog, run in a nested loop of the layer so the
// program's own windows keep painting and its messages keep flowing.
#include <gtk/gtk.h>

#include <mutex>

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/controls.h"

namespace ui {

namespace {
std::mutex& answer_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::u16string>& headless_answer() {
  static std::vector<std::u16string> a;
  return a;
}
}  // namespace

void set_headless_chooser_answer(std::vector<std::u16string> paths) {
  std::lock_guard<std::mutex> g(answer_mutex());
  headless_answer() = std::move(paths);
}

std::vector<std::u16string> choose_paths(HWND owner, const chooser_options& options) {
  if (std::string(backend_name()) != "gtk") {
    std::lock_guard<std::mutex> g(answer_mutex());
    return headless_answer();
  }
  bool folder = options.mode == chooser_mode::select_folder;
  std::string title = platform::utf16_to_utf8(options.title);
  GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), nullptr,
                                               folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                               "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), !folder);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dlg), TRUE);
  if (!options.initial_folder.empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), platform::utf16_to_utf8(options.initial_folder).c_str());
  int response = 0;
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog*, gint r, gpointer p) { *static_cast<int*>(p) = r == 0 ? -100 : r; }),
                   &response);
  bool owner_enabled = owner && is_window_enabled(owner);
  if (owner_enabled) enable_window(owner, false);
  gtk_widget_show_all(dlg);
  run_modal_loop([&] { return response != 0; });
  std::vector<std::u16string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
    for (GSList* f = files; f; f = f->next) {
      paths.push_back(platform::utf8_to_utf16(static_cast<const char*>(f->data)));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(dlg);
  if (owner_enabled && is_window(owner)) {
    enable_window(owner, true);
    set_active_window(owner);
  }
  return paths;
}

}  // namespace ui
