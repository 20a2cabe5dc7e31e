// The Linux tray. Where the desktop's StatusNotifier watcher runs, the panel
// draws the item and its menu from what the program says on the session bus
// (desktop/sni_tray_linux.cpp), and no toolkit is loaded. A desktop with only
// an old-style (XEmbed) notification area gets a GtkStatusIcon with a
// GtkMenu instead, from GTK loaded at run time.

#include "desktop/tray_linux.h"

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/mutex.h"
#include "desktop/glib_tray_linux.h"
#include "desktop/gtk_linux.h"
#include "desktop/ico_file.h"
#include "desktop/sni_tray_linux.h"
#include "desktop/status_notifier_linux.h"

// Xlib's macros (Status, Bool, None) would clash with the program's names,
// so its header comes after the program's own.
#include <X11/Xlib.h>

namespace vrn {

namespace {

constexpr const char* kItemKey = "vrn-tray-item";
// The icon size asked of the .ico; the notification area scales it to fit.
constexpr int kIconPixels = 48;

// Whether an old-style (XEmbed) notification area owns the tray selection
// of the display's screen. A connection of its own, so any thread may ask.
bool xembedTrayPresent(const std::string& display) {
  if (display.empty()) return false;
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  const Atom atom = XInternAtom(x, selection.c_str(), True);  // no atom: nobody ever owned it
  const bool owned = atom != None && XGetSelectionOwner(x, atom) != None;
  XCloseDisplay(x);
  return owned;
}

class XembedTray final : public GLibTray {
 public:
  explicit XembedTray(std::span<const unsigned char> firstIcon) {
    auto image = icoPixels(firstIcon, kIconPixels);
    if (image.ok()) image_ = std::move(image).value();
  }

  ~XembedTray() override {
    if (ready_.joinable()) {
      if (ready_.get_id() == std::this_thread::get_id()) {
        ready_.detach();
      } else {
        ready_.join();
      }
    }
  }

  XembedTray(const XembedTray&) = delete;
  XembedTray& operator=(const XembedTray&) = delete;

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    onExit_ = std::move(onExit);
    // Without GTK or a display there is no icon and no menu, but the loop,
    // the program's work and quit still run.
    gtk_ = start();
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (gtk_ != nullptr) {
      menu_ = gtk_->menuNew();
      g_object_ref_sink(menu_);
      statusIcon_ = gtk_->statusIconNew(nullptr);
      gtk_->statusIconSetVisible(statusIcon_, FALSE);  // until the program shows it
      g_signal_connect(statusIcon_, "activate", G_CALLBACK(&XembedTray::onIconActivate), this);
      g_signal_connect(statusIcon_, "popup-menu", G_CALLBACK(&XembedTray::onIconMenu), this);
    }
    {
      MutexLock lock(mutex_);
      iconMade_ = statusIcon_ != nullptr;
      ++iconRevision_;  // the first icon
    }
    startSyncing();
    ready_ = std::thread([ready = std::move(onReady)] {
      if (ready) ready();
    });
    g_main_loop_run(loop_);
    stopSyncing();
    {
      MutexLock lock(mutex_);
      iconMade_ = false;
    }
    widgets_.clear();
    if (statusIcon_ != nullptr) g_object_unref(statusIcon_);
    statusIcon_ = nullptr;
    if (menu_ != nullptr) {
      gtk_->destroy(menu_);
      g_object_unref(menu_);
    }
    menu_ = nullptr;
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  void setIcon(std::span<const unsigned char> ico) override {
    auto image = icoPixels(ico, kIconPixels);
    if (!image.ok()) return;  // a damaged icon keeps the previous picture
    MutexLock lock(mutex_);
    image_ = std::move(image).value();
    ++iconRevision_;
    scheduleLocked();
  }

  // The icon shows exactly while an XEmbed notification area takes it.
  bool iconShown() override {
    std::string display;
    {
      MutexLock lock(mutex_);
      if (!iconMade_ || !showRequested_) return false;  // no GTK, no display, not running or not shown yet
      display = xDisplay_;
    }
    return xembedTrayPresent(display);
  }

