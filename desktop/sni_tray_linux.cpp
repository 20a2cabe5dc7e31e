// The StatusNotifierItem tray. Its loop runs on the main thread with GLib's
// default context; every bus call and every signal is handled there. Callers
// on any thread change the shared model and ask for one sync on the loop;
// the sync compares the model with what the panel was last told and tells it
// what changed: a new layout when items come, go or are hidden, changed
// properties for a new title, a greyed item or a check mark.

#include "desktop/sni_tray_linux.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "desktop/glib_tray_linux.h"
#include "desktop/ico_file.h"
#include "desktop/status_notifier_linux.h"

namespace vrn {

namespace {

// Both names also stand in kIntrospection, and publish looks the interfaces up there by name, so a
// change here has to be made in the XML as well.
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this XML before it runs a handler: an unlisted method or
// arguments of another type are refused. That is why the handlers below unpack their parameters
// without testing types, and why each signature here must agree with the format strings they use.
constexpr char kIntrospection[] = R"(<node>
<interface name='org.kde.StatusNotifierItem'>
  <property name='Category' type='s' access='read'/>
  <property name='Id' type='s' access='read'/>
  <property name='Title' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='WindowId' type='i' access='read'/>
  <property name='IconThemePath' type='s' access='read'/>
  <property name='IconName' type='s' access='read'/>
  <property name='IconPixmap' type='a(iiay)' access='read'/>
  <property name='OverlayIconName' type='s' access='read'/>
  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionIconName' type='s' access='read'/>
  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionMovieName' type='s' access='read'/>
  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>
  <property name='ItemIsMenu' type='b' access='read'/>
  <property name='Menu' type='o' access='read'/>
  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>
  <signal name='NewTitle'/>
  <signal name='NewIcon'/>
  <signal name='NewAttentionIcon'/>
  <signal name='NewOverlayIcon'/>
  <signal name='NewToolTip'/>
  <signal name='NewStatus'><arg name='status' type='s'/></signal>
</interface>
<interface name='com.canonical.dbusmenu'>
  <property name='Version' type='u' access='read'/>
  <property name='TextDirection' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='IconThemePath' type='as' access='read'/>
  <method name='GetLayout'>
    <arg name='parentId' type='i' direction='in'/>
    <arg name='recursionDepth' type='i' direction='in'/>
    <arg name='propertyNames' type='as' direction='in'/>
    <arg name='revision' type='u' direction='out'/>
    <arg name='layout' type='(ia{sv}av)' direction='out'/>
  </method>
  <method name='GetGroupProperties'>
    <arg name='ids' type='ai' direction='in'/>
    <arg name='propertyNames' type='as' direction='in'/>
    <arg name='properties' type='a(ia{sv})' direction='out'/>
  </method>
  <method name='GetProperty'>
    <arg name='id' type='i' direction='in'/>
    <arg name='name' type='s' direction='in'/>
    <arg name='value' type='v' direction='out'/>
  </method>
  <method name='Event'>
    <arg name='id' type='i' direction='in'/>
    <arg name='eventId' type='s' direction='in'/>
    <arg name='data' type='v' direction='in'/>
    <arg name='timestamp' type='u' direction='in'/>
  </method>
  <method name='EventGroup'>
    <arg name='events' type='a(isvu)' direction='in'/>
    <arg name='idErrors' type='ai' direction='out'/>
  </method>
  <method name='AboutToShow'>
    <arg name='id' type='i' direction='in'/>
    <arg name='needUpdate' type='b' direction='out'/>
  </method>
  <method name='AboutToShowGroup'>
    <arg name='ids' type='ai' direction='in'/>
    <arg name='updatesNeeded' type='ai' direction='out'/>
    <arg name='idErrors' type='ai' direction='out'/>
  </method>
  <signal name='ItemsPropertiesUpdated'>
    <arg name='updatedProps' type='a(ia{sv})'/>
    <arg name='removedProps' type='a(ias)'/>
  </signal>
  <signal name='LayoutUpdated'><arg name='revision' type='u'/><arg name='parent' type='i'/></signal>
  <signal name='ItemActivationRequested'><arg name='id' type='i'/><arg name='timestamp' type='u'/></signal>
</interface>
</node>)";

constexpr char kTitle[] = "VRN Companion";
constexpr int kRootId = 0;
// A watcher that refuses the item or does not answer (one that has taken
// its name but serves its object a moment later, as a panel starting with
// the session does) is asked again after a pause that doubles each time, up
// to the last; after the last attempt the item waits for the next watcher.
constexpr guint kFirstRetryMs = 250;
constexpr guint kLongestRetryMs = 4000;
constexpr int kRegisterAttempts = 10;
constexpr int kRegisterTimeoutMs = 5000;

// One entry of an "a(iiay)" property. The bytes keep the alpha, red, green, blue order that
// icoPixels delivers, so they go out without conversion.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;
};

