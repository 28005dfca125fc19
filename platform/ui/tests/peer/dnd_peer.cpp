// Another program on the X display for the clipboard and drag-and-drop
// tests, written with GTK's own widgets as desktop programs are. It reports
// what happens as lines appended to a file (the first argument):
//
//   dnd_peer OUT drag-source X Y PATH...    a window at X,Y that drags the
//       paths (and one web address) as a URI list; "ready", "end"
//   dnd_peer OUT direct-save-target X Y FOLDER-URI   a window at X,Y that
//       takes X Direct Save drops, answering FOLDER-URI "/" and the offered
//       name; "ready", "name N", "reply C"; ends after one drop
//   dnd_peer OUT copy-files copy|cut PATH...   puts the paths on the
//       clipboard as a file manager does; "ready", "lost" (then ends)
//   dnd_peer OUT set-text TEXT    puts TEXT on the clipboard; "ready", "lost"
//   dnd_peer OUT get-text         "text T" with the clipboard's text; ends
//   dnd_peer OUT get FORMAT       "bytes H" with the block of FORMAT in
//       hexadecimal ("none" without one); ends
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/lsan_suppressions.h"

NIMBO_UI_LSAN_SUPPRESSIONS()

namespace {

std::string g_out;
std::vector<std::string> g_paths;
std::string g_verb;
std::string g_folder_uri;
std::string g_text;

void report(const std::string& line) {
  if (FILE* f = std::fopen(g_out.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string uri_of(const std::string& path) {
  gchar* u = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string s = u ? u : "";
  g_free(u);
  return s;
}

GtkWidget* window_at(const char* title, int x, int y) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(w), 150, 150);
  gtk_window_move(GTK_WINDOW(w), x, y);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(w, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     report("ready");
                     return FALSE;
                   }),
                   nullptr);
  return w;
}

void drag_source(int x, int y) {
  GtkWidget* w = window_at("dnd peer source", x, y);
  GtkTargetEntry t{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(w, GDK_BUTTON1_MASK, &t, 1, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  g_signal_connect(w, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sd, guint, guint, gpointer) {
                     std::vector<std::string> uris;
                     for (const auto& p : g_paths) uris.push_back(uri_of(p));
                     // Not a local file: a target skips it.
                     uris.insert(uris.begin() + 1, "https://example.com/page");
                     std::vector<gchar*> list;
                     for (auto& u : uris) list.push_back(u.data());
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(sd, list.data());
                   }),
                   nullptr);
  g_signal_connect(w, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { report("end"); }), nullptr);
  gtk_widget_show_all(w);
}

GdkAtom direct_save_atom() { return gdk_atom_intern_static_string("XdndDirectSave0"); }

gboolean on_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  GdkWindow* source = gdk_drag_context_get_source_window(ctx);
  GdkAtom type;
  gint format = 0, length = 0;
  guchar* bytes = nullptr;
  std::string name;
  if (gdk_property_get(source, direct_save_atom(), GDK_NONE, 0, 1024, FALSE, &type, &format, &length, &bytes) && bytes)
    name.assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  g_free(bytes);
  report("name " + name);
  std::string uri = g_folder_uri + "/" + name;
  gdk_property_change(source, direct_save_atom(), gdk_atom_intern_static_string("text/plain"), 8,
                      GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(uri.data()), static_cast<gint>(uri.size()));
  gtk_drag_get_data(widget, ctx, direct_save_atom(), time);
  return TRUE;
}

gboolean quit_now(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_reply(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sd, guint, guint time, gpointer) {
  gint len = gtk_selection_data_get_length(sd);
  const guchar* data = gtk_selection_data_get_data(sd);
  char reply = len == 1 && data ? static_cast<char>(data[0]) : '?';
  report(std::string("reply ") + reply);
  gtk_drag_finish(ctx, reply == 'S', FALSE, time);
  // Long enough for the finish to reach the source.
  g_timeout_add(200, quit_now, nullptr);
}

void direct_save_target(int x, int y) {
  GtkWidget* w = window_at("dnd peer target", x, y);
  GtkTargetEntry t{const_cast<gchar*>("XdndDirectSave0"), 0, 0};
  gtk_drag_dest_set(w, static_cast<GtkDestDefaults>(0), &t, 1, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  g_signal_connect(w, "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) -> gboolean {
                     gdk_drag_status(ctx, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(w, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(w, "drag-data-received", G_CALLBACK(on_reply), nullptr);
  gtk_widget_show_all(w);
}

void lost(GtkClipboard*, gpointer) {
  report("lost");
  gtk_main_quit();
}

void copy_files() {
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("x-special/gnome-copied-files"), 0, 0},
                                           {const_cast<gchar*>("text/uri-list"), 0, 1}};
  gtk_clipboard_set_with_data(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, 2,
      [](GtkClipboard*, GtkSelectionData* sd, guint info, gpointer) {
        std::string text = info == 0 ? g_verb : std::string();
        for (const auto& p : g_paths) text += info == 0 ? "\n" + uri_of(p) : uri_of(p) + "\r\n";
        gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, reinterpret_cast<const guchar*>(text.data()),
                               static_cast<gint>(text.size()));
      },
      lost, nullptr);
  report("ready");
}

void set_text() {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint n = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &n);
  gtk_clipboard_set_with_data(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), entries, static_cast<guint>(n),
      [](GtkClipboard*, GtkSelectionData* sd, guint, gpointer) { gtk_selection_data_set_text(sd, g_text.c_str(), -1); },
      lost, nullptr);
  gtk_target_table_free(entries, n);
  gtk_target_list_unref(list);
  report("ready");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !gtk_init_check(&argc, &argv)) return 2;
  g_out = argv[1];
  std::string mode = argv[2];
  if (mode == "get-text") {
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    report(std::string("text ") + (t ? t : ""));
    g_free(t);
    return 0;
  }
  if (mode == "get" && argc == 4) {
    GtkSelectionData* sd =
        gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern(argv[3], FALSE));
    gint len = sd ? gtk_selection_data_get_length(sd) : -1;
    std::string hex;
    static const char kHex[] = "0123456789abcdef";
    for (gint i = 0; i < len; ++i) {
      guchar c = gtk_selection_data_get_data(sd)[i];
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    report(len < 0 ? std::string("none") : "bytes " + hex);
    if (sd) gtk_selection_data_free(sd);
    return 0;
  }
  if (mode == "drag-source" && argc >= 5) {
    for (int i = 5; i < argc; ++i) g_paths.push_back(argv[i]);
    drag_source(std::atoi(argv[3]), std::atoi(argv[4]));
  } else if (mode == "direct-save-target" && argc == 6) {
    g_folder_uri = argv[5];
    direct_save_target(std::atoi(argv[3]), std::atoi(argv[4]));
  } else if (mode == "copy-files" && argc >= 4) {
    g_verb = argv[3];
    for (int i = 4; i < argc; ++i) g_paths.push_back(argv[i]);
    copy_files();
  } else if (mode == "set-text" && argc == 4) {
    g_text = argv[3];
    set_text();
  } else {
    return 2;
  }
  gtk_main();
  return 0;
}
