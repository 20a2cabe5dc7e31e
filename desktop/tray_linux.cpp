// The Linux tray: an AppIndicator (StatusNotifierItem) with a GtkMenu.
// Callers on any thread change the shared model and ask for one sync on the
// GTK thread; the sync re-reads the model and brings the widgets up to date,
// so no task carries a pointer to a widget that may have gone meanwhile.

#include "desktop/tray_linux.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/paths.h"
#include "base/xdg_linux.h"
#include "desktop/click_board.h"
#include "desktop/ico_file.h"
#include "desktop/sni_tray_linux.h"
#include "desktop/status_notifier_linux.h"
#include "desktop/tray_model.h"

// Xlib's macros (Status, Bool, None) would clash with the program's names,
// so its headers come after the program's own.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vrn {

namespace {

namespace fs = std::filesystem;

constexpr const char* kItemKey = "vrn-tray-item";

// Whether an old-style (XEmbed) notification area owns the screen's tray
// selection. A connection of its own, so any thread may ask.
bool xembedTrayPresent(const std::string& display, const std::string& selection) {
  if (display.empty() || selection.empty()) return false;
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  const Atom atom = XInternAtom(x, selection.c_str(), True);  // no atom: nobody ever owned it
  const bool owned = atom != None && XGetSelectionOwner(x, atom) != None;
  XCloseDisplay(x);
  return owned;
}

// AppIndicator wants an icon by file name in a folder of its own. The folder
// is made afresh with a random name, 0700, in the user's runtime folder, so
// nothing planted in advance can stand in its place; it goes away at quit.
fs::path makePrivateFolder() {
  const std::optional<fs::path> base = xdg::runtimeDir();
  if (!base) return {};
  std::string name = pathToUtf8(*base / "vrn-companion-XXXXXX");
  if (::mkdtemp(name.data()) == nullptr) return {};
  return pathFromUtf8(name);
}

// The largest image of the .ico as a PNG file; false when the bytes are no
// icon GdkPixbuf can read.
bool writeIconPng(std::span<const unsigned char> ico, const fs::path& target) {
  auto best = bestIcoImage(ico, INT_MAX);
  if (!best.ok()) return false;
  // A one-image .ico, so the loader cannot choose another image than ours.
  const IcoImage& image = best.value();
  std::vector<unsigned char> single = {0, 0, 1, 0, 1, 0};  // an icon file of one image
  const auto put = [&single](std::size_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) single.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  put(image.width % 256, 1);  // 256 is written as 0
  put(image.height % 256, 1);
  put(0, 2);  // no palette, reserved
  put(1, 2);  // planes
  put(static_cast<std::size_t>(image.bitCount), 2);
  put(image.size, 4);
  put(6 + 16, 4);  // the image follows the one entry
  single.insert(single.end(), ico.begin() + static_cast<std::ptrdiff_t>(image.offset),
                ico.begin() + static_cast<std::ptrdiff_t>(image.offset + image.size));

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", nullptr);
  if (loader == nullptr) return false;
  const bool read = gdk_pixbuf_loader_write(loader, single.data(), single.size(), nullptr) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  bool saved = false;
  if (read && closed) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
    const std::string file = pathToUtf8(target);
    saved = pixbuf != nullptr && gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != FALSE;
  }
  g_object_unref(loader);
  return saved;
}

class GtkTray final : public Tray {
 public:
  explicit GtkTray(std::span<const unsigned char> firstIcon) : firstIcon_(firstIcon.begin(), firstIcon.end()) {}

