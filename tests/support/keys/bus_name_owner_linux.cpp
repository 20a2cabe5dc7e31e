#include "tests/support/keys/bus_name_owner_linux.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vrn::test {

BusNameOwner::BusNameOwner(std::string name, RegisterObjects registerObjects, std::chrono::milliseconds objectsLater)
    : name_(std::move(name)),
      registerObjects_(std::move(registerObjects)),
      objectsLater_(objectsLater),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] { serve(); });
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

void BusNameOwner::serve() {
  g_main_context_push_thread_default(context_);
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const bool later = objectsLater_.count() > 0;
  if (bus_ != nullptr && !later) objects_ = registerObjects_(bus_);
  guint owner = 0;
  if (bus_ != nullptr &&
      (later || (!objects_.empty() && std::find(objects_.begin(), objects_.end(), 0u) == objects_.end()))) {
    owner = g_bus_own_name_on_connection(
        bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<BusNameOwner*>(self)->settle(true); },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<BusNameOwner*>(self)->settle(false); }, this,
        nullptr);
  } else {
    settle(false);
  }
  if (owner != 0 && later) {
    GSource* timeout = g_timeout_source_new(static_cast<guint>(objectsLater_.count()));
    g_source_set_callback(
        timeout,
        [](gpointer self) {
          auto* owner = static_cast<BusNameOwner*>(self);
          owner->objects_ = owner->registerObjects_(owner->bus_);
          return gboolean(G_SOURCE_REMOVE);
        },
        this, nullptr);
    g_source_attach(timeout, context_);
    g_source_unref(timeout);
  }
  g_main_loop_run(loop_);
  if (owner != 0) g_bus_unown_name(owner);
  // The bus connection is shared by the whole process: the next service
  // may register at the same paths.
  for (const guint object : objects_) {
    if (object != 0) g_dbus_connection_unregister_object(bus_, object);
  }
  if (bus_ != nullptr) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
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