  GtkWidget* menu() const { return menu_; }

  int iconWidth() const {
    MutexLock lock(mutex_);
    return shownIconWidth_;
  }

  bool iconVisible() const { return statusIcon_ != nullptr && gtk_->statusIconGetVisible(statusIcon_) != FALSE; }

 private:
  // GTK on X11 (the only place an XEmbed area exists), without the OpenGL
  // stack it would otherwise map for nothing; null when it cannot start.
  const GtkLibrary* start() {
    const GtkLibrary* gtk = gtkLibrary();
    if (gtk == nullptr) return nullptr;
    if (!getEnv("GDK_GL")) setEnv("GDK_GL", "disable");
    gtk->setAllowedBackends("x11");
    if (gtk->initCheck(nullptr, nullptr) == FALSE) return nullptr;
    MutexLock lock(mutex_);
    xDisplay_ = gtk->displayName(gtk->defaultDisplay());
    return gtk;
  }

  // The GTK thread: bring the icon and the menu up to the model.
  void sync() override {
    std::string tooltip;
    std::optional<ArgbImage> image;
    bool quitting = false;
    bool show = false;
    {
      MutexLock lock(mutex_);
      tooltip = tooltip_;
      show = showRequested_;
      if (iconRevision_ != shownIconRevision_ && image_.width > 0) {
        image = image_;
        shownIconRevision_ = iconRevision_;
        shownIconWidth_ = image_.width;
      }
      quitting = quitRequested_;
    }
    if (statusIcon_ != nullptr) {
      if (tooltip != shownTooltip_) {
        gtk_->statusIconSetTooltip(statusIcon_, tooltip.c_str());
        shownTooltip_ = tooltip;
      }
      if (image) {
        GdkPixbuf* pixbuf = pixbufOf(*gtk_, *image);
        gtk_->statusIconSetPixbuf(statusIcon_, pixbuf);
        g_object_unref(pixbuf);
      }
    }
    if (menu_ != nullptr) syncMenu();
    if (show && !shown_ && !quitting && statusIcon_ != nullptr) {
      shown_ = true;
      gtk_->statusIconSetVisible(statusIcon_, TRUE);
    }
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
        widget = gtk_->separatorMenuItemNew();
        break;
      case TrayItemKind::check:
        widget = gtk_->checkMenuItemNew(entry.title.c_str());
        break;
      case TrayItemKind::normal:
        widget = gtk_->menuItemNew(entry.title.c_str());
        break;
    }
    g_object_set_data(G_OBJECT(widget), kItemKey, GINT_TO_POINTER(entry.handle));
    if (entry.kind != TrayItemKind::separator) {
      // Item tooltips are set once: the program never changes them.
      if (!entry.tooltip.empty()) gtk_->setTooltipText(widget, entry.tooltip.c_str());
      g_signal_connect(widget, "activate", G_CALLBACK(&XembedTray::onActivate), this);
    }
    gtk_->menuShellAppend(gtkCast<GtkMenuShell>(menu_), widget);
    return widget;
  }

  // Only what differs is set: an unchanged menu costs nothing.
  void applyTo(GtkWidget* widget, const TrayEntry& entry) {
    // Hidden, it keeps its place among its siblings.
    if ((gtk_->visible(widget) != FALSE) != entry.visible) gtk_->setVisible(widget, entry.visible);
    if (entry.kind == TrayItemKind::separator) return;
    auto* item = gtkCast<GtkMenuItem>(widget);
    if (entry.title != gtk_->menuItemLabel(item)) gtk_->menuItemSetLabel(item, entry.title.c_str());
    if ((gtk_->sensitive(widget) != FALSE) != entry.enabled) gtk_->setSensitive(widget, entry.enabled);
    auto* check = entry.kind == TrayItemKind::check ? gtkCast<GtkCheckMenuItem>(widget) : nullptr;
    if (check != nullptr && (gtk_->checkMenuItemActive(check) != FALSE) != entry.checked) {
      gtk_->checkMenuItemSetActive(check, entry.checked);
    }
  }