  ~GtkTray() override {
    if (ready_.joinable()) {
      if (ready_.get_id() == std::this_thread::get_id()) {
        ready_.detach();
      } else {
        ready_.join();
      }
    }
    removeRuntimeFolder();
  }

  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    onExit_ = std::move(onExit);
    // Without a display there is no indicator and no menu, but the loop,
    // the program's work and quit still run.
    const bool display = gtk_init_check(nullptr, nullptr) != FALSE;
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (iconFile().empty()) setIcon(firstIcon_);
    if (display) {
      // The old-style notification area is found by its X selection; GTK
      // may also run on Wayland, where no such area can take the icon.
      GdkDisplay* gdkDisplay = gdk_display_get_default();
      if (GDK_IS_X11_DISPLAY(gdkDisplay)) {
        const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(gdkDisplay));
        MutexLock lock(mutex_);
        xDisplay_ = gdk_display_get_name(gdkDisplay);
        xTraySelection_ = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
      }
      menu_ = gtk_menu_new();
      g_object_ref_sink(menu_);
      const fs::path icon = iconFile();
      indicator_ =
          app_indicator_new_with_path("vrn-companion", icon.stem().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                      pathToUtf8(icon.parent_path()).c_str());
      app_indicator_set_menu(indicator_, GTK_MENU(menu_));
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    {
      MutexLock lock(mutex_);
      running_ = true;
      indicatorMade_ = indicator_ != nullptr;
      scheduleLocked();
    }
    ready_ = std::thread([ready = std::move(onReady)] {
      if (ready) ready();
    });
    g_main_loop_run(loop_);
    {
      MutexLock lock(mutex_);
      running_ = false;
      indicatorMade_ = false;
      if (syncSource_ != 0) g_source_remove(syncSource_);
      syncSource_ = 0;
    }
    widgets_.clear();
    if (indicator_ != nullptr) g_object_unref(indicator_);
    indicator_ = nullptr;
    if (menu_ != nullptr) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
    menu_ = nullptr;
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  void setIcon(std::span<const unsigned char> ico) override {
    MutexLock iconLock(iconMutex_);
    std::error_code ec;
    if (iconFolder_.empty()) iconFolder_ = makePrivateFolder();
    if (iconFolder_.empty()) return;  // no icon file, no picture
    const fs::path folder = iconFolder_;
    // A new name for every icon: the indicator host caches icons by name.
    const fs::path target = folder / ("vrn-companion-" + std::to_string(++iconCount_) + ".png");
    if (!writeIconPng(ico, target)) {
      fs::remove(target, ec);
      return;  // a damaged icon keeps the previous picture
    }
    MutexLock lock(mutex_);
    iconFile_ = target;
    scheduleLocked();
  }

  void setTooltip(const std::string& text) override {
    MutexLock lock(mutex_);
    if (tooltip_ == text) return;
    tooltip_ = text;
    scheduleLocked();
  }

  TrayItem addItem(const std::string& title, const std::string& tooltip) override {
    return changed(model_.add(TrayItemKind::normal, title, tooltip, false));
  }

  TrayItem addCheckItem(const std::string& title, const std::string& tooltip, bool checked) override {
    return changed(model_.add(TrayItemKind::check, title, tooltip, checked));
  }

  void addSeparator() override { changed(model_.add(TrayItemKind::separator, {}, {}, false)); }

  void setTitle(TrayItem item, const std::string& title) override {
    if (model_.setTitle(item, title)) changed(item);
  }
  void setEnabled(TrayItem item, bool enabled) override {
    if (model_.setEnabled(item, enabled)) changed(item);
  }
  void setChecked(TrayItem item, bool checked) override {
    if (model_.setChecked(item, checked)) changed(item);
  }
  void setVisible(TrayItem item, bool visible) override {
    if (model_.setVisible(item, visible)) changed(item);
  }

  // An AppIndicator opens its menu on every click and tells the program of
  // none, so the handler is kept but never called; the menu holds the same
  // actions.
  void setLeftClick(std::function<void()> handler) override {
    MutexLock lock(mutex_);
    leftClick_ = std::move(handler);
  }

  std::optional<TrayItem> waitClick(std::span<const TrayItem> items) override { return clicks_.wait(items); }

  void quit() override {
    MutexLock lock(mutex_);
    if (quitRequested_) return;
    quitRequested_ = true;
    clicks_.close();
    scheduleLocked();
  }

