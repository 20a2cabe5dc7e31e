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

// GDBus checks incoming calls against this description, so method names and argument types not
// listed here are refused before they reach call().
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
};

// The desktop's notification service as a test sees it, with or without
// the "body-markup" capability.
class NotificationService {
 public:
  // Returns when the name is owned or the setup has failed, at the latest after 10 seconds. Tests
  // must ask ready() which of these it was.
  explicit NotificationService(bool markup)
      : markup_(markup), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    // Started in the constructor's body because the mutex, the condition and the flags are
    // declared after the thread and must exist before serve() touches them.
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
    // The thread still uses the loop and the context while it cleans up, so they are released
    // after it has ended.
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

 private:
  void serve() {
    // GDBus delivers method calls and name changes to the context that is the thread's default at
    // registration. Without this line they would go to the global default context, which nothing
    // here runs.
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationService::call, nullptr, nullptr, {}};
    guint owner = 0;
    guint object = 0;
    // The object is registered before the name is requested, so a client that sees the name finds
    // the object already there.
    if (bus != nullptr && node != nullptr &&
        (object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                                    this, nullptr, nullptr)) != 0) {
      owner = g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &NotificationService::acquired, &NotificationService::lost, this, nullptr);
    } else {
      fail();
    }
    // Runs after a failed setup too: the loop then just waits until the destructor ends it.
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
  // GDBus also reports a name as lost when it could not be had at all, so a bus with another
  // notification service ends the constructor's wait early.
  static void lost(GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationService*>(self)->fail(); }

  // Runs on the service's thread. The interface has two methods, so what is not GetCapabilities is
  // Notify.
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<NotificationService*>(self);
    if (g_str_equal(method, "GetCapabilities")) {
      const gchar* withMarkup[] = {"body", "body-markup", nullptr};
      const gchar* plain[] = {"body", nullptr};
      // "^as" builds a string array from a C array, which is why both lists end in a null pointer.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", service->markup_ ? withMarkup : plain));
      return;
    }
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    // The "&s" texts point into the parameters and are not copies; the null pointers skip the
    // replaced id, the icon, the actions, the hints and the timeout.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, nullptr,
                  nullptr);
    {
      std::lock_guard lock(service->mutex_);
      // Stored before the reply is sent, so a caller that has waited for the reply finds its
      // notification in received().
      service->received_.push_back({app, summary, body});
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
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
    // Without a private bus the test would take the place of the notification service in the
    // user's own session. A skip in SetUp keeps the test body from running.
    if (std::getenv("VRN_TEST_PRIVATE_BUS") == nullptr) GTEST_SKIP() << "runs on a private session bus only";
  }
};

TEST_F(LinuxNotifications, TextsArriveAsTheyAreAndTheBodyIsEscapedWhereItIsReadAsMarkup) {
  const std::string title = "Say \"hi\" to $HOME \\n -- <b>";
  const std::string text = "`id` costs 5g; rm -rf ~ &\nline two 'x' \\ \\t \xC3\xBC <b>&amp;</b>";
  for (const bool markup : {false, true}) {
    SCOPED_TRACE(markup ? "markup" : "plain text");
    // Lives for one pass of the loop, so the name and the object path are free again when the next
    // pass starts its service.
    NotificationService service(markup);
    ASSERT_TRUE(service.ready());
    makeDesktop()->toast(title, text);
    // Read at once, without polling: the notification must have arrived by the time toast returns.
    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app, "VRN Companion");
    // The title keeps its <b> in both passes, as markup is read in the body alone.
    EXPECT_EQ(received[0].summary, title);
    // An entity already in the text is escaped again, so "&amp;" becomes "&amp;amp;" and is shown
    // as it was written. The backslashes, the line break and the UTF-8 letter stay as they are.
    EXPECT_EQ(received[0].body, markup ? "`id` costs 5g; rm -rf ~ &amp;\nline two &apos;x&apos; \\ \\t \xC3\xBC "
                                         "&lt;b&gt;&amp;amp;&lt;/b&gt;"
                                       : text);
  }
}

TEST_F(LinuxNotifications, TextsThatAreNotUtf8AreShownWithReplacementCharacters) {
  NotificationService service(false);
  ASSERT_TRUE(service.ready());
  // The byte E9 would open a three-byte sequence in UTF-8, but the text ends there. It becomes
  // U+FFFD, which is EF BF BD.
  makeDesktop()->toast("Caf\xE9", "ok");
  const auto received = service.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].summary, "Caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vrn
