#pragma once
// One object served on the session bus under a well-known name, from a
// thread and main context of its own (BusNameOwner), for tests that play a desktop service
// (a StatusNotifier watcher, a notification server).
//
//   BusService watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kInterfaceXml,
//                      [](const std::string&, GVariant*) { return nullptr; });
//   ASSERT_TRUE(watcher.ready());

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/keys/bus_name_owner_linux.h"

namespace vrn::test {

// The part of the desktop's StatusNotifier watcher that items call and ask.
inline constexpr char kStatusNotifierWatcherXml[] = R"(<node><interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
</interface></node>)";

class BusService {
 public:
  // Answers a method call with the reply's tuple (null for an empty one).
  using Call = std::function<GVariant*(const std::string& method, GVariant* parameters)>;
  // The same for methods that take file descriptors: the call's come along
  // (null when it carried none).
  using CallWithFiles = std::function<GVariant*(const std::string& method, GVariant* parameters, GUnixFDList* files)>;
  // The value of a property.
  using Property = std::function<GVariant*(const std::string& name)>;

  // Serves the first interface of `introspection` at `path` and takes the
  // name; waits (at most 10 s) until the name is owned or refused. With
  // `objectLater`, the name comes first and the object that long after it,
  // as some desktop services start: a call meanwhile finds no object.
  BusService(std::string name, std::string path, const char* introspection, Call call, Property property = {},
             std::chrono::milliseconds objectLater = {});
  BusService(std::string name, std::string path, const char* introspection, CallWithFiles call, Property property = {},
             std::chrono::milliseconds objectLater = {});
  // Gives up the name and ends the thread.
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // True once the name is owned.
  bool ready();

 private:
  static void callMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer self);

  const std::string path_;
  const CallWithFiles call_;
  const Property property_;
  GDBusNodeInfo* node_;
  std::unique_ptr<BusNameOwner> owner_;  // gone before the node
};

}  // namespace vrn::test
