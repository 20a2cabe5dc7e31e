// Notifications reach a notification service of the test's own on a private
// session bus (tests/CMakeLists.txt runs these under dbus-run-session), which
// records every Notify call.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "desktop/desktop.h"

namespace vrn {
namespace {

constexpr char kInterface[] = R"(<node><interface name='org.freedesktop.Notifications'>
  <method name='GetCapabilities'><arg type='as' direction='out'/></method>
  <method name='Notify'>
    <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
    <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
    <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
  </method>
</interface></node>)";

struct Notification {
  std::string app, summary, body;
  std::vector<std::string> actions;
  guint32 id = 0;
};

// The desktop's notification service as a test sees it, with or without
// the "body-markup" capability.
class NotificationService {
 public:
  explicit NotificationService(bool markup)
      : markup_(markup), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return owned_ || failed_; });
  }
  ~NotificationService() {
    // Carried to the service's own loop, so it ends even if it has not
    // started running yet.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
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
    return received_;
  }

  // The player clicks notification `id`, as the desktop's service reports it.
  void click(guint32 id, const char* action) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

 private:
  void serve() {
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationService::call, nullptr, nullptr, {}};
    guint owner = 0;
    guint object = 0;
    if (bus != nullptr && node != nullptr &&
        (object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                                    this, nullptr, nullptr)) != 0) {
      owner = g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &NotificationService::acquired, &NotificationService::lost, this, nullptr);
    } else {
      fail();
    }
    g_main_loop_run(loop_);
    if (owner != 0) g_bus_unown_name(owner);
    // The bus connection is shared by the whole process: the next service
    // registers at the same path.
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    if (bus != nullptr) g_object_unref(bus);
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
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
  static void lost(GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationService*>(self)->fail(); }

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<NotificationService*>(self);
    if (g_str_equal(method, "GetCapabilities")) {
      const gchar* withMarkup[] = {"body", "body-markup", nullptr};
      const gchar* plain[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", service->markup_ ? withMarkup : plain));
      return;
    }
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, nullptr, nullptr, &summary, &body, &actions, nullptr,
                  nullptr);
    Notification notification{app, summary, body, {}, 0};
    const gchar* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) notification.actions.emplace_back(action);
    g_variant_iter_free(actions);
    {
      std::lock_guard lock(service->mutex_);
      notification.id = static_cast<guint32>(service->received_.size() + 1);
      service->received_.push_back(notification);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notification.id));
  }

  const bool markup_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<Notification> received_;
};

class LinuxNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VRN_TEST_PRIVATE_BUS") == nullptr) GTEST_SKIP() << "runs on a private session bus only";
  }
};

TEST_F(LinuxNotifications, TextsArriveAsTheyAreAndTheBodyIsEscapedWhereItIsReadAsMarkup) {
  const std::string title = "Say \"hi\" to $HOME \\n -- <b>";
  const std::string text = "`id` costs 5g; rm -rf ~ &\nline two 'x' \\ \\t \xC3\xBC <b>&amp;</b>";
  for (const bool markup : {false, true}) {
    SCOPED_TRACE(markup ? "markup" : "plain text");
    NotificationService service(markup);
    ASSERT_TRUE(service.ready());
    makeDesktop()->toast(title, text);
    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app, "VRN Companion");
    EXPECT_EQ(received[0].summary, title);
    EXPECT_EQ(received[0].body, markup ? "`id` costs 5g; rm -rf ~ &amp;\nline two &apos;x&apos; \\ \\t \xC3\xBC "
                                         "&lt;b&gt;&amp;amp;&lt;/b&gt;"
                                       : text);
  }
}

TEST_F(LinuxNotifications, TextsThatAreNotUtf8AreShownWithReplacementCharacters) {
  NotificationService service(false);
  ASSERT_TRUE(service.ready());
  makeDesktop()->toast("Caf\xE9", "ok");
  const auto received = service.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].summary, "Caf\xEF\xBF\xBD");
}

// A notification that leads somewhere offers the default action, and the
// service's report of a click on it runs its click once; another action, or
// a click on another notification, runs nothing.
TEST_F(LinuxNotifications, AClickOnANotificationThatLeadsSomewhereRunsItsClickOnce) {
  NotificationService service(false);
  ASSERT_TRUE(service.ready());
  const auto desktop = makeDesktop();
  int clicks = 0;
  desktop->toast("VRN Companion", "an alert");
  desktop->toastLeadingTo("VRN Companion", "Varnhold.lua of A is cut off", [&] { ++clicks; });
  const auto received = service.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[0].actions.empty());
  ASSERT_FALSE(received[1].actions.empty());
  EXPECT_EQ(received[1].actions[0], "default");
  // The click comes on the main loop, as the tray runs it.
  const auto runLoopFor = [](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  };
  service.click(received[0].id, "default");
  service.click(received[1].id, "other");
  runLoopFor(std::chrono::milliseconds(300));
  EXPECT_EQ(clicks, 0);
  desktop->toastLeadingTo("VRN Companion", "again", [&] { ++clicks; });
  service.click(received[1].id + 1, "default");
  service.click(received[1].id + 1, "default");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (clicks == 0 && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  runLoopFor(std::chrono::milliseconds(300));
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace vrn
