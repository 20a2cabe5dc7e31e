// The StatusNotifierItem tray as a panel sees it: a watcher of the test's
// own on a private session bus, and a host on a connection of its own that
// calls the item as panels do. tests/CMakeLists.txt runs these under
// dbus-run-session.

#include "desktop/sni_tray_linux.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop/bus_service_linux.h"
#include "ui/assets.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;

// The tray runs inside the test program, so its process id is the test's own: for process 4321 the
// name is org.kde.StatusNotifierItem-4321-1.
std::string itemBusName() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

// The session's watcher with a registered host; keeps the names items
// register. With `objectLater` it takes its name that long before it
// serves its object, as a panel's watcher may while the session starts.
class Watcher {
 public:
  explicit Watcher(std::chrono::milliseconds objectLater = {})
      : service_(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", test::kStatusNotifierWatcherXml,
            [this](const std::string& method, GVariant* parameters) -> GVariant* {
              if (method == "RegisterStatusNotifierItem") {
                const gchar* name = nullptr;
                g_variant_get(parameters, "(&s)", &name);
                std::lock_guard lock(mutex_);
                registered_.emplace_back(name);
              }
              return nullptr;
            },
            [](const std::string&) { return g_variant_new_boolean(TRUE); }, objectLater) {}
  bool ready() { return service_.ready(); }
  std::vector<std::string> registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> registered_;
  test::BusService service_;  // last: it calls back into the fields above
};

