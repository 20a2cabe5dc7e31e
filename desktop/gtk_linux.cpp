/*
 * Fills a table of GTK function pointers from the shared library at run time, and turns icon
 * pixels into a GdkPixbuf through that table. gtkLibrary hands out the one table or null, so a
 * caller that has checked for null may use every entry. pixbufOf takes the table by reference and
 * so needs a successful load first.
 */
#include "desktop/gtk_linux.h"

#include <optional>

namespace vrn {

namespace {

constexpr char kGtkLibrary[] = "libgtk-3.so.0";

// The GDK and GdkPixbuf functions come with GTK's own dependencies.
std::optional<GtkLibrary> load() {
  void* h = openSharedLibrary(kGtkLibrary);
  if (h == nullptr) return std::nullopt;
  GtkLibrary g;
  // The chain stops at the first name that does not resolve, and the table is then dropped whole,
  // so no caller meets a half-filled one. A member added to GtkLibrary needs its own term here, or
  // it stays null while the load still succeeds.
  const bool found =
      resolveFunction(h, "gtk_init_check", g.initCheck) &&
      resolveFunction(h, "gdk_set_allowed_backends", g.setAllowedBackends) &&
      resolveFunction(h, "gdk_display_get_default", g.defaultDisplay) &&
      resolveFunction(h, "gdk_display_get_name", g.displayName) &&
      resolveFunction(h, "gdk_pixbuf_new_from_data", g.pixbufFromData) && resolveFunction(h, "gtk_main", g.main) &&
      resolveFunction(h, "gtk_main_quit", g.mainQuit) && resolveFunction(h, "gtk_widget_destroy", g.destroy) &&
      resolveFunction(h, "gtk_widget_show_all", g.showAll) && resolveFunction(h, "gtk_widget_get_visible", g.visible) &&
      resolveFunction(h, "gtk_widget_set_visible", g.setVisible) &&
      resolveFunction(h, "gtk_widget_get_sensitive", g.sensitive) &&
      resolveFunction(h, "gtk_widget_set_sensitive", g.setSensitive) &&
      resolveFunction(h, "gtk_widget_set_tooltip_text", g.setTooltipText) &&
      resolveFunction(h, "gtk_container_add", g.containerAdd) && resolveFunction(h, "gtk_bin_get_child", g.binChild) &&
      resolveFunction(h, "gtk_window_new", g.windowNew) &&
      resolveFunction(h, "gtk_window_set_title", g.windowSetTitle) &&
      resolveFunction(h, "gtk_window_set_default_size", g.windowSetDefaultSize) &&
      resolveFunction(h, "gtk_window_set_position", g.windowSetPosition) &&
      resolveFunction(h, "gtk_window_set_icon", g.windowSetIcon) &&
      resolveFunction(h, "gtk_window_present", g.windowPresent) && resolveFunction(h, "gtk_menu_new", g.menuNew) &&
      resolveFunction(h, "gtk_menu_popup_at_pointer", g.menuPopupAtPointer) &&
      resolveFunction(h, "gtk_menu_shell_append", g.menuShellAppend) &&
      resolveFunction(h, "gtk_menu_shell_deactivate", g.menuShellDeactivate) &&
      resolveFunction(h, "gtk_menu_item_new_with_label", g.menuItemNew) &&
      resolveFunction(h, "gtk_menu_item_get_label", g.menuItemLabel) &&
      resolveFunction(h, "gtk_menu_item_set_label", g.menuItemSetLabel) &&
      resolveFunction(h, "gtk_check_menu_item_new_with_label", g.checkMenuItemNew) &&
      resolveFunction(h, "gtk_check_menu_item_get_active", g.checkMenuItemActive) &&
      resolveFunction(h, "gtk_check_menu_item_set_active", g.checkMenuItemSetActive) &&
      resolveFunction(h, "gtk_separator_menu_item_new", g.separatorMenuItemNew) &&
      resolveFunction(h, "gtk_status_icon_new_from_pixbuf", g.statusIconNew) &&
      resolveFunction(h, "gtk_status_icon_set_from_pixbuf", g.statusIconSetPixbuf) &&
      resolveFunction(h, "gtk_status_icon_set_tooltip_text", g.statusIconSetTooltip) &&
      resolveFunction(h, "gtk_status_icon_set_visible", g.statusIconSetVisible) &&
      resolveFunction(h, "gtk_status_icon_get_visible", g.statusIconGetVisible);
  if (!found) return std::nullopt;
  return g;
}

// Pairs g_free with the g_malloc in pixbufOf.
void freePixels(guchar* pixels, gpointer) { g_free(pixels); }

}  // namespace

const GtkLibrary* gtkLibrary() {
  // Initialised once, even when several threads call together. A failed load is kept too: later
  // calls return null without another try.
  static const std::optional<GtkLibrary> library = load();
  return library ? &*library : nullptr;
}

GdkPixbuf* pixbufOf(const GtkLibrary& gtk, const ArgbImage& image) {
  // GdkPixbuf keeps red, green, blue, alpha in that order.
  auto* rgba = static_cast<guchar*>(g_malloc(image.argb.size()));
  // Moves alpha from the front of each pixel to its end: bytes 80 10 20 30 become 10 20 30 80. The
  // bound on i + 3 keeps a cut-off last pixel from being read past the end.
  for (std::size_t i = 0; i + 3 < image.argb.size(); i += 4) {
    rgba[i] = image.argb[i + 1];
    rgba[i + 1] = image.argb[i + 2];
    rgba[i + 2] = image.argb[i + 3];
    rgba[i + 3] = image.argb[i];
  }
  // The pixbuf uses the buffer without copying it, so freePixels may release it only when the
  // pixbuf goes. A row is width * 4 bytes, 192 for 48 pixels, and the array must hold height such
  // rows.
  return gtk.pixbufFromData(rgba, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4, freePixels,
                            nullptr);
}

}  // namespace vrn