  static void onActivate(GtkMenuItem* widget, gpointer self) {
    static_cast<XembedTray*>(self)->activated(gtkCast<GtkWidget>(widget));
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
      gtk_->checkMenuItemSetActive(gtkCast<GtkCheckMenuItem>(widget), entry->checked);
      syncing_ = false;
    }
    if (entry->clickable()) clicks_.click(item);
  }

  // A left click runs the program's handler, or opens the menu without one.
  static void onIconActivate(GObject*, gpointer self) {
    auto* tray = static_cast<XembedTray*>(self);
    if (const std::function<void()> handler = tray->leftClickHandler()) {
      handler();
    } else {
      tray->popUpMenu();
    }
  }

  static void onIconMenu(GObject*, guint, guint, gpointer self) { static_cast<XembedTray*>(self)->popUpMenu(); }

  void popUpMenu() {
    if (menu_ != nullptr && !finished_) gtk_->menuPopupAtPointer(gtkCast<GtkMenu>(menu_), nullptr);
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    if (menu_ != nullptr) gtk_->menuShellDeactivate(gtkCast<GtkMenuShell>(menu_));
    if (statusIcon_ != nullptr) gtk_->statusIconSetVisible(statusIcon_, FALSE);
    if (onExit_) onExit_();
    g_main_loop_quit(loop_);
  }

  ArgbImage image_ GUARDED_BY(mutex_);  // shown until the program sets its own
  unsigned iconRevision_ GUARDED_BY(mutex_) = 0;
  unsigned shownIconRevision_ GUARDED_BY(mutex_) = 0;
  int shownIconWidth_ GUARDED_BY(mutex_) = 0;
  bool iconMade_ GUARDED_BY(mutex_) = false;  // an icon exists while the tray runs
  std::string xDisplay_ GUARDED_BY(mutex_);   // the X display GTK uses

  // The GTK thread only.
  const GtkLibrary* gtk_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GtkStatusIcon* statusIcon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<GtkWidget*> widgets_;  // by handle - 1; owned by the menu
  std::string shownTooltip_;
  bool shown_ = false;  // the status icon is visible
  bool syncing_ = false;
  bool finished_ = false;
  std::function<void()> onExit_;

  std::thread ready_;
};

}  // namespace

namespace tray_linux {

GtkWidget* menuOf(Tray& tray) {
  auto* gtk = dynamic_cast<XembedTray*>(&tray);
  return gtk != nullptr ? gtk->menu() : nullptr;
}

int iconWidthOf(Tray& tray) {
  auto* gtk = dynamic_cast<XembedTray*>(&tray);
  return gtk != nullptr ? gtk->iconWidth() : 0;
}

bool iconVisibleOf(Tray& tray) {
  auto* gtk = dynamic_cast<XembedTray*>(&tray);
  return gtk != nullptr && gtk->iconVisible();
}

std::unique_ptr<Tray> makeXembedTray(std::span<const unsigned char> firstIcon) {
  return std::make_unique<XembedTray>(firstIcon);
}

}  // namespace tray_linux

// A desktop whose StatusNotifier host is registered with its watcher draws
// the item and its menu itself. Otherwise an XEmbed notification area gets
// the GTK icon: a watcher alone draws nothing (one runs without a host
// beside trayer, or left behind by a panel that went). With neither, the
// item waits for a watcher to come (most desktops start theirs with the
// session, and the program may start first).
std::unique_ptr<Tray> makeTray(std::span<const unsigned char> firstIcon) {
  GDBusConnection* bus = status_notifier::sessionBus();
  const bool hosted = bus != nullptr && status_notifier::hostRegistered(bus).value_or(false);
  if (bus != nullptr) g_object_unref(bus);
  if (!hosted && xembedTrayPresent(getEnv("DISPLAY").value_or("")) && gtkLibrary() != nullptr) {
    return tray_linux::makeXembedTray(firstIcon);
  }
  return makeStatusNotifierTray(firstIcon);
}

}  // namespace vrn
