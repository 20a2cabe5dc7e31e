#pragma once
// GTK 3, loaded at run time by the few places that draw with it: the tray
// of a desktop that has only an old-style (XEmbed) notification area, and
// the panel window's own process. The program links only GLib and GIO, so
// on a desktop whose panel draws the tray itself no toolkit is ever mapped,
// and the program starts where GTK is missing altogether.
//
// The functions are typed after GTK's own declarations; GTK's cast and type
// check macros call functions the program does not link, so code that uses
// this table casts with reinterpret_cast instead.

#include <gtk/gtk.h>

#include "base/shared_library_linux.h"
#include "desktop/ico_file.h"

namespace vrn {

struct GtkLibrary {
  decltype(&gtk_init_check) initCheck = nullptr;
  decltype(&gdk_set_allowed_backends) setAllowedBackends = nullptr;
  decltype(&gdk_display_get_default) defaultDisplay = nullptr;
  decltype(&gdk_display_get_name) displayName = nullptr;
  decltype(&gdk_pixbuf_new_from_data) pixbufFromData = nullptr;
  decltype(&gtk_main) main = nullptr;
  decltype(&gtk_main_quit) mainQuit = nullptr;

  decltype(&gtk_widget_destroy) destroy = nullptr;
  decltype(&gtk_widget_show_all) showAll = nullptr;
  decltype(&gtk_widget_get_visible) visible = nullptr;
  decltype(&gtk_widget_set_visible) setVisible = nullptr;
  decltype(&gtk_widget_get_sensitive) sensitive = nullptr;
  decltype(&gtk_widget_set_sensitive) setSensitive = nullptr;
  decltype(&gtk_widget_set_tooltip_text) setTooltipText = nullptr;
  decltype(&gtk_container_add) containerAdd = nullptr;
  decltype(&gtk_bin_get_child) binChild = nullptr;

  decltype(&gtk_window_new) windowNew = nullptr;
  decltype(&gtk_window_set_title) windowSetTitle = nullptr;
  decltype(&gtk_window_set_default_size) windowSetDefaultSize = nullptr;
  decltype(&gtk_window_set_position) windowSetPosition = nullptr;
  decltype(&gtk_window_set_icon) windowSetIcon = nullptr;
  decltype(&gtk_window_present) windowPresent = nullptr;

  decltype(&gtk_menu_new) menuNew = nullptr;
  decltype(&gtk_menu_popup_at_pointer) menuPopupAtPointer = nullptr;
  decltype(&gtk_menu_shell_append) menuShellAppend = nullptr;
  decltype(&gtk_menu_shell_deactivate) menuShellDeactivate = nullptr;
  decltype(&gtk_menu_item_new_with_label) menuItemNew = nullptr;
  decltype(&gtk_menu_item_get_label) menuItemLabel = nullptr;
  decltype(&gtk_menu_item_set_label) menuItemSetLabel = nullptr;
  decltype(&gtk_check_menu_item_new_with_label) checkMenuItemNew = nullptr;
  decltype(&gtk_check_menu_item_get_active) checkMenuItemActive = nullptr;
  decltype(&gtk_check_menu_item_set_active) checkMenuItemSetActive = nullptr;
  decltype(&gtk_separator_menu_item_new) separatorMenuItemNew = nullptr;

  // GtkStatusIcon is GTK's XEmbed tray icon; deprecated, and still the one
  // way GTK 3 has into such a notification area.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  decltype(&gtk_status_icon_new_from_pixbuf) statusIconNew = nullptr;
  decltype(&gtk_status_icon_set_from_pixbuf) statusIconSetPixbuf = nullptr;
  decltype(&gtk_status_icon_set_tooltip_text) statusIconSetTooltip = nullptr;
  decltype(&gtk_status_icon_set_visible) statusIconSetVisible = nullptr;
  decltype(&gtk_status_icon_get_visible) statusIconGetVisible = nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
};

// GTK, loaded on the first call and kept loaded for good (it leaves exit
// handlers behind); null when the library or one of its functions is
// missing.
const GtkLibrary* gtkLibrary();

// GTK's pointers, cast without GTK's checking macros.
template <class To>
To* gtkCast(void* object) {
  return reinterpret_cast<To*>(object);
}

// The image as a new GdkPixbuf (the caller owns the reference).
GdkPixbuf* pixbufOf(const GtkLibrary& gtk, const ArgbImage& image);

}  // namespace vrn
