// Notifications reach a notification service of the test's own on a private
// session bus (tests/CMakeLists.txt runs these under dbus-run-session), which
// records every Notify call and plays the player's click on one.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>

#include "base/paths.h"
#include "desktop/desktop.h"
#include "desktop/ico_file.h"
#include "desktop/main_loop_linux.h"
#include "desktop/notifications_linux.h"
#include "tests/support/base/sandbox.h"
#include "ui/assets.h"

namespace vrn {
namespace {

// GDBus checks incoming calls against this description, so Notify must arrive with exactly these
// argument types. The signals are not listed, as emitting them does not depend on it.
constexpr char kInterface[] = R"(<node><interface name='org.freedesktop.Notifications'>
  <method name='GetCapabilities'><arg type='as' direction='out'/></method>
  <method name='Notify'>
    <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
    <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
    <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
  </method>
</interface></node>)";

// call() fills the first four members by position, so their order must stay app, icon, summary,
// body.
struct Notification {
  std::string app, icon, summary, body;
  std::vector<std::string> actions;
  std::string desktopEntry;
  int imageWidth = 0, imageHeight = 0, imageChannels = 0;
  bool imageAlpha = false;
  std::vector<unsigned char> image;
  std::string sender;
  guint32 id = 0;
};

// The desktop's notification service as a test sees it, with or without
// the "body-markup" capability.
class NotificationService {
 public:
  explicit NotificationService(bool markup)
      : markup_(markup), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    // Started in the body, when every member exists, because serve() uses the mutex and the
    // condition variable declared after thread_.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Waits until the name is owned or has failed, so a test does not send before anyone listens.
    // Both flags are set under the mutex, so an outcome reached before the wait is seen too. After
    // 10 seconds it gives up, and ready() returns false.
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return owned_ || failed_; });
  }
  ~NotificationService() {
    // The loop has to end before the join, which would otherwise wait forever. Loop and context
    // are released only once serve() no longer uses them.
    endLoop(context_, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool ready() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  std::vector<Notification> received() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a test can go through it while the serving thread adds more.
    return received_;
  }

  // What the service sends when the player clicks the notification, or
  // when it goes: to the program that sent it, as desktops do.
  void click(const Notification& shown) { emit(shown, "ActionInvoked", g_variant_new("(us)", shown.id, "default")); }
  void close(const Notification& shown) { emit(shown, "NotificationClosed", g_variant_new("(uu)", shown.id, 2u)); }

 private:
  void serve() {
    // GDBus delivers method calls and name changes to the context that is the thread's default at
    // registration. Pushing it first brings the callbacks to this thread's loop, so they run while
    // the test thread is blocked in toast().
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    // A connection of its own, as the desktop's service is another process.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = address == nullptr
                               ? nullptr
                               : g_dbus_connection_new_for_address_sync(
                                     address,
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, nullptr);
    g_free(address);
    {
      // Published under the lock because emit() reads it from the test's thread.
      std::lock_guard lock(mutex_);
      bus_ = bus;
    }
    static const GDBusInterfaceVTable vtable = {&NotificationService::call, nullptr, nullptr, {}};
    guint owner = 0;
    guint object = 0;
    // The object is registered before the name is requested, so a client that finds the name finds
    // the object behind it as well.
    if (bus != nullptr && node != nullptr &&
        (object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                                    this, nullptr, nullptr)) != 0) {
      owner = g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &NotificationService::acquired, &NotificationService::lost, this, nullptr);
    } else {
      fail();
    }
    g_main_loop_run(loop_);
    // Undone in reverse order: the name, then the object, then the connection both depend on.
    if (owner != 0) g_bus_unown_name(owner);
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  void emit(const Notification& shown, const char* signal, GVariant* parameters) {
    GDBusConnection* bus = nullptr;
    {
      std::lock_guard lock(mutex_);
      bus = bus_;
    }
    // A failed ASSERT leaves only this function; the test goes on, marked as failed.
    ASSERT_NE(bus, nullptr);
    ASSERT_TRUE(g_dbus_connection_emit_signal(bus, shown.sender.c_str(), "/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", signal, parameters, nullptr));
    // Returns once the signal has been written out, so that it does not linger in the connection's
    // queue.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }

  void fail() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
  }
  static void acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* service = static_cast<NotificationService*>(self);
    std::lock_guard lock(service->mutex_);
    service->owned_ = true;
    service->changed_.notify_all();
  }
  // Also called when the name already belongs to another connection, so the constructor stops
  // waiting at once instead of after 10 seconds.
  static void lost(GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationService*>(self)->fail(); }

  // Answers both methods on the serving thread. A Notify call is taken apart, stored under the
  // lock and only then answered, so a sender that has its reply will find the notification in
  // received().
  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<NotificationService*>(self);
    if (g_str_equal(method, "GetCapabilities")) {
      const gchar* withMarkup[] = {"body", "body-markup", nullptr};
      const gchar* plain[] = {"body", nullptr};
      // The capability list is what tells the sender whether the body will be read as markup, and
      // so whether to escape it.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", service->markup_ ? withMarkup : plain));
      return;
    }
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // Strings taken with & point into parameters and are not freed; the struct copies them. The
    // iterator and the hints are owned here and released below. The nulls skip the second argument
    // and the last one, which no test looks at.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, nullptr, &icon, &summary, &body, &actions, &hints, nullptr);
    Notification shown{app, icon, summary, body};
    const gchar* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) shown.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) shown.desktopEntry = entry;
    if (GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"))) {
      gboolean alpha = FALSE;
      GVariant* pixels = nullptr;
      // Takes width, height, alpha flag, channel count and pixels, and skips the row stride and
      // the bits per sample.
      g_variant_get(image, "(iiibii@ay)", &shown.imageWidth, &shown.imageHeight, nullptr, &alpha, nullptr,
                    &shown.imageChannels, &pixels);
      shown.imageAlpha = alpha != FALSE;
      gsize size = 0;
      const auto* bytes = static_cast<const unsigned char*>(g_variant_get_fixed_array(pixels, &size, 1));
      // The bytes belong to pixels, so they are copied before it is released.
      shown.image.assign(bytes, bytes + size);
      g_variant_unref(pixels);
      g_variant_unref(image);
    }
    g_variant_unref(hints);
    shown.sender = sender;
    {
      std::lock_guard lock(service->mutex_);
      // Ids count up from 1: the entry at index 0 gets 1, the one at index 3 gets 4.
      shown.id = static_cast<guint32>(service->received_.size() + 1);
      service->received_.push_back(shown);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
  }

  const bool markup_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The flags, the connection and the list below are shared by the serving thread and the test's
  // thread, and are used under mutex_.
  bool owned_ = false;
  bool failed_ = false;
  GDBusConnection* bus_ = nullptr;
  std::vector<Notification> received_;
};

class LinuxNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    // On an ordinary session bus the notices would go to the user's own desktop. A skip in SetUp
    // keeps the test body from running.
    if (std::getenv("VRN_TEST_PRIVATE_BUS") == nullptr) GTEST_SKIP() << "runs on a private session bus only";
  }
};

TEST_F(LinuxNotifications, TextsArriveAsTheyAreAndTheBodyIsEscapedWhereItIsReadAsMarkup) {
  const std::string title = "Say \"hi\" to $HOME \\n -- <b>";
  const std::string text = "`id` costs 5g; rm -rf ~ &\nline two 'x' \\ \\t \xC3\xBC <b>&amp;</b>";
  for (const bool markup : {false, true}) {
    SCOPED_TRACE(markup ? "markup" : "plain text");
    // A new service in each round, since the capability is fixed for its lifetime; its destructor
    // gives up the name before the next round asks for it.
    NotificationService service(markup);
    ASSERT_TRUE(service.ready());
    makeDesktop()->toast(title, text, "");
    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app, "VRN Companion");
    EXPECT_EQ(received[0].summary, title);
    // With markup, an &amp; already in the text becomes &amp;amp;, so the reader sees what was
    // written. The summary is compared unescaped in both rounds.
    EXPECT_EQ(received[0].body, markup ? "`id` costs 5g; rm -rf ~ &amp;\nline two &apos;x&apos; \\ \\t \xC3\xBC "
                                         "&lt;b&gt;&amp;amp;&lt;/b&gt;"
                                       : text);
  }
}

TEST_F(LinuxNotifications, TextsThatAreNotUtf8AreShownWithReplacementCharacters) {
  NotificationService service(false);
  ASSERT_TRUE(service.ready());
  makeDesktop()->toast("Caf\xE9", "ok", "");
  const auto received = service.received();
  ASSERT_EQ(received.size(), 1u);
  // The lone byte E9 is not valid UTF-8. It turns into U+FFFD, whose UTF-8 form is EF BF BD, and
  // the text before it is kept.
  EXPECT_EQ(received[0].summary, "Caf\xEF\xBF\xBD");
}

