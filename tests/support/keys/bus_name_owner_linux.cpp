#include "tests/support/keys/bus_name_owner_linux.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vrn::test {

BusNameOwner::BusNameOwner(std::string name, RegisterObjects registerObjects)
    : name_(std::move(name)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this, registerObjects = std::move(registerObjects)] { serve(registerObjects); });
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [this] { return settled_; });
}

BusNameOwner::~BusNameOwner() {
  // Carried to the thread's own loop, so it ends even if it has not started
  // running yet.
  g_main_context_invoke(
      context_,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return gboolean(G_SOURCE_REMOVE);
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool BusNameOwner::ready() {
  std::lock_guard lock(mutex_);
  return owned_;
}

void BusNameOwner::serve(const RegisterObjects& registerObjects) {
  g_main_context_push_thread_default(context_);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::vector<guint> objects;
  if (bus != nullptr) objects = registerObjects(bus);
  guint owner = 0;
  if (bus != nullptr && !objects.empty() && std::find(objects.begin(), objects.end(), 0u) == objects.end()) {
    owner = g_bus_own_name_on_connection(
        bus, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<BusNameOwner*>(self)->settle(true); },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<BusNameOwner*>(self)->settle(false); }, this,
        nullptr);
  } else {
    settle(false);
  }
  g_main_loop_run(loop_);
  if (owner != 0) g_bus_unown_name(owner);
  // The bus connection is shared by the whole process: the next service
  // may register at the same paths.
  for (const guint object : objects) {
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
  }
  if (bus != nullptr) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(context_);
}

void BusNameOwner::settle(bool owned) {
  std::lock_guard lock(mutex_);
  owned_ = owned;
  settled_ = true;
  changed_.notify_all();
}

}  // namespace vrn::test