  // The indicator reaches the desktop in one of two ways: it registers with
  // the session's StatusNotifier watcher when one runs, and only when none
  // runs does it fall back to an old-style XEmbed tray icon. So with a
  // watcher the icon shows exactly when a host is registered, and without
  // one exactly when an XEmbed notification area exists.
  //
  // Without a session bus the indicator neither registers nor falls back
  // (it waits for the bus), so no icon shows: the answer is false, and the
  // program offers its window, rather than true, which would leave the user
  // with a program running that nothing on the screen leads to.
  bool iconShown() override {
    std::string display;
    std::string selection;
    {
      MutexLock lock(mutex_);
      if (!indicatorMade_) return false;  // no display, or not running
      display = xDisplay_;
      selection = xTraySelection_;
    }
    GDBusConnection* bus = status_notifier::sessionBus();
    if (bus == nullptr) return false;
    const std::optional<bool> hosted = status_notifier::hostRegistered(bus);
    g_object_unref(bus);
    if (hosted) return *hosted;
    return xembedTrayPresent(display, selection);
  }

  GtkWidget* menu() const { return menu_; }

  fs::path iconFile() const {
    MutexLock lock(mutex_);
    return iconFile_;
  }

 private:
  TrayItem changed(TrayItem item) {
    MutexLock lock(mutex_);
    scheduleLocked();
    return item;
  }

