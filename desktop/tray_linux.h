#pragma once
// Pieces of the Linux tray that the tests reach. The rest of the program
// knows only desktop/tray.h.

#include <memory>
#include <span>

#include "desktop/tray.h"

// GTK's GtkWidget, named without the GTK headers; the name is GTK's own.
struct _GtkWidget;  // NOLINT(bugprone-reserved-identifier)

namespace vrn::tray_linux {

// The tray of a desktop with only an old-style (XEmbed) notification area:
// a GTK status icon and menu. makeTray chooses it where such an area
// exists and no StatusNotifier host is registered.
std::unique_ptr<Tray> makeXembedTray(std::span<const unsigned char> firstIcon);

// That tray's GtkMenu; null before run, after it and without GTK or a
// display. Only for the GTK thread, like every widget.
_GtkWidget* menuOf(Tray& tray);

// The width of the icon image it shows now; 0 before the first.
int iconWidthOf(Tray& tray);

// Whether its status icon is visible. Only for the GTK thread.
bool iconVisibleOf(Tray& tray);

}  // namespace vrn::tray_linux
