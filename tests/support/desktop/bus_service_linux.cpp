#include "tests/support/desktop/bus_service_linux.h"

#include <chrono>
#include <utility>

namespace vrn::test {

BusService::BusService(std::string name, std::string path, const char* introspection, Call call, Property property,
                       std::chrono::milliseconds objectLater)
    : BusService(
          std::move(name), std::move(path), introspection,
          [plain = std::move(call)](const std::string& method, GVariant* parameters, GUnixFDList*) {
            return plain(method, parameters);
          },
          std::move(property), objectLater) {}

BusService::BusService(std::string name, std::string path, const char* introspection, CallWithFiles call,
                       Property property, std::chrono::milliseconds objectLater)
    : name_(std::move(name)),
      path_(std::move(path)),
      call_(std::move(call)),
      property_(std::move(property)),
      objectLater_(objectLater),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this, introspection] { serve(introspection); });
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [this] { return settled_; });
}

BusService::~BusService() {
  // Carried to the service's own loop, so it ends even if it has not
  // started running yet.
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

bool BusService::ready() {
  std::lock_guard lock(mutex_);
  return owned_;
}

void BusService::serve(const char* introspection) {
  g_main_context_push_thread_default(context_);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  interface_ = node != nullptr ? node->interfaces[0] : nullptr;
  guint owner = 0;
  if (bus_ != nullptr && interface_ != nullptr && (objectLater_.count() > 0 || serveObject())) {
    owner = g_bus_own_name_on_connection(
        bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<BusService*>(self)->settle(true); },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<BusService*>(self)->settle(false); }, this,
        nullptr);
  } else {
    settle(false);
  }
  if (owner != 0 && objectLater_.count() > 0) {
    GSource* later = g_timeout_source_new(static_cast<guint>(objectLater_.count()));
    g_source_set_callback(
        later,
        [](gpointer self) {
          static_cast<BusService*>(self)->serveObject();
          return gboolean(G_SOURCE_REMOVE);
        },
        this, nullptr);
    g_source_attach(later, context_);
    g_source_unref(later);
  }
  g_main_loop_run(loop_);
  if (owner != 0) g_bus_unown_name(owner);
  // The bus connection is shared by the whole process: the next service
  // may register at the same path.
  if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
  if (bus_ != nullptr) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (node != nullptr) g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context_);
}

bool BusService::serveObject() {
  static const GDBusInterfaceVTable vtable = {&BusService::callMethod, &BusService::getProperty, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, path_.c_str(), interface_, &vtable, this, nullptr, nullptr);
  return object_ != 0;
}

void BusService::callMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  GUnixFDList* files = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
  g_dbus_method_invocation_return_value(invocation, static_cast<BusService*>(self)->call_(method, parameters, files));
}

GVariant* BusService::getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError** error, gpointer self) {
  auto* service = static_cast<BusService*>(self);
  if (!service->property_) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }
  return service->property_(name);
}

void BusService::settle(bool owned) {
  std::lock_guard lock(mutex_);
  owned_ = owned;
  settled_ = true;
  changed_.notify_all();
}

}  // namespace vrn::test