// The dbusmenu label marks a mnemonic with an underscore; the program's
// titles mean theirs literally.
std::string menuLabel(const std::string& title) {
  // Each underscore is doubled: "a_b" becomes "a__b", which a panel shows as "a_b" with no
  // mnemonic.
  std::string label;
  for (char c : title) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

// An empty list means every property is wanted, so callers pass {} to get them all.
bool wanted(const std::vector<std::string>& names, const char* name) {
  if (names.empty()) return true;
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// The properties of one item as dbusmenu names them, those asked for only
// (all when the list is empty).
GVariant* itemProperties(const TrayEntry& entry, const std::vector<std::string>& names) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // Callers create the value before it is known whether it was asked for. The builder takes over a
  // wanted value's floating reference.
  const auto put = [&](const char* name, GVariant* value) {
    if (wanted(names, name)) {
      g_variant_builder_add(&props, "{sv}", name, value);
    } else {
      // An unwanted value still has a floating reference that nobody owns; sinking it and dropping
      // it at once frees it.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  put("visible", g_variant_new_boolean(entry.visible));
  // A separator has just "visible" and "type". Returning here keeps the label, enabled and toggle
  // properties off it.
  if (entry.kind == TrayItemKind::separator) {
    put("type", g_variant_new_string("separator"));
    return g_variant_builder_end(&props);
  }
  put("label", g_variant_new_string(menuLabel(entry.title).c_str()));
  put("enabled", g_variant_new_boolean(entry.enabled));
  if (entry.kind == TrayItemKind::check) {
    put("toggle-type", g_variant_new_string("checkmark"));
    put("toggle-state", g_variant_new_int32(entry.checked ? 1 : 0));
  }
  return g_variant_builder_end(&props);
}

GVariant* rootProperties(const std::vector<std::string>& names) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (wanted(names, "children-display")) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  }
  return g_variant_builder_end(&props);
}

// The "&s" format lends pointers into the array, and emplace_back copies the text, so the result
// stays valid after the caller unrefs the array.
std::vector<std::string> stringsOf(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

std::vector<int> intsOf(GVariant* array) {
  std::vector<int> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  gint32 i = 0;
  while (g_variant_iter_next(&iter, "i", &i)) out.push_back(i);
  return out;
}

// The result is floating, so the g_variant_new call it is passed to with "@ai" takes ownership of
// it.
GVariant* intArray(const std::vector<int>& values) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("ai"));
  for (int v : values) g_variant_builder_add(&builder, "i", v);
  return g_variant_builder_end(&builder);
}

