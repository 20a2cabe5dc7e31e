/*
 * Asks the session bus, with blocking calls, whether a panel can draw the icon. hostRegistered
 * queries the watcher only after watcherRunning says yes, so it can wait out two timeouts, about
 * four seconds. A name query that fails reads as no watcher.
 */
#include "desktop/status_notifier_linux.h"

#include <string>

#include "base/environment.h"

namespace vrn::status_notifier {

namespace {
constexpr int kBusTimeoutMs = 2000;
}  // namespace

// The caller owns a reference to GLib's shared connection and must unref it; a failed connect also
// gives null.
GDBusConnection* sessionBus() {
  const auto address = getEnv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address->empty()) return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

bool watcherRunning(GDBusConnection* bus) {
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
  if (owned == nullptr) return false;
  gboolean running = FALSE;
  g_variant_get(owned, "(b)", &running);
  g_variant_unref(owned);
  return running != FALSE;
}

std::optional<bool> hostRegistered(GDBusConnection* bus) {
  if (!watcherRunning(bus)) return std::nullopt;
  // The watcher may leave the bus after the check above; the flag against auto-start keeps this
  // call from bringing it back.
  GVariant* reply = g_dbus_connection_call_sync(bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs,
                                                nullptr, nullptr);
  // A watcher that does not say has no host the program can count on.
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The property arrives as a variant of whatever type the watcher chose, so the type is tested
  // before the read.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

}  // namespace vrn::status_notifier
