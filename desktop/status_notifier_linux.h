#pragma once
// What the session bus says about the desktop's StatusNotifier watcher (the
// service panels use to find tray items) and its hosts (the panels that
// draw them). Both trays ask it, so that the program knows whether its icon
// can be seen.

#include <gio/gio.h>

#include <optional>

namespace vrn::status_notifier {

inline constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// The session bus when its address is known; null otherwise. Without an
// address GLib would try to start a bus of its own for the display, which
// would outlive the program.
GDBusConnection* sessionBus();

// Whether the watcher's name has an owner now.
bool watcherRunning(GDBusConnection* bus);

// Whether a host is registered with the watcher; nothing when no watcher
// runs. The watcher is asked only when it runs: a call would otherwise
// start one that may be installed but unused.
std::optional<bool> hostRegistered(GDBusConnection* bus);

}  // namespace vrn::status_notifier