// Waits, at most 10 s, for the condition.
template <class Condition>
bool eventually(Condition condition) {
  // The condition is checked first, so one that already holds costs no wait. It may run many times
  // and should only look at state.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(LinuxNotifications, ANoticeLooksLikeTheProgramsAndAClickOpensItsPageOrTheWindow) {
  // The browser is a stand-in that notes the address it was given.
  const test::Sandbox sandbox;
  const std::filesystem::path opened = sandbox / "opened";
  // The script appends a line for each call, so the file shows how often a page was opened and in
  // which order, not just the last address.
  const std::filesystem::path xdgOpen =
      sandbox.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + pathToUtf8(opened) + "'\n");
  std::filesystem::permissions(xdgOpen, std::filesystem::perms::owner_all);
  const test::ScopedEnv path("PATH", pathToUtf8(sandbox / "bin") + ":/usr/bin:/bin");
  const test::ScopedEnv display("DISPLAY", ":99");
  const auto openedPages = [&] { return std::filesystem::exists(opened) ? test::readFile(opened) : std::string(); };

  NotificationService service(false);
  ASSERT_TRUE(service.ready());
  const auto desktop = makeDesktop();
  // Atomic because the callback runs on another thread than the one polling it. The place is
  // stored before the count goes up, so whoever sees the count can rely on the place being there.
  std::atomic<int> windows = 0;
  std::mutex placesMutex;
  std::vector<std::string> places;  // where the window was opened, in order
  desktop->prepareNotifications(assets::vrn_icon_ico(), [&](const std::string& place) {
    std::lock_guard lock(placesMutex);
    places.push_back(place);
    ++windows;
  });
  // The four kinds of target, which the indexes of received follow: a web page, none at all, an
  // address that is no web page, and a place in the program's own page.
  desktop->toast("Varnhold", "Peacebloom is at 1g", "https://talvoweb.test/item/765");
  desktop->toast("VRN Companion", "keeps working in the background", "");
  desktop->toast("Varnhold", "an alert whose page is no web address", "file:///etc/passwd");
  desktop->toast("VRN Companion", "Varnhold.lua of A is cut off", "#restore=A%2FVarnhold-20240315-090501.lua");
  const auto received = service.received();
  ASSERT_EQ(received.size(), 4u);

  const Notification& alert = received[0];
  EXPECT_EQ(alert.app, "VRN Companion");
  EXPECT_EQ(alert.icon, "vrn-companion");
  EXPECT_EQ(alert.desktopEntry, "com.talvoweb.VrnCompanion");
  EXPECT_NE(std::find(alert.actions.begin(), alert.actions.end(), "default"), alert.actions.end());
  // The program's own icon, whose pixels travel in the service's order.
  const NotificationImage icon = notificationImage(assets::vrn_icon_ico());
  ASSERT_GT(icon.width, 0);
  EXPECT_EQ(std::make_tuple(alert.imageWidth, alert.imageHeight, alert.imageChannels, alert.imageAlpha),
            std::make_tuple(icon.width, icon.height, 4, true));
  EXPECT_EQ(alert.image, icon.rgba);
  // The same icon in ARGB order, as an independent reference for the channel order.
  const ArgbImage argb = icoPixels(assets::vrn_icon_ico(), icon.width).value();
  std::size_t opaque = 0;  // the first pixel that is not transparent
  while (opaque < argb.argb.size() && argb.argb[opaque] != 0xFF) opaque += 4;
  ASSERT_LT(opaque, argb.argb.size());
  // Alpha moves from the front to the back: ARGB bytes FF 10 20 30 must travel as 10 20 30 FF. An
  // opaque pixel is used, so the expected alpha is known.
  EXPECT_EQ(std::vector<unsigned char>(icon.rgba.begin() + opaque, icon.rgba.begin() + opaque + 4),
            std::vector<unsigned char>({argb.argb[opaque + 1], argb.argb[opaque + 2], argb.argb[opaque + 3], 0xFF}));

  service.click(alert);
  ASSERT_TRUE(eventually([&] { return !openedPages().empty(); }));
  EXPECT_EQ(openedPages(), "https://talvoweb.test/item/765\n");
  // A click with a web page opens that page and leaves the window alone.
  EXPECT_EQ(windows, 0);

  // Each click waits for its effect before the next one is sent, which keeps the order of places
  // predictable.
  service.click(received[1]);
  ASSERT_TRUE(eventually([&] { return windows == 1; })) << windows;
  service.click(received[2]);
  ASSERT_TRUE(eventually([&] { return windows == 2; })) << windows;
  service.click(received[3]);
  ASSERT_TRUE(eventually([&] { return windows == 3; })) << windows;
  {
    // A web page only goes to the browser; a place in the program's own page
    // opens the window there.
    std::lock_guard lock(placesMutex);
    // The file address is not passed on: its click opens the window with an empty place, like the
    // notice without a target. The last place arrives unchanged, with %2F still encoded.
    EXPECT_EQ(places, (std::vector<std::string>{"", "", "#restore=A%2FVarnhold-20240315-090501.lua"}));
  }

  // A second click, a click on a notice that has gone and a click on one of
  // another program open nothing.
  service.click(alert);
  // The click after this carries an id that was valid until the notice closed, so it shows that
  // closing makes the program forget it.
  service.close(received[1]);
  service.click(received[1]);
  Notification other = alert;
  // An id this service has not given out, standing for a notice of another program.
  other.id = 99;
  service.click(other);
  // That something does not happen cannot be waited for, so one more notice marks the end. Signals
  // of one connection arrive in order, so once its page is open, the clicks sent before it have
  // been received, and the exact comparisons below would show any effect.
  desktop->toast("Varnhold", "the last one", "https://talvoweb.test/item/1");
  service.click(service.received().back());
  ASSERT_TRUE(eventually([&] { return openedPages().find("item/1\n") != std::string::npos; }));
  EXPECT_EQ(openedPages(), "https://talvoweb.test/item/765\nhttps://talvoweb.test/item/1\n");
  EXPECT_EQ(windows, 3);
}

}  // namespace
}  // namespace vrn
