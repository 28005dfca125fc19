// The start-up reference of bench_first_paint: a bare GTK program that opens
// one top-level window of the main window's size and, at the window's first
// draw, writes "first paint <ns>" (CLOCK_MONOTONIC in nanoseconds, as the
// client's NIMBO_FIRST_PAINT line) on standard error and ends.
#include <gtk/gtk.h>
#include <time.h>

#include <cstdio>

namespace {

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  static bool drawn = false;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (!drawn) {
    drawn = true;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::fprintf(stderr, "first paint %lld\n", static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
    std::fflush(stderr);
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_gtk_window: no display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare GTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 870, 620);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
