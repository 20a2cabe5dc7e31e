#pragma once
// A thread that serves objects on the session bus under a well-known name,
// from a main context of its own, for tests that play a desktop service or a
// keyring. The objects' handlers run on that thread. It lives with the
// keys, the lowest floor that speaks D-Bus.
//
//   BusNameOwner owner("org.example.Service", [&](GDBusConnection* bus) {
//     return std::vector<guint>{g_dbus_connection_register_object(bus, ...)};
//   });
//   ASSERT_TRUE(owner.ready());

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrn::test {

class BusNameOwner {
 public:
  // Registers the objects on the thread, with its connection to the bus,
  // then takes the name; waits (at most 10 s) until the name is owned or
  // refused. `registerObjects` gives the ids of what it registered, 0 for
  // an object that did not register. With `objectsLater`, the name comes
  // first and the objects that long after it, as some desktop services
  // start: a call meanwhile finds no object.
  using RegisterObjects = std::function<std::vector<guint>(GDBusConnection*)>;
  BusNameOwner(std::string name, RegisterObjects registerObjects, std::chrono::milliseconds objectsLater = {});
  // Gives up the name, unregisters the objects and ends the thread.
  ~BusNameOwner();
  BusNameOwner(const BusNameOwner&) = delete;
  BusNameOwner& operator=(const BusNameOwner&) = delete;

  // True once the name is owned.
  bool ready();

 private:
  void serve();
  void settle(bool owned);

  const std::string name_;
  const RegisterObjects registerObjects_;
  const std::chrono::milliseconds objectsLater_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  bool settled_ = false;
  // The thread's only.
  GDBusConnection* bus_ = nullptr;
  std::vector<guint> objects_;
  std::thread thread_;
};

}  // namespace vrn::test