  // One pending sync at a time is enough: it reads everything afresh.
  void scheduleLocked() REQUIRES(mutex_) {
    if (!running_ || syncSource_ != 0) return;
    syncSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkTray::onSync, this, nullptr);
  }

  static gboolean onSync(gpointer self) {
    static_cast<GtkTray*>(self)->sync();
    return G_SOURCE_REMOVE;
  }

  // The GTK thread: bring the indicator and the menu up to the model.
  void sync() {
    std::string tooltip;
    fs::path icon;
    bool quitting = false;
    {
      MutexLock lock(mutex_);
      syncSource_ = 0;
      tooltip = tooltip_;
      icon = iconFile_;
      quitting = quitRequested_;
    }
    if (indicator_ != nullptr) {
      // AppIndicator has no tooltip; hosts show the title in its place.
      if (tooltip != shownTitle_) {
        app_indicator_set_title(indicator_, tooltip.c_str());
        shownTitle_ = tooltip;
      }
      if (icon != shownIcon_ && !icon.empty()) {
        app_indicator_set_icon_theme_path(indicator_, pathToUtf8(icon.parent_path()).c_str());
        app_indicator_set_icon_full(indicator_, icon.stem().c_str(), "VRN Companion");
        std::error_code ec;
        if (!shownIcon_.empty()) fs::remove(shownIcon_, ec);
        shownIcon_ = icon;
      }
    }
    if (menu_ != nullptr) syncMenu();
    if (quitting) finish();
  }

  void syncMenu() {
    syncing_ = true;
    for (const TrayEntry& entry : model_.entries()) {
      const auto index = static_cast<std::size_t>(entry.handle) - 1;
      if (index >= widgets_.size()) {
        // Entries are created in handle order, so appending keeps the
        // menu's order whatever thread added them.
        widgets_.push_back(createWidget(entry));
      }
      applyTo(widgets_[index], entry);
    }
    syncing_ = false;
  }

  GtkWidget* createWidget(const TrayEntry& entry) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case TrayItemKind::separator:
        widget = gtk_separator_menu_item_new();
        break;
      case TrayItemKind::check:
        widget = gtk_check_menu_item_new_with_label(entry.title.c_str());
        break;
      case TrayItemKind::normal:
        widget = gtk_menu_item_new_with_label(entry.title.c_str());
        break;
    }
    g_object_set_data(G_OBJECT(widget), kItemKey, GINT_TO_POINTER(entry.handle));
    if (entry.kind != TrayItemKind::separator) {
      // Item tooltips are set once: the program never changes them.
      if (!entry.tooltip.empty()) gtk_widget_set_tooltip_text(widget, entry.tooltip.c_str());
      g_signal_connect(widget, "activate", G_CALLBACK(&GtkTray::onActivate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    return widget;
  }

  // Only what differs is set: every property change travels on to the
  // indicator host, so an unchanged menu costs nothing.
  void applyTo(GtkWidget* widget, const TrayEntry& entry) {
    // Hidden with gtk_widget_hide it keeps its place among its siblings.
    if ((gtk_widget_get_visible(widget) != FALSE) != entry.visible) gtk_widget_set_visible(widget, entry.visible);
    if (entry.kind == TrayItemKind::separator) return;
    if (entry.title != gtk_menu_item_get_label(GTK_MENU_ITEM(widget))) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), entry.title.c_str());
    }
    if ((gtk_widget_get_sensitive(widget) != FALSE) != entry.enabled) gtk_widget_set_sensitive(widget, entry.enabled);
    auto* check = entry.kind == TrayItemKind::check ? GTK_CHECK_MENU_ITEM(widget) : nullptr;
    if (check != nullptr && (gtk_check_menu_item_get_active(check) != FALSE) != entry.checked) {
      gtk_check_menu_item_set_active(check, entry.checked);
    }
  }

  static void onActivate(GtkMenuItem* widget, gpointer self) {
    static_cast<GtkTray*>(self)->activated(GTK_WIDGET(widget));
  }

  void activated(GtkWidget* widget) {
    if (syncing_) return;
    const TrayItem item = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kItemKey));
    const auto entry = model_.entry(item);
    if (!entry) return;
    // GTK has already flipped the check mark; the program decides it, as on
    // Windows, and sets it through setChecked.
    if (entry->kind == TrayItemKind::check) {
      syncing_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry->checked);
      syncing_ = false;
    }
    if (entry->clickable()) clicks_.click(item);
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    if (menu_ != nullptr) gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu_));
    if (indicator_ != nullptr) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    removeRuntimeFolder();
    if (onExit_) onExit_();
    g_main_loop_quit(loop_);
  }

  void removeRuntimeFolder() {
    MutexLock iconLock(iconMutex_);
    std::error_code ec;
    if (!iconFolder_.empty()) fs::remove_all(iconFolder_, ec);
    iconFolder_.clear();
  }

  TrayModel model_;
  ClickBoard clicks_;

  const std::vector<unsigned char> firstIcon_;  // shown until the program sets its own
  Mutex iconMutex_ ACQUIRED_BEFORE(mutex_);  // one icon file written at a time
  unsigned iconCount_ GUARDED_BY(iconMutex_) = 0;
  fs::path iconFolder_ GUARDED_BY(iconMutex_);  // made at the first icon

  mutable Mutex mutex_;
  std::string tooltip_ GUARDED_BY(mutex_);
  fs::path iconFile_ GUARDED_BY(mutex_);
  std::function<void()> leftClick_ GUARDED_BY(mutex_);
  bool quitRequested_ GUARDED_BY(mutex_) = false;  // the run-once guard of quit
  guint syncSource_ GUARDED_BY(mutex_) = 0;
  bool running_ GUARDED_BY(mutex_) = false;
  bool indicatorMade_ GUARDED_BY(mutex_) = false;  // an indicator exists while the tray runs
  std::string xDisplay_ GUARDED_BY(mutex_);        // the X display GTK uses, if it uses one
  std::string xTraySelection_ GUARDED_BY(mutex_);  // that screen's XEmbed tray selection

  // The GTK thread only.
  GMainLoop* loop_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<GtkWidget*> widgets_;  // by handle - 1; owned by the menu
  fs::path shownIcon_;
  std::string shownTitle_;
  bool syncing_ = false;
  bool finished_ = false;
  std::function<void()> onExit_;

  std::thread ready_;
};

}  // namespace

namespace tray_linux {

GtkWidget* menuOf(Tray& tray) {
  auto* gtk = dynamic_cast<GtkTray*>(&tray);
  return gtk != nullptr ? gtk->menu() : nullptr;
}

std::filesystem::path iconFileOf(Tray& tray) {
  auto* gtk = dynamic_cast<GtkTray*>(&tray);
  return gtk != nullptr ? gtk->iconFile() : std::filesystem::path();
}

}  // namespace tray_linux

// A desktop whose StatusNotifier watcher runs draws the item and its menu
// itself; elsewhere the indicator finds an old-style notification area, or
// registers once a watcher comes.
std::unique_ptr<Tray> makeTray(std::span<const unsigned char> firstIcon) {
  GDBusConnection* bus = status_notifier::sessionBus();
  const bool watched = bus != nullptr && status_notifier::watcherRunning(bus);
  if (bus != nullptr) g_object_unref(bus);
  if (watched) return makeStatusNotifierTray(firstIcon);
  return std::make_unique<GtkTray>(firstIcon);
}

}  // namespace vrn
