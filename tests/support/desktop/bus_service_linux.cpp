/*
 * Answers D-Bus calls to one object by handing them to functions the test supplies. The
 * constructor parses the interface XML and gives BusNameOwner a callback that registers the
 * object; GDBus then calls the static callMethod and getProperty with this object as user data.
 * They run on the owner's thread, so the test's functions must guard what they share with the
 * test.
 */
#include "tests/support/desktop/bus_service_linux.h"

#include <utility>

namespace vrn::test {

// Wraps the two-argument function in one that ignores the descriptor list, so callMethod has a
// single form to call.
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
    : path_(std::move(path)),
      call_(std::move(call)),
      property_(std::move(property)),
      node_(g_dbus_node_info_new_for_xml(introspection, nullptr)) {
  // Made last, since its callback uses path_ and node_, and calls may arrive as soon as the object
  // is registered.
  owner_ = std::make_unique<BusNameOwner>(
      std::move(name),
      [this](GDBusConnection* bus) {
        static const GDBusInterfaceVTable vtable = {&BusService::callMethod, &BusService::getProperty, nullptr, {}};
        // Null when the XML did not parse or names no interface: nothing is registered then and
        // the list of ids stays empty.
        if (node_ == nullptr || node_->interfaces[0] == nullptr) return std::vector<guint>{};
        return std::vector<guint>{g_dbus_connection_register_object(bus, path_.c_str(), node_->interfaces[0], &vtable,
                                                                    this, nullptr, nullptr)};
      },
      objectLater);
}

BusService::~BusService() {
  // The owner goes first, while the node and the functions its callbacks use still exist.
  owner_.reset();
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
}

bool BusService::ready() { return owner_->ready(); }

void BusService::callMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  // Borrowed from the message, so it is not unreferenced here.
  GUnixFDList* files = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
  // Consumes the invocation, and the reply too when its reference is floating.
  g_dbus_method_invocation_return_value(invocation, static_cast<BusService*>(self)->call_(method, parameters, files));
}

GVariant* BusService::getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError** error, gpointer self) {
  auto* service = static_cast<BusService*>(self);
  // GDBus accepts a null result only together with an error, so a property function that is set
  // must return a value.
  if (!service->property_) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }
  return service->property_(name);
}

}  // namespace vrn::test
