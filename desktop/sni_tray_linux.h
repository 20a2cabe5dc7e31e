#pragma once
// The Linux tray as a StatusNotifierItem with its menu exported over
// com.canonical.dbusmenu, spoken through GIO alone: the panel draws the icon
// and the menu itself, so the program loads no toolkit for them.

#include <memory>
#include <span>

#include "desktop/tray.h"

namespace vrn {

// The object paths the item serves on the session bus, under the bus name
// "org.kde.StatusNotifierItem-PID-1".
inline constexpr char kSniItemPath[] = "/StatusNotifierItem";
inline constexpr char kSniMenuPath[] = "/MenuBar";

// The icon sizes sent as pixels, so that a panel that cannot read the
// program's files (a confined one) still draws the icon.
inline constexpr int kSniPixmapSizes[] = {24, 48};

// Without a session bus the tray still runs (its loop, the program's work
// and quit), with nothing on the screen.
std::unique_ptr<Tray> makeStatusNotifierTray(std::span<const unsigned char> firstIcon);

}  // namespace vrn