GVariant* pixmapArray(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const Pixmap& p : pixmaps) {
    // The bytes are copied into the variant, so the pixmaps may be replaced as soon as this
    // function has returned.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// The icon in every size the panel is offered; empty when the .ico holds
// no image that can be read as pixels.
std::vector<Pixmap> pixmapsOf(std::span<const unsigned char> ico) {
  std::vector<Pixmap> pixmaps;
  for (int size : kSniPixmapSizes) {
    auto image = icoPixels(ico, size);
    // One size that cannot be read discards the whole set. setIcon takes the empty result as a
    // sign to keep the old picture, so a half-filled set is never shown.
    if (!image.ok()) return {};
    ArgbImage pixels = std::move(image).value();
    // The image closest to each size is sent as it is: the panel scales.
    bool seen = false;
    // Two wanted sizes can pick the same image: if both settle on the 32-pixel one, it is added
    // the first time and skipped the second. Width alone decides.
    for (const Pixmap& p : pixmaps) seen = seen || p.width == pixels.width;
    if (!seen) pixmaps.push_back({pixels.width, pixels.height, std::move(pixels.argb)});
  }
  return pixmaps;
}

class StatusNotifierTray final : public GLibTray {
 public:
  explicit StatusNotifierTray(std::span<const unsigned char> firstIcon) : pixmaps_(pixmapsOf(firstIcon)) {}

  ~StatusNotifierTray() override {
    if (ready_.joinable()) {
      // When the ready callback itself destroys the tray, this runs on ready_, and a thread cannot
      // join itself, so it is detached. One of the two must happen, because destroying a joinable
      // std::thread terminates the program.
      if (ready_.get_id() == std::this_thread::get_id()) {
        ready_.detach();
      } else {
        ready_.join();
      }
    }
  }

  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    onExit_ = std::move(onExit);
    loop_ = g_main_loop_new(nullptr, FALSE);
    bus_ = status_notifier::sessionBus();
    startSyncing();
    ready_ = std::thread([ready = std::move(onReady)] {
      if (ready) ready();
    });
    g_main_loop_run(loop_);
    stopSyncing();
    if (bus_ != nullptr) {
      // What was said last (the item leaving) reaches the bus before the
      // program goes on to end.
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  void setIcon(std::span<const unsigned char> ico) override {
    // The .ico is decoded before the lock is taken, so the mutex is held just for the swap.
    std::vector<Pixmap> pixmaps = pixmapsOf(ico);
    if (pixmaps.empty()) return;  // a damaged icon keeps the previous picture
    MutexLock lock(mutex_);
    pixmaps_ = std::move(pixmaps);
    // sync compares this count with shownIconRevision_. Three calls before the next sync move it
    // from 0 to 3 and lead to a single NewIcon signal.
    ++iconRevision_;
    scheduleLocked();
  }

  // The icon shows while the watcher has taken the item's registration and
  // has a host to draw it: a bus name alone is seen by no panel.
  bool iconShown() override {
    {
      // The lock ends with this block, before the bus is asked, so loop handlers that need mutex_
      // do not wait for that answer. Testing quitRequested_ makes the answer no as soon as
      // quitting is asked for, before finish has cleared registered_.
      MutexLock lock(mutex_);
      if (!registered_ || quitRequested_) return false;
    }
    // This can run on any thread, so it takes its own reference to the connection instead of
    // reading bus_, which belongs to the loop's thread.
    GDBusConnection* bus = status_notifier::sessionBus();
    if (bus == nullptr) return false;
    const std::optional<bool> hosted = status_notifier::hostRegistered(bus);
    g_object_unref(bus);
    // No answer about a host counts as no host.
    return hosted.value_or(false);
  }

 private:
  // --- Publishing on the bus (the loop's thread) ---

  // Serves both objects, takes the item's bus name and follows the watcher,
  // which the item registers with once both are there.
  void publish() {
    published_ = true;
    registering_ = g_cancellable_new();
    GError* error = nullptr;
    nodeInfo_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (nodeInfo_ == nullptr) {
      g_clear_error(&error);
      return;
    }
    static const GDBusInterfaceVTable itemTable = {
        &StatusNotifierTray::onItemCall, &StatusNotifierTray::onItemProperty, nullptr, {}};
    static const GDBusInterfaceVTable menuTable = {
        &StatusNotifierTray::onMenuCall, &StatusNotifierTray::onMenuProperty, nullptr, {}};
    itemObject_ = g_dbus_connection_register_object(bus_, kSniItemPath,
                                                    g_dbus_node_info_lookup_interface(nodeInfo_, kItemInterface),
                                                    &itemTable, this, nullptr, nullptr);
    menuObject_ = g_dbus_connection_register_object(bus_, kSniMenuPath,
                                                    g_dbus_node_info_lookup_interface(nodeInfo_, kMenuInterface),
                                                    &menuTable, this, nullptr, nullptr);
    busName_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    nameOwner_ = g_bus_own_name_on_connection(bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                              &StatusNotifierTray::onNameAcquired, &StatusNotifierTray::onNameLost,
                                              this, nullptr);
    watcherWatch_ = g_bus_watch_name_on_connection(bus_, status_notifier::kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &StatusNotifierTray::onWatcherAppeared,
                                                   &StatusNotifierTray::onWatcherVanished, this, nullptr);
  }

  static void onNameAcquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->nameOwned_ = true;
    tray->registerWithWatcher();
  }

  static void onNameLost(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->nameOwned_ = false;
    tray->stopRegistering();
  }

  // A watcher that restarts (the panel crashed or was replaced) knows no
  // items: each one registers again when it appears.
  static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->watcherPresent_ = true;
    tray->registerWithWatcher();
  }

  static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->watcherPresent_ = false;
    tray->stopRegistering();
  }

  // A first attempt, as the name or a new watcher comes.
  void registerWithWatcher() {
    stopRegistering();
    attempts_ = 0;
    askWatcher();
  }

  void askWatcher() {
    if (!nameOwned_ || !watcherPresent_ || finished_) return;
    ++attempts_;
    g_dbus_connection_call(bus_, status_notifier::kWatcher, status_notifier::kWatcherPath, status_notifier::kWatcher,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, registering_,
                           &StatusNotifierTray::onRegistered, this);
  }

  static void onRegistered(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // A cancelled call belongs to a watcher that went, or to a tray that
    // has ended: `self` may be gone.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (cancelled) return;
    auto* tray = static_cast<StatusNotifierTray*>(self);
    if (reply != nullptr) {
      g_variant_unref(reply);
      MutexLock lock(tray->mutex_);
      tray->registered_ = true;
      return;
    }
    tray->retryLater();
  }

  void retryLater() {
    if (attempts_ >= kRegisterAttempts || !nameOwned_ || !watcherPresent_ || finished_) return;
    const guint pause = std::min(kFirstRetryMs << std::min(attempts_ - 1, 8), kLongestRetryMs);
    retry_ = g_timeout_add(
        pause,
        [](gpointer self) {
          auto* tray = static_cast<StatusNotifierTray*>(self);
          tray->retry_ = 0;
          tray->askWatcher();
          return gboolean(G_SOURCE_REMOVE);
        },
        this);
  }

  // The item is not registered (any more): a call under way is dropped and
  // no attempt is pending.
  void stopRegistering() {
    if (retry_ != 0) g_source_remove(retry_);
    retry_ = 0;
    if (registering_ != nullptr) {
      g_cancellable_cancel(registering_);
      g_object_unref(registering_);
      registering_ = g_cancellable_new();
    }
    MutexLock lock(mutex_);
    registered_ = false;
  }

  // Takes over a floating `parameters` on both paths: GDBus consumes it when the signal is sent,
  // and it is freed here when the signal is dropped. Null stands for a signal without arguments.
  // Signals are dropped when there is no bus, when publishing failed and after finish.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    if (bus_ == nullptr || nodeInfo_ == nullptr) {
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
      return;
    }
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
  }

  // --- Keeping the panel up to date (the loop's thread) ---

  void sync() override {
    std::string tooltip;
    unsigned iconRevision = 0;
    bool quitting = false;
    bool show = false;
    {
      MutexLock lock(mutex_);
      tooltip = tooltip_;
      iconRevision = iconRevision_;
      quitting = quitRequested_;
      show = showRequested_;
    }
    if (iconRevision != shownIconRevision_) {
      shownIconRevision_ = iconRevision;
      emit(kSniItemPath, kItemInterface, "NewIcon", nullptr);
    }
    if (tooltip != shownTooltip_) {
      shownTooltip_ = tooltip;
      emit(kSniItemPath, kItemInterface, "NewToolTip", nullptr);
    }
    syncMenu(model_.entries());
    // The item goes on the bus with the menu and the left click the program
    // set up before it asked.
    if (show && !published_ && !quitting && bus_ != nullptr) publish();
    if (quitting) finish();
  }

  // Items that come or that are shown or hidden change the layout; any
  // other change is sent as the changed items' properties.
  void syncMenu(std::vector<TrayEntry> entries) {
    // Entries are compared by position. With three shown and four now, the count alone marks the
    // layout as changed, and the loop compares the first three.
    bool layoutChanged = entries.size() != shown_.size();
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    bool anyUpdated = false;
    for (std::size_t i = 0; i < shown_.size() && i < entries.size(); ++i) {
      const TrayEntry& was = shown_[i];
      const TrayEntry& now = entries[i];
      // A change of visibility by itself adds nothing to `updated`; the panel fetches the layout
      // again, and layout leaves hidden items out.
      if (was.visible != now.visible) layoutChanged = true;
      if (was.title != now.title || was.enabled != now.enabled || was.checked != now.checked) {
        g_variant_builder_add(&updated, "(i@a{sv})", now.handle, itemProperties(now, {}));
        anyUpdated = true;
      }
    }
    // Replaced before the signals are sent, so a panel that reacts to them by asking is answered
    // with the new entries. `was` and `now` must not be used past this point.
    shown_ = std::move(entries);
    if (anyUpdated) {
      emit(kSniMenuPath, kMenuInterface, "ItemsPropertiesUpdated",
           g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                         g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
    } else {
      // g_variant_builder_end was not called on this path, so the builder's memory has to be
      // released explicitly.
      g_variant_builder_clear(&updated);
    }
    if (layoutChanged) {
      // Raised before the signal so that the revision announced is the one GetLayout returns. The
      // first change sends 1.
      ++layoutRevision_;
      emit(kSniMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", layoutRevision_, kRootId));
    }
  }

  // Item n sits at index n - 1: id 1 is shown_[0], and id 3 with two items shown gives null. The
  // root's id also gives null, so callers test for kRootId first. The pointer is valid only until
  // syncMenu replaces shown_.
  const TrayEntry* shownEntry(int id) const {
    if (id < 1 || static_cast<std::size_t>(id) > shown_.size()) return nullptr;
    return &shown_[static_cast<std::size_t>(id) - 1];
  }

  // The item leaves the panel: the name that goes tells the watcher to
  // forget it.
  void finish() {
    if (finished_) return;
    finished_ = true;
    stopRegistering();
    if (registering_ != nullptr) g_object_unref(registering_);
    registering_ = nullptr;
    if (watcherWatch_ != 0) g_bus_unwatch_name(watcherWatch_);
    if (nameOwner_ != 0) g_bus_unown_name(nameOwner_);
    if (itemObject_ != 0) g_dbus_connection_unregister_object(bus_, itemObject_);
    if (menuObject_ != 0) g_dbus_connection_unregister_object(bus_, menuObject_);
    watcherWatch_ = nameOwner_ = itemObject_ = menuObject_ = 0;
    if (nodeInfo_ != nullptr) g_dbus_node_info_unref(nodeInfo_);
    nodeInfo_ = nullptr;
    if (onExit_) onExit_();
    g_main_loop_quit(loop_);
  }

  // --- What the panel asks (the loop's thread) ---

  static GVariant* onItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer self) {
    return static_cast<StatusNotifierTray*>(self)->itemProperty(name);
  }

  // GDBus asks only for properties listed in kIntrospection. The last line therefore serves the
  // listed string properties that have no branch of their own; a new property of another type
  // needs a branch before it, or its reply would have the wrong type.
  GVariant* itemProperty(const std::string& name) {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("vrn-companion");
    if (name == "Title") return g_variant_new_string(kTitle);
    if (name == "Status") return g_variant_new_string(finished_ ? "Passive" : "Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") {
      // setIcon can swap pixmaps_ from another thread. pixmapArray copies the bytes, so the lock
      // is needed only until this returns.
      MutexLock lock(mutex_);
      return pixmapArray(pixmaps_);
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmapArray({});
    if (name == "ToolTip") {
      // The four parts are icon name, icon pixels, title and text. The tooltip goes in the title,
      // and the text stays empty.
      return g_variant_new("(s@a(iiay)ss)", "", pixmapArray({}), shownTooltip_.c_str(), "");
    }
    // With no left-click handler the item declares itself a pure menu, which tells the panel to
    // open the menu on a left click too.
    if (name == "ItemIsMenu") return g_variant_new_boolean(!leftClickHandler());
    if (name == "Menu") return g_variant_new_object_path(kSniMenuPath);
    return g_variant_new_string("");  // the icon names: the icon travels as pixels
  }

  static void onItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    // A left click on the icon; the panel opens the menu itself on a right
    // click (ContextMenu is only its notice), and scrolling means nothing.
    if (g_strcmp0(method, "Activate") == 0) tray->leftClicked();
    // None of the item's four methods returns anything, so one empty reply serves them all.
    // Activate's handler runs before it on the loop's thread, so a slow handler delays the reply
    // and everything else on the loop.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void leftClicked() {
    // The handler is kept in a local, so the function tested is the same one that is called.
    if (const std::function<void()> handler = leftClickHandler()) handler();
  }

  static GVariant* onMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer) {
    if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
    if (g_strcmp0(name, "TextDirection") == 0) return g_variant_new_string("ltr");
    if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);  // IconThemePath: no icons by name
  }

  static void onMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    GVariant* reply = tray->menuCall(method, parameters);
    // Each call needs exactly one reply. A null from menuCall becomes the D-Bus error here, so the
    // methods below report a missing item simply by returning null.
    if (reply == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                 "no such menu item");
    } else {
      g_dbus_method_invocation_return_value(invocation, reply);
    }
  }

  // The reply's tuple; null for a call about items that do not exist.
  GVariant* menuCall(const std::string& method, GVariant* parameters) {
    if (method == "GetLayout") return layout(parameters);
    if (method == "GetGroupProperties") return groupProperties(parameters);
    if (method == "GetProperty") return property(parameters);
    if (method == "Event") return event(parameters);
    if (method == "EventGroup") return eventGroup(parameters);
    if (method == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(parameters, "(i)", &id);
      if (id != kRootId && shownEntry(id) == nullptr) return nullptr;
      return g_variant_new("(b)", FALSE);  // the menu is always up to date
    }
    if (method == "AboutToShowGroup") {
      GVariant* ids = g_variant_get_child_value(parameters, 0);
      std::vector<int> unknown;
      // No item ever needs an update, so the first list is empty and only unknown ids are
      // reported: with three items, ids 0, 2 and 9 give [9].
      for (int id : intsOf(ids)) {
        if (id != kRootId && shownEntry(id) == nullptr) unknown.push_back(id);
      }
      g_variant_unref(ids);
      return g_variant_new("(@ai@ai)", intArray({}), intArray(unknown));
    }
    return nullptr;
  }

  // The menu has one level: the root and its items, hidden ones left out.
  GVariant* layout(GVariant* parameters) {
    gint32 parent = 0;
    gint32 depth = 0;
    GVariant* namesVariant = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &namesVariant);
    const std::vector<std::string> names = stringsOf(namesVariant);
    g_variant_unref(namesVariant);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Builds one leaf: id, properties and an empty list of children, since items have no submenus.
    const auto node = [&names](const TrayEntry& entry) {
      return g_variant_new("(i@a{sv}@av)", entry.handle, itemProperties(entry, names),
                           g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
    };
    if (parent != kRootId) {
      const TrayEntry* entry = shownEntry(parent);
      // The child list is not used when a single item is asked for, so its builder is cleared
      // before either return.
      g_variant_builder_clear(&children);
      if (entry == nullptr) return nullptr;
      return g_variant_new("(u@(ia{sv}av))", layoutRevision_, node(*entry));
    }
    // Depth 0 asks for the root alone. Any other value, including -1 for no limit, gives the same
    // result because there is just one level below it.
    if (depth != 0) {
      for (const TrayEntry& entry : shown_) {
        if (entry.visible) g_variant_builder_add(&children, "v", node(entry));
      }
    }
    // The "av" in the format accepts the builder itself and ends it, so `children` needs no
    // separate clean-up.
    return g_variant_new("(u(i@a{sv}av))", layoutRevision_, kRootId, rootProperties(names), &children);
  }

  GVariant* groupProperties(GVariant* parameters) {
    GVariant* ids = nullptr;
    GVariant* namesVariant = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &namesVariant);
    const std::vector<std::string> names = stringsOf(namesVariant);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    // Unknown ids are left out of the reply instead of failing the whole call.
    for (int id : intsOf(ids)) {
      if (id == kRootId) {
        g_variant_builder_add(&out, "(i@a{sv})", id, rootProperties(names));
      } else if (const TrayEntry* entry = shownEntry(id); entry != nullptr) {
        g_variant_builder_add(&out, "(i@a{sv})", id, itemProperties(*entry, names));
      }
    }
    g_variant_unref(ids);
    g_variant_unref(namesVariant);
    return g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out));
  }

  GVariant* property(GVariant* parameters) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    // Asking for a single name yields a dictionary with at most one entry, so the rules about
    // which item has which property stay in itemProperties.
    GVariant* props = id == kRootId               ? rootProperties({name})
                      : shownEntry(id) != nullptr ? itemProperties(*shownEntry(id), {name})
                                                  : nullptr;
    if (props == nullptr) return nullptr;
    g_variant_ref_sink(props);
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
    // The item exists but lacks this property, such as "label" on a separator; the caller gets the
    // same error as for an unknown id.
    if (value == nullptr) return nullptr;
    return g_variant_new("(v)", value);
  }

  GVariant* event(GVariant* parameters) {
    gint32 id = 0;
    const gchar* kind = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &kind, nullptr, nullptr);
    if (!handleEvent(id, kind)) return nullptr;
    return g_variant_new("()");
  }

  // Hosts send their events in groups; the ids that name no item come back.
  GVariant* eventGroup(GVariant* parameters) {
    GVariant* events = g_variant_get_child_value(parameters, 0);
    std::vector<int> unknown;
    const gsize count = g_variant_n_children(events);
    for (gsize i = 0; i < count; ++i) {
      gint32 id = 0;
      const gchar* kind = nullptr;
      g_variant_get_child(events, i, "(i&svu)", &id, &kind, nullptr, nullptr);
      if (!handleEvent(id, kind)) unknown.push_back(id);
    }
    g_variant_unref(events);
    // Only a group in which every id is unknown fails as a whole. With three items, events for 2
    // and 9 return [9], while one for 9 alone gives an error. An empty group succeeds with an
    // empty list.
    if (count > 0 && unknown.size() == count) return nullptr;
    return g_variant_new("(@ai)", intArray(unknown));
  }

  // False for an id that names no item. Only a click counts, and only on
  // an item the program offers now: a panel showing a stale menu cannot
  // click an item that is greyed or hidden meanwhile.
  bool handleEvent(int id, const std::string& kind) {
    // Events on the root are accepted and ignored, as are events other than a click on an item.
    // The id is checked before the kind, so an unknown id is reported whatever the event was.
    if (id == kRootId) return true;
    if (shownEntry(id) == nullptr) return false;
    if (kind != "clicked") return true;
    // Read from the model, not from shown_, because the model may already hold a change that sync
    // has not passed on.
    const auto entry = model_.entry(id);
    if (entry && entry->clickable()) clicks_.click(id);
    return true;
  }

  std::vector<Pixmap> pixmaps_ GUARDED_BY(mutex_);
  unsigned iconRevision_ GUARDED_BY(mutex_) = 0;
  bool registered_ GUARDED_BY(mutex_) = false;  // the watcher accepted the item

  // The loop's thread only.
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* nodeInfo_ = nullptr;
  std::string busName_;
  guint itemObject_ = 0;
  guint menuObject_ = 0;
  guint nameOwner_ = 0;
  guint watcherWatch_ = 0;
  bool published_ = false;
  bool nameOwned_ = false;
  bool watcherPresent_ = false;
  int attempts_ = 0;  // registrations asked of the present watcher
  guint retry_ = 0;   // the pending attempt's timer
  GCancellable* registering_ = nullptr;
  std::vector<TrayEntry> shown_;  // the menu as the panel was last told it
  unsigned layoutRevision_ = 0;
  unsigned shownIconRevision_ = 0;
  std::string shownTooltip_;
  bool finished_ = false;
  std::function<void()> onExit_;

  // run does not wait for this thread; the destructor does, so the ready callback may still be
  // running after run has returned.
  std::thread ready_;
};

}  // namespace

// Only decodes the icon; the bus is not touched until run. An icon that cannot be read still gives
// a tray, with an empty IconPixmap until setIcon supplies a readable one.
std::unique_ptr<Tray> makeStatusNotifierTray(std::span<const unsigned char> firstIcon) {
  return std::make_unique<StatusNotifierTray>(firstIcon);
}

}  // namespace vrn
