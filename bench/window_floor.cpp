// The floor of the panel window's costs: a bare WebKitGTK window of the
// panel window's size, with WebKitGTK's own settings, showing the panel page
// as a static page (its scripts switched off, so nothing on it runs).
//   bench_window_floor PAGE.html

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_window_floor PAGE.html\n", stderr);
    return 2;
  }
  gtk_init(&argc, &argv);
  GFile* page = g_file_new_for_commandline_arg(argv[1]);
  gchar* address = g_file_get_uri(page);
  GtkWidget* view = webkit_web_view_new();
  webkit_settings_set_enable_javascript(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Window floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_widget_show_all(window);
  gtk_main();
  g_free(address);
  g_object_unref(page);
  return 0;
}
