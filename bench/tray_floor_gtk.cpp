// A second floor for the Linux idle figures: the same icon and one-item menu
// as bench/tray_floor.cpp, made the common way, through GTK 3 and
// libayatana-appindicator (which the program used to link), so that the
// cost of a toolkit in the tray shows beside the program's own item.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (gtk_init_check(&argc, &argv) == FALSE) return 1;
  // The icon by file: AppIndicator takes an icon name in a folder.
  const char* folder = argc > 1 ? argv[1] : "/usr/share/icons/hicolor/48x48/apps";
  const char* name = argc > 2 ? argv[2] : "com.talvoweb.VrnCompanion";
  AppIndicator* indicator =
      app_indicator_new_with_path("tray-floor-gtk", name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
  g_signal_connect(quit, "activate", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_title(indicator, "tray floor");
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  gtk_main();
  g_object_unref(indicator);
  return 0;
}