// A panel's side: calls on a bus connection of its own, and the item's
// signals as they arrive.
class Host {
 public:
  // Waits until the thread has tried to connect, so connected() gives a final answer as soon as
  // the object exists. The wait also keeps the local promise alive while the thread still refers
  // to it.
  Host() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> started;
    thread_ = std::thread([this, &started] {
      // Signals are delivered to the context that is the thread's default when subscribing, so
      // this must come before the subscription for the loop below to deliver them.
      g_main_context_push_thread_default(context_);
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      // g_bus_get_sync would return the connection shared by the whole process. A connection made
      // from the address has a bus name of its own, so the host is a separate client as a real
      // panel is.
      bus_ =
          g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
      g_free(address);
      if (bus_ != nullptr) {
        // The null filters match any sender, interface, signal name and path. A signal is kept as
        // its path and name, such as "/MenuBar LayoutUpdated", the form heard() compares with.
        g_dbus_connection_signal_subscribe(
            bus_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* signal, GVariant*,
               gpointer self) { static_cast<Host*>(self)->record(std::string(path) + " " + signal); },
            this, nullptr);
      }
      started.set_value();
      // Entered without a connection too, so the destructor can end the thread in the same way in
      // both cases.
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    started.get_future().wait();
  }
  // The thread works with the loop and the context until it ends, so they are released after the
  // join.
  ~Host() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return gboolean(G_SOURCE_REMOVE);
        },
        loop_);
    thread_.join();
    if (bus_ != nullptr) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool connected() const { return bus_ != nullptr; }

  // The reply, or the error's name in `error`.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
                 std::string* error = nullptr) {
    GError* failure = nullptr;
    // Blocks the calling thread for at most 5 seconds. A floating `parameters` is consumed by the
    // call, while one the caller holds a reference to can be sent again. The caller must release
    // the reply, which is null after an error.
    GVariant* reply = g_dbus_connection_call_sync(bus_, itemBusName().c_str(), path, interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (failure != nullptr) {
      if (error != nullptr) {
        // An error sent by the item carries a D-Bus name such as
        // com.canonical.dbusmenu.Error.UnknownId. The plain message is the fallback where there is
        // no such name.
        gchar* name = g_dbus_error_get_remote_error(failure);
        *error = name != nullptr ? name : failure->message;
        g_free(name);
      }
      g_error_free(failure);
    }
    return reply;
  }

  GVariant* menu(const char* method, GVariant* parameters, std::string* error = nullptr) {
    return call(kSniMenuPath, "com.canonical.dbusmenu", method, parameters, error);
  }

  // Get wraps the value in a variant of its own. The unwrapped value has its own reference, so it
  // stays valid after the reply is released, and the caller must release it.
  GVariant* itemProperty(const char* name) {
    GVariant* reply = call(kSniItemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // The menu as the panel would draw it: "---" for a separator, "[x]"/"[ ]"
  // before check items, "(off)" after greyed ones.
  std::vector<std::string> rows() {
    std::vector<std::string> rows;
    // Asks for the tree below the root item 0, at any depth (-1), with all properties, which is
    // what an empty list of names means.
    GVariant* reply = menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // A row that no test expects, so a failed call cannot pass for an empty menu.
    if (reply == nullptr) return {"(no layout)"};
    GVariant* children = nullptr;
    // The reply is a revision and the root node, itself an id, its properties and its children.
    // Only the children are taken.
    g_variant_get(reply, "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* child = g_variant_get_child_value(children, i);
      // Children are boxed in variants, so each has to be opened before its fields can be read.
      GVariant* node = g_variant_get_variant(child);
      GVariant* props = g_variant_get_child_value(node, 1);
      const gchar* type = nullptr;
      // These values stand when the item does not send the property, since a menu may leave out
      // properties that have their default. A toggle state of -1 marks an item without a check
      // mark. The "visible" property is not looked at, so a hidden item is missing from the rows
      // only if the tray leaves it out of the layout.
      const gchar* label = "";
      gboolean enabled = TRUE;
      gint32 toggle = -1;
      g_variant_lookup(props, "label", "&s", &label);
      g_variant_lookup(props, "enabled", "b", &enabled);
      g_variant_lookup(props, "toggle-state", "i", &toggle);
      if (g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0) {
        rows.emplace_back("---");
      } else {
        // State 1 gives "[x] " and 0 gives "[ ] ", so an unchecked, greyed item "A" reads "[ ] A
        // (off)".
        std::string row = toggle == 1 ? "[x] " : toggle == 0 ? "[ ] " : "";
        row += label;
        if (!enabled) row += " (off)";
        rows.push_back(row);
      }
      g_variant_unref(props);
      g_variant_unref(node);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(reply);
    return rows;
  }

  // Waits until the menu shows these rows.
  bool shows(const std::vector<std::string>& expected) {
    // Changes reach the bus with some delay, so the menu is read up to 100 times with 50 ms
    // between, about 5 seconds.
    for (int i = 0; i < 100; ++i) {
      if (rows() == expected) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits for a signal ("PATH NAME") heard since the last forget().
  bool heard(const std::string& signal, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so a signal that came earlier counts too.
    // Call forget() before the change under test, or an old signal of the same name satisfies the
    // wait.
    return changed_.wait_for(lock, timeout, [&] {
      for (const std::string& s : signals_) {
        if (s == signal) return true;
      }
      return false;
    });
  }
  void forget() {
    std::lock_guard lock(mutex_);
    signals_.clear();
  }

 private:
  // Runs on the host's thread while the test waits in heard(), hence the lock and the wake-up.
  void record(std::string signal) {
    std::lock_guard lock(mutex_);
    signals_.push_back(std::move(signal));
    changed_.notify_all();
  }

  GMainContext* context_;
  GMainLoop* loop_;
  // Written by the thread before it fulfils the promise and read by others after the constructor's
  // wait, so it needs no lock.
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> signals_;
  std::thread thread_;
};

// Asks the bus itself whether anyone holds the name. A call that fails counts as not owned.
bool nameOwned(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned != FALSE;
}

// Runs the tray and calls `check` on its ready thread; the tray quits when
// the check returns. Ends the test program when the tray never ends.
template <class Check>
int runTray(Tray& tray, Check check) {
  // Looks at the stop request every 100 ms, 600 times, which makes 60 seconds. When run() returns,
  // the jthread's destructor requests the stop and joins, so a normal end costs about 100 ms at
  // most.
  std::jthread watchdog([](std::stop_token stop) {
    for (int i = 0; i < 600 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
    if (!stop.stop_requested()) {
      std::fprintf(stderr, "the tray did not end within 60 s\n");
      // Ends the process at once, because a tray thread that hangs could not be joined.
      std::_Exit(1);
    }
  });
  int exits = 0;
  tray.run(
      [&] {
        // A failed ASSERT inside the check returns from the check alone, so quit still follows and
        // run() can end.
        check();
        tray.quit();
      },
      [&] { ++exits; });
  return exits;
}

class StatusNotifierTray : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test registers the session's tray watcher, a name the user's own desktop may hold.
    if (std::getenv("VRN_TEST_PRIVATE_BUS") == nullptr) GTEST_SKIP() << "runs on a private session bus only";
  }
};

TEST_F(StatusNotifierTray, AHostsCallsReachTheProgramAndItsChangesReachTheHost) {
  Watcher watcher;
  ASSERT_TRUE(watcher.ready());
  Host host;
  ASSERT_TRUE(host.connected());
  auto tray = makeStatusNotifierTray(assets::vrn_icon_ico());
  std::atomic<int> leftClicks = 0;

  const int exits = runTray(*tray, [&] {
    const TrayItem state = tray->addItem("Starting_now", "");
    const TrayItem scan = tray->addItem("Last scan", "");
    tray->addSeparator();
    const TrayItem autostart = tray->addCheckItem("Start at sign-in", "", true);
    const TrayItem quit = tray->addItem("Quit", "");
    tray->setEnabled(state, false);
    tray->setVisible(scan, false);
    tray->setLeftClick([&] { ++leftClicks; });
    tray->showIcon();
    EXPECT_TRUE(host.shows({"Starting__now (off)", "---", "[x] Start at sign-in", "Quit"}));
    EXPECT_EQ(watcher.registered(), std::vector<std::string>{itemBusName()});
    EXPECT_TRUE(tray->iconShown());

    // Clicks as panels send them, one by one or in groups. A greyed item
    // is not clicked even when a panel with a stale menu sends the click.
    const auto event = [](TrayItem id) { return g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u); };
    const auto clicked = [&](TrayItem id) { return g_variant_ref_sink(event(id)); };
    const auto group = [&](TrayItem id) {
      GVariantBuilder events;
      g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
      g_variant_builder_add_value(&events, event(id));
      return g_variant_ref_sink(g_variant_new("(a(isvu))", &events));
    };
    struct Case {
      const char* name;
      std::vector<TrayItem> waitingFor;
      std::vector<std::pair<const char*, GVariant*>> calls;
      TrayItem expected;
    };
    const Case cases[] = {
        {"Event", {quit}, {{"Event", clicked(quit)}}, quit},
        {"EventGroup", {autostart}, {{"EventGroup", group(autostart)}}, autostart},
        {"a greyed item, then another", {state, quit}, {{"Event", clicked(state)}, {"Event", clicked(quit)}}, quit},
        {"a hidden item, then another", {scan, quit}, {{"EventGroup", group(scan)}, {"Event", clicked(quit)}}, quit},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto reader = std::async(std::launch::async, [&] { return tray->waitClick(c.waitingFor); });
      for (int i = 0; i < 100 && reader.wait_for(10ms) == std::future_status::timeout; ++i) {
        // A click while the reader is not yet waiting is lost: repeat the
        // calls until it has one.
        for (const auto& [method, parameters] : c.calls) {
          if (GVariant* reply = host.menu(method, parameters); reply != nullptr) g_variant_unref(reply);
        }
      }
      ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(reader.get(), c.expected);
      for (const auto& call : c.calls) g_variant_unref(call.second);
    }
    // The program, not the panel, decides the check mark.
    EXPECT_EQ(host.rows().at(2), "[x] Start at sign-in");

    // Calls about items that do not exist.
    std::string error;
    EXPECT_EQ(host.menu("Event", event(99), &error), nullptr);
    EXPECT_EQ(error, "com.canonical.dbusmenu.Error.UnknownId");
    const gint32 ids[] = {0, 99};
    GVariant* shown = host.menu("AboutToShowGroup",
                                g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, 4)));
    ASSERT_NE(shown, nullptr);
    gchar* printed = g_variant_print(shown, FALSE);
    EXPECT_STREQ(printed, "([], [99])");
    g_free(printed);
    g_variant_unref(shown);

    // A left click on the icon.
    if (GVariant* r = host.call(kSniItemPath, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10)))
      g_variant_unref(r);
    EXPECT_EQ(leftClicks, 1);

    // Changes reach the panel as changed properties and a new layout.
    host.forget();
    tray->setTitle(state, "Connected");
    tray->setEnabled(state, true);
    tray->setChecked(autostart, false);
    EXPECT_TRUE(host.heard("/MenuBar ItemsPropertiesUpdated", 5s));
    tray->setVisible(scan, true);
    EXPECT_TRUE(host.heard("/MenuBar LayoutUpdated", 5s));
    EXPECT_TRUE(host.shows({"Connected", "Last scan", "---", "[ ] Start at sign-in", "Quit"}));

    // The icon as pixels in two sizes, the tooltip as text.
    tray->setTooltip("VRN Companion 0.6.7");
    tray->setIcon(assets::vrn_icon_ico());
    EXPECT_TRUE(host.heard("/StatusNotifierItem NewToolTip", 5s));
    EXPECT_TRUE(host.heard("/StatusNotifierItem NewIcon", 5s));
    GVariant* pixmaps = host.itemProperty("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    std::vector<std::string> sizes;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
      gint32 width = 0, height = 0;
      GVariant* bytes = nullptr;
      g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
      sizes.push_back(std::to_string(width) + "x" + std::to_string(height) + ":" +
                      std::to_string(g_variant_n_children(bytes) / 4 / static_cast<gsize>(width)));
      g_variant_unref(bytes);
    }
    g_variant_unref(pixmaps);
    EXPECT_EQ(sizes, (std::vector<std::string>{"24x24:24", "48x48:48"}));
    GVariant* tooltip = host.itemProperty("ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* text = nullptr;
    g_variant_get_child(tooltip, 2, "&s", &text);
    EXPECT_STREQ(text, "VRN Companion 0.6.7");
    g_variant_unref(tooltip);
  });

  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(nameOwned(itemBusName())) << "the item leaves the bus at quit";
}

// Until the program shows the icon nothing of it is on the bus: a panel
// would show an empty menu, and read once (as the item registers) whether a
// left click opens the menu. Shown, it comes as the program set it up.
TEST_F(StatusNotifierTray, TheItemComesOnTheBusOnlyWhenShownAsTheProgramSetItUp) {
  for (const bool leftClick : {true, false}) {
    SCOPED_TRACE(leftClick ? "with a left-click handler" : "without one");
    Watcher watcher;
    ASSERT_TRUE(watcher.ready());
    Host host;
    ASSERT_TRUE(host.connected());
    auto tray = makeStatusNotifierTray(assets::vrn_icon_ico());
    runTray(*tray, [&] {
      tray->addItem("Starting ...", "");
      tray->addItem("Quit", "");
      std::this_thread::sleep_for(300ms);  // the loop's syncs have run
      EXPECT_FALSE(nameOwned(itemBusName()));
      EXPECT_TRUE(watcher.registered().empty());
      EXPECT_FALSE(tray->iconShown());

      if (leftClick) tray->setLeftClick([] {});
      tray->showIcon();
      for (int i = 0; i < 100 && watcher.registered().empty(); ++i) std::this_thread::sleep_for(50ms);
      ASSERT_EQ(watcher.registered(), std::vector<std::string>{itemBusName()});
      GVariant* itemIsMenu = host.itemProperty("ItemIsMenu");
      ASSERT_NE(itemIsMenu, nullptr);
      EXPECT_EQ(g_variant_get_boolean(itemIsMenu) != FALSE, !leftClick);
      g_variant_unref(itemIsMenu);
      EXPECT_EQ(host.rows(), (std::vector<std::string>{"Starting ...", "Quit"}));
    });
  }
}

TEST_F(StatusNotifierTray, ItRegistersWithEachWatcherThatComes) {
  auto tray = makeStatusNotifierTray(assets::vrn_icon_ico());
  runTray(*tray, [&] {
    tray->showIcon();
    EXPECT_FALSE(tray->iconShown()) << "no watcher yet";
    struct Case {
      const char* name;
      std::chrono::milliseconds objectLater;
    };
    // The last finds no object at its first registration, and at a few
    // more: the item asks again until it answers.
    const Case cases[] = {{"the first watcher", 0ms}, {"a restarted watcher", 0ms}, {"a watcher still starting", 2s}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Watcher watcher(c.objectLater);
      ASSERT_TRUE(watcher.ready());
      for (int i = 0; i < 200 && watcher.registered().empty(); ++i) std::this_thread::sleep_for(50ms);
      EXPECT_EQ(watcher.registered(), std::vector<std::string>{itemBusName()});
      for (int i = 0; i < 100 && !tray->iconShown(); ++i) std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(tray->iconShown());
    }
  });
}

}  // namespace
}  // namespace vrn
